// Sizes the engine asks of the window layer. There is no display here: the scroll bars are those of
// the headless browser that renders the pages, which draws classic (not overlay) scroll bars of 15
// pixels; the page integration tests measure them in the browser itself.
#include "window.h"

namespace {

constexpr int kScrollBarSize = 15;

}  // namespace

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return kScrollBarSize;
    default:
      return 0;
  }
}
