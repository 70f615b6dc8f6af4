// The procedure of the hidden engine window: its creation (names in the window registry, the
// hosted control), its destruction, and the private messages through which the browser host, the
// preparation pass and the driver itself move a job on, all on the engine's thread.
#include "com.h"
#include "mshtml.h"
#include "script_dispatcher.h"
#include "tarn-str.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_page.h"

namespace {

constexpr int32_t kStateFinish = 7;

void SetSignal(SIGNAL signal) {
  Signal_Set(signal, 1);
}

// The window's two names: a fresh GUID as 32 lower-case hex digits of its bytes in memory order,
// and the owner thread id in decimal.
void NameWindow(VellocStruct* velloc) {
  GUID guid{};
  CoCreateGuid(&guid);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; i++) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  text[32] = 0;
  Str_Copy(velloc->IdGuidString, text, VELLOC_ID_GUID_BYTES);
  Str_Format(velloc->ThreadIdString, VELLOC_THREAD_ID_BYTES, "%d", static_cast<int>(velloc->OwnerThreadId));
}

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
  auto* velloc = static_cast<VellocStruct*>(create->lpCreateParams);
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  velloc->Window = window;
  NameWindow(velloc);
  ScriptDispatcher_Register(velloc->IdGuidString, window);
  ScriptDispatcher_Register(velloc->ThreadIdString, window);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(velloc));
  // The window system here has no foreground window to protect; nothing to lock.
  Velloc_CreateBrowser(velloc);
  if (velloc->PageTimeout > 0) {
    Velloc_Status(velloc, u"Waiting %2.01f seconds for page to load", static_cast<double>(velloc->PageTimeout));
  }
  return 0;
}

void OnDestroy(VellocStruct* velloc) {
  ScriptDispatcher_Unregister(velloc->ThreadIdString);
  ScriptDispatcher_Unregister(velloc->IdGuidString);
  Velloc_SetState(velloc, kStateFinish);
  Velloc_CloseBrowser(velloc);
}

// 1 when the browser object is known but no document of the page has arrived yet: the request went
// out (the browser object names itself before the request is sent) and nothing came back.
bool NoDocumentArrived(VellocStruct* velloc) {
  READYSTATE state = READYSTATE_COMPLETE;
  return velloc->WebBrowser != nullptr && SUCCEEDED(velloc->WebBrowser->get_ReadyState(&state)) &&
         state < READYSTATE_INTERACTIVE;
}

void OnPageTimeout(VellocStruct* velloc) {
  // Without a top-level browser object, or without any document of the page, nothing of the page
  // arrived: the job fails. Otherwise the page as loaded so far is captured after the document wait.
  // The page as loaded so far: its loads stop and it moves on no more, so that a page that reloads
  // itself at once holds still long enough to be measured and drawn (and shows the last document it
  // had, not the one it was about to load).
  Velloc_StopPageAsItStands(velloc);
  if (velloc->TopDispatch == nullptr || NoDocumentArrived(velloc)) {
    Velloc_SetError(velloc, u"Page load timeout [%d]", velloc->PageTimeout);
    Velloc_Stop(velloc);
  }
  PostMessageW(velloc->Window, WM_VELLOC_DOCUMENT, 0, 0);
}

void OnDocument(VellocStruct* velloc, WPARAM wParam) {
  if (wParam == 0) {
    int running = 0;
    Signal_Get(velloc->DocumentWaitSignal, &running);
    // Past the page time-out a page that keeps completing new documents does not hold the job.
    if (running && Velloc_PageTimeReached(velloc)) return;
    // Starts the document wait, or starts it again from 0.
    velloc->DocumentWaitMs = 0;
    SetSignal(velloc->DocumentWaitSignal);
    return;
  }
  Velloc_OnDocumentComplete(velloc);
}

void OnCapture(VellocStruct* velloc, WPARAM wParam) {
  if (wParam == 0 && velloc->ImageWait > 0) {
    velloc->ImageWaitMs = 0;
    SetSignal(velloc->ImageWaitSignal);
    return;
  }
  Velloc_TakeSnapshot(velloc);
}

}  // namespace

LRESULT Velloc_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
  }
  auto* velloc = reinterpret_cast<VellocStruct*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (velloc == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);

  switch (message) {
    case WM_DESTROY:
      OnDestroy(velloc);
      return 0;
    case WM_VELLOC_STOPPED:
      DEBUG_LOG("Navigation complete\n");
      SetSignal(velloc->BrowserDoneSignal);
      return 0;
    case WM_VELLOC_PAGE_TIMEOUT:
      OnPageTimeout(velloc);
      return 0;
    case WM_VELLOC_DOCUMENT:
      OnDocument(velloc, wParam);
      return 0;
    case WM_VELLOC_CAPTURE:
      OnCapture(velloc, wParam);
      return 0;
    case WM_VELLOC_BROWSER_READY:
      SetSignal(velloc->BrowserDoneSignal);
      return 0;
    case WM_VELLOC_FINAL_SIZE:
      SetSignal(velloc->FinalSizeSignal);
      Velloc_ApplyBrowserLimits(velloc, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      return 0;
    case WM_VELLOC_FIRST_MEASURE:
      SetSignal(velloc->FirstMeasureSignal);
      return 0;
    case WM_VELLOC_PREPARED:
      SetSignal(velloc->PreparedSignal);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
