// The job list's row icons: 0 idle, 1 captured, 2 to 13 the frames of the busy animation, 14 stopped.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velloc::gui {

inline constexpr int kIconIdle = 0;
inline constexpr int kIconCaptured = 1;
inline constexpr int kIconBusyFirst = 2;
inline constexpr int kIconBusyLast = 13;
inline constexpr int kIconStopped = 14;
inline constexpr int kIconCount = 15;

// The icon's picture (owned by the icon set, drawn on first use; GTK thread only).
GdkPixbuf* RowIcon(int icon);
// The frame after `icon` in the busy animation: from idle or the last frame to the first, else the next.
int NextBusyIcon(int icon);

}  // namespace velloc::gui
