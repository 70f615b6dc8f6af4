#include "vellocgui_icons.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <array>
#include <cmath>

namespace velloc::gui {
namespace {

constexpr int kSize = 16;

// Flat colours (no shading) so that a captured or stopped row can be told from its pixels.
void DrawIcon(cairo_t* cr, int icon) {
  const double c = kSize / 2.0;
  if (icon == kIconIdle) {
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, c, c, 5.5, 0, 2 * M_PI);
    cairo_stroke(cr);
  } else if (icon == kIconCaptured) {
    cairo_set_source_rgb(cr, 0, 160 / 255.0, 0);
    cairo_arc(cr, c, c, 7, 0, 2 * M_PI);
    cairo_fill(cr);
  } else if (icon == kIconStopped) {
    cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
    cairo_rectangle(cr, 2, 2, kSize - 4, kSize - 4);
    cairo_fill(cr);
  } else {
    // A ring with one bright segment that moves a twelfth of a turn each frame.
    const int frame = icon - kIconBusyFirst;
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 0.8, 0.85, 0.95);
    cairo_arc(cr, c, c, 5.5, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.9);
    const double start = frame * (2 * M_PI / 12) - M_PI / 2;
    cairo_arc(cr, c, c, 5.5, start, start + M_PI / 2);
    cairo_stroke(cr);
  }
}

}  // namespace

GdkPixbuf* RowIcon(int icon) {
  static std::array<GdkPixbuf*, kIconCount> icons{};
  if (icon < 0 || icon >= kIconCount) icon = kIconIdle;
  if (icons[icon] == nullptr) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    DrawIcon(cr, icon);
    cairo_destroy(cr);
    icons[icon] = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
    cairo_surface_destroy(surface);
  }
  return icons[icon];
}

int NextBusyIcon(int icon) {
  if (icon < kIconBusyFirst || icon >= kIconBusyLast) return kIconBusyFirst;
  return icon + 1;
}

}  // namespace velloc::gui
