// The hidden engine window of a job: its creation (which hosts the control, see the window
// procedure), its destruction and its size, which the hosted control follows.
#include "mshtml.h"
#include "velloc_browser.h"

namespace {

const char16_t kEngineWindowClass[] = u"Velloc";

// Whether the hosted control reports this size already.
bool ControlHasSize(VellocStruct* velloc, LONG width, LONG height) {
  if (velloc->WebBrowser == nullptr) {
    return false;
  }
  LONG controlWidth = 0, controlHeight = 0;
  return SUCCEEDED(velloc->WebBrowser->get_Width(&controlWidth)) &&
         SUCCEEDED(velloc->WebBrowser->get_Height(&controlHeight)) && controlWidth == width &&
         controlHeight == height;
}

}  // namespace

int Velloc_CreateWindow(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  // WM_CREATE runs inside this call: it names the window and creates the control.
  velloc->Window = CreateWindowExW(0, kEngineWindowClass, nullptr, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                   Velloc_GetModuleInstance(), velloc);
  if (velloc->Window == nullptr) {
    Velloc_SetError(velloc, u"Cannot create browser window");
    return 0;
  }
  return 1;
}

int Velloc_DestroyWindow(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->Window != nullptr) {
    DestroyWindow(velloc->Window);
    // The handle is dead from here on; nothing of a finished job should still be posted to it.
    velloc->Window = nullptr;
  }
  DEBUG_LOG("Web browser closed\n");
  return 1;
}

int Velloc_ResizeBrowser(VellocStruct* velloc, int32_t width, int32_t height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->Window == nullptr) {
    Velloc_SetError(velloc, u"Browser window has not been created");
    return 0;
  }
  // The control never shrinks to nothing: it keeps at least one pixel each way.
  const RECT control{0, 0, width > 1 ? width : 1, height > 1 ? height : 1};
  RECT current{};
  GetWindowRect(velloc->Window, &current);
  const LONG oldWidth = current.right - current.left;
  const LONG oldHeight = current.bottom - current.top;
  if (oldWidth == width && oldHeight == height) {
    // The window's size does not vouch for the control's: the control is also sized on its own (the
    // navigation request gives it the browser size, a container may size it directly), and a control
    // left smaller than the page draws only that much of it.
    if (ControlHasSize(velloc, control.right, control.bottom)) {
      return 1;
    }
  } else {
    SetWindowPos(velloc->Window, HWND_TOP, current.left, current.top, width, height, 0);
    if (velloc->Verbose == 1 && width != 0 && height != 0 && width != oldWidth && height != oldHeight) {
      DEBUG_LOG("Resized browser window [%dx%d]\n", width, height);
    }
  }
  if (velloc->OleObject == nullptr) {
    Velloc_SetError(velloc, u"Invalid browser object");
    return 0;
  }
  return Velloc_ResizeControl(velloc, &control);
}
