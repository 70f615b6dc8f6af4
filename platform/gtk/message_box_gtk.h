// The one entry point of libvelloc_gtk.so, the GTK 3 side of the platform's message box. The
// library is loaded only when a box is to be shown on a display, so that nothing else in the
// process pays for GTK. All texts are UTF-8.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define VELLOC_GTK_MAX_BUTTONS 5

enum VellocGtkIcon { VELLOC_GTK_ICON_NONE, VELLOC_GTK_ICON_ERROR, VELLOC_GTK_ICON_QUESTION,
                     VELLOC_GTK_ICON_WARNING, VELLOC_GTK_ICON_INFO };

typedef struct VellocGtkBox {
  const char* caption;
  const char* text;
  int buttonIds[VELLOC_GTK_MAX_BUTTONS];
  const char* buttonLabels[VELLOC_GTK_MAX_BUTTONS];
  int buttonCount;
  int defaultButton;  // an id of buttonIds
  int closeButton;    // the answer when the window is closed (Escape); 0: it cannot be closed
  int icon;           // VellocGtkIcon
  int timeoutMs;      // then the box closes and answers VELLOC_GTK_TIMED_OUT
} VellocGtkBox;

#define VELLOC_GTK_ANSWERED 1
#define VELLOC_GTK_TIMED_OUT 0
#define VELLOC_GTK_NO_DISPLAY (-1)

// Shows the box and waits for it on the library's own GTK thread. VELLOC_GTK_ANSWERED with the
// button in *button, VELLOC_GTK_TIMED_OUT, or VELLOC_GTK_NO_DISPLAY when the display cannot be opened.
typedef int (*VellocGtkMessageBoxFunction)(const VellocGtkBox* box, int* button);
int VellocGtk_MessageBox(const VellocGtkBox* box, int* button);

#ifdef __cplusplus
}
#endif
