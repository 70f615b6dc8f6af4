// Sizes the engine asks of the window layer. There is no display here: the scroll bars are those of
// the headless browser that renders the pages, and the control hides them (a picture of the whole
// page has no use for them), so they take no room; the page integration tests check that in the
// browser itself.
#include "window.h"

namespace {

constexpr int kScrollBarSize = 0;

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
