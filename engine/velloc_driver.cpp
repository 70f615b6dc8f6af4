// The processing driver: one capture job as a state machine advanced one step per Velloc_Process
// call, whole-second ticks for the page time-out, the document wait and the image wait, the
// document-complete handler, the snapshot loop and the stop request. Velloc_Open wraps it all in a
// message loop for callers that want one blocking call.
#include <math.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "tarn-str.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_driver_clock.h"
#include "velloc_page.h"
#include "velloc_results.h"

namespace {

// Driver states (1 and 3 are not used).
constexpr int32_t kStateStart = 0;
constexpr int32_t kStateSize = 2;
constexpr int32_t kStateNavigate = 4;
constexpr int32_t kStateWait = 5;
constexpr int32_t kStateStopped = 6;
constexpr int32_t kStateFinish = 7;
constexpr int32_t kStateFailed = 8;
constexpr int32_t kStateSucceeded = 9;

constexpr int32_t kTickMs = 1000;
// Every document settles this long beyond the configured wait.
constexpr double kDocumentSettleSeconds = 2.0;

std::atomic<VellocClockFunction> g_clock{nullptr};

bool IsSet(SIGNAL signal) {
  int state = 0;
  Signal_Wait(signal, &state, 0, __FILE__, __LINE__);
  return state != 0;
}

// Messages go to the engine window only; a null window would post to the thread itself.
void Post(VellocStruct* velloc, UINT message, WPARAM wParam, LPARAM lParam) {
  if (velloc->Window != nullptr) {
    PostMessageW(velloc->Window, message, wParam, lParam);
  }
}

// 1 when the caller's exit callback asks to abandon the job.
bool ExitRequested(VellocStruct* velloc) {
  return velloc->ExitCallback != nullptr && velloc->ExitCallback(velloc->ExitUser) == 1;
}

// The job cannot go on: close what exists, leave the result line, fail.
int FailJob(VellocStruct* velloc) {
  Velloc_DestroyWindow(velloc);
  Velloc_WriteCsvLine(velloc);
  Velloc_SetState(velloc, kStateFailed);
  return 1;
}

// 1 when the control announced itself ready (its creation posts the ready message); creation
// failures that keep it from doing so would otherwise leave the job waiting for ever.
bool BrowserReadyPosted(VellocStruct* velloc) {
  MSG message;
  return PeekMessageW(&message, velloc->Window, WM_VELLOC_BROWSER_READY, WM_VELLOC_BROWSER_READY, PM_NOREMOVE) != 0;
}

void ClearJobResults(VellocStruct* velloc) {
  velloc->ErrorText[0] = 0;
  velloc->ImageFileName[0] = 0;
  velloc->CurrentBrowserWidth = 0;
  velloc->CurrentBrowserHeight = 0;
  velloc->CapturedImageWidth = 0;
  velloc->CapturedImageHeight = 0;
  velloc->DocumentCompleteDone = 0;
  velloc->PageStopped = 0;
  velloc->DocumentWaitMs = 0;
  velloc->PageTimerMs = 0;
  velloc->ImageWaitMs = 0;
  // Each job takes its own count of images (and names them from 1 again).
  velloc->ImageLoopCount = 0;

  Signal_Set(velloc->DocumentWaitSignal, 0);
  Signal_Set(velloc->ImageWaitSignal, 0);
  Signal_Set(velloc->PageTimerSignal, 1);
  Signal_Set(velloc->PreparedSignal, 0);
  Signal_Set(velloc->FinalSizeSignal, 0);
  Signal_Set(velloc->FirstMeasureSignal, 0);
}

int ProcessStart(VellocStruct* velloc) {
  if (!velloc->StateChanged) {
    if (IsSet(velloc->BrowserDoneSignal)) {
      Velloc_SetState(velloc, kStateSize);
    }
    return 0;
  }

  velloc->StateChanged = 0;
  Velloc_Report(velloc, u"Url", u"%s", velloc->Url);
  ClearJobResults(velloc);
  ++velloc->JobNumber;
  velloc->StartTime = floor(Velloc_DriverNow());

  if (velloc->Url[0] == 0 || velloc->UrlTooLong) {
    if (velloc->Url[0] == 0) {
      Velloc_SetError(velloc, u"Invalid or empty url");
    } else {
      // Never the page of a cut URL: the job is accounted for, with the URL as far as it fits.
      Velloc_SetError(velloc, u"Url is longer than %d characters", VELLOC_URL_SIZE - 1);
    }
    Velloc_WriteCsvLine(velloc);
    Velloc_SetState(velloc, kStateFailed);
    return 1;
  }
  if (!Velloc_CreateWindow(velloc) || !BrowserReadyPosted(velloc)) {
    return FailJob(velloc);
  }
  SetWindowTextW(velloc->Window, velloc->Url);
  ShowWindow(velloc->Window, velloc->BrowserVisible == 1 ? SW_SHOW : SW_HIDE);
  return 0;
}

// The view a page is first laid out in when the caller fixed neither a size nor a minimum. A page
// laid out in a 1-pixel view wraps every line at its longest word and is measured that narrow.
constexpr int32_t kDefaultLayoutWidth = 1024;
constexpr int32_t kDefaultLayoutHeight = 768;

int ProcessSize(VellocStruct* velloc) {
  int32_t width = kDefaultLayoutWidth;
  if (velloc->BrowserWidth >= 1) {
    width = velloc->BrowserWidth;
  } else if (velloc->BrowserWidthMinimum > 0) {
    width = velloc->BrowserWidthMinimum;
  }
  int32_t height = kDefaultLayoutHeight;
  if (velloc->BrowserHeight >= 1) {
    height = velloc->BrowserHeight;
  } else if (velloc->BrowserHeightMinimum > 0) {
    height = velloc->BrowserHeightMinimum;
  }
  if (!Velloc_ResizeBrowser(velloc, width, height)) {
    return FailJob(velloc);
  }
  Velloc_SetState(velloc, kStateNavigate);
  return 0;
}

// States 4 and 6 wait one pass after they are entered, so that the window messages of the
// transition are handled first.
int ProcessNavigate(VellocStruct* velloc) {
  if (velloc->StateChanged) {
    velloc->StateChanged = 0;
    return 0;
  }
  if (!Velloc_Navigate(velloc)) {
    return FailJob(velloc);
  }
  Velloc_SetState(velloc, kStateWait);
  return 0;
}

int ProcessStopped(VellocStruct* velloc) {
  if (velloc->StateChanged) {
    velloc->StateChanged = 0;
    return 0;
  }
  Velloc_SetState(velloc, kStateFinish);
  return 0;
}

void RunPageTimer(VellocStruct* velloc) {
  if (!IsSet(velloc->PageTimerSignal) || velloc->PageTimeout <= 0) {
    return;
  }
  // Counted up to the time-out only: a time-out near the largest setting neither wraps nor fires early.
  if (velloc->PageTimerMs < static_cast<int64_t>(velloc->PageTimeout) * kTickMs &&
      velloc->PageTimerMs <= INT32_MAX - kTickMs) {
    velloc->PageTimerMs += kTickMs;
  }
  if (velloc->PageTimerMs < static_cast<int64_t>(velloc->PageTimeout) * kTickMs) {
    return;
  }
  // Another wait is under way: the page has reported in, so the time-out waits its turn.
  if (IsSet(velloc->DocumentWaitSignal) || IsSet(velloc->ImageWaitSignal)) {
    return;
  }
  Velloc_Status(velloc, u"Page timeout of %2.01fs has been reached", static_cast<double>(velloc->PageTimeout));
  Velloc_Status(velloc, u"Attempting snapshot, after no document complete");
  Post(velloc, WM_VELLOC_PAGE_TIMEOUT, 1, 0);
  velloc->PageTimerMs = 0;
  Signal_Set(velloc->PageTimerSignal, 0);
}

void RunDocumentWait(VellocStruct* velloc) {
  if (!IsSet(velloc->DocumentWaitSignal)) {
    return;
  }
  if (velloc->DocumentWaitMs == 2 * kTickMs && velloc->DocumentWait > 0) {
    Velloc_Status(velloc, u"Waiting %2.01f seconds for document to load", static_cast<double>(velloc->DocumentWait));
  }
  velloc->DocumentWaitMs += kTickMs;
  int32_t wait = velloc->DocumentWait;
  if (velloc->FlashDetected == 1 && velloc->DocumentWaitFlash > 0) {
    wait = velloc->DocumentWaitFlash;
  }
  if (velloc->DocumentWaitMs < (wait + kDocumentSettleSeconds) * kTickMs) {
    return;
  }
  if (velloc->DocumentWait > 0) {
    Velloc_Status(velloc, u"Document wait time of %2.01fs has been reached", static_cast<double>(velloc->DocumentWait));
  }
  Post(velloc, WM_VELLOC_DOCUMENT, 1, 0);
  velloc->DocumentWaitMs = 0;
  Signal_Set(velloc->DocumentWaitSignal, 0);
}

void RunImageWait(VellocStruct* velloc) {
  if (!IsSet(velloc->ImageWaitSignal) || velloc->ImageWait <= 0) {
    return;
  }
  if (velloc->ImageWaitMs == 0) {
    Velloc_Status(velloc, u"Waiting %2.01f seconds for before creating image (loop %d/%d)",
                  static_cast<double>(velloc->ImageWait), velloc->ImageLoopCount, velloc->ImageWaitLoop);
  }
  velloc->ImageWaitMs += kTickMs;
  if (velloc->ImageWaitMs < static_cast<int64_t>(velloc->ImageWait) * kTickMs) {
    return;
  }
  Velloc_Status(velloc, u"Image creation wait time of %2.01fs has been reached", static_cast<double>(velloc->ImageWait));
  Post(velloc, WM_VELLOC_CAPTURE, 1, 0);
  velloc->ImageWaitMs = 0;
  Signal_Set(velloc->ImageWaitSignal, 0);
}

int ProcessWait(VellocStruct* velloc) {
  if (ExitRequested(velloc)) {
    Velloc_SetState(velloc, kStateFinish);
    return 0;
  }
  if (IsSet(velloc->BrowserDoneSignal)) {
    Velloc_SetState(velloc, kStateStopped);
    return 0;
  }
  // The preparation pass is through: take the image (the first measurement stays marked until the
  // next job).
  if (IsSet(velloc->FinalSizeSignal) && IsSet(velloc->PreparedSignal) && IsSet(velloc->FirstMeasureSignal)) {
    Post(velloc, WM_VELLOC_CAPTURE, 0, 0);
    Signal_Set(velloc->FinalSizeSignal, 0);
    Signal_Set(velloc->PreparedSignal, 0);
  }
  velloc->StateChanged = 0;

  // One tick per pass on which more than a second has passed; a late pass does not catch up.
  const double now = Velloc_DriverNow();
  if (now - velloc->StateTime <= 1.0) {
    return 0;
  }
  velloc->StateTime = now;
  velloc->TickMs += kTickMs;

  const auto elapsed = static_cast<int32_t>(now - velloc->StartTime);
  if (elapsed != velloc->ElapsedSeconds) {
    velloc->ElapsedSeconds = elapsed;
    Velloc_Report(velloc, u"Elapsed", u"%ds", elapsed);
  }

  RunPageTimer(velloc);
  RunDocumentWait(velloc);
  RunImageWait(velloc);
  return 0;
}

int ProcessFinish(VellocStruct* velloc) {
  if (velloc->ExitCallback != nullptr) {
    velloc->ExitCallback(velloc->ExitUser);
  }
  // A job stopped (by the caller, a time limit, an interrupt) before its first image did not
  // capture its page, whatever else went right: it fails and its result line says why.
  if (velloc->ImageLoopCount == 0 && velloc->ErrorText[0] == 0) {
    Velloc_SetError(velloc, u"Stopped before the page was captured");
  }
  Velloc_DestroyWindow(velloc);
  Velloc_WriteCsvLine(velloc);
  if (velloc->ErrorText[0] != 0) {
    // The error text may hold '%' (it quotes URLs): it is the argument, never the format.
    Velloc_Status(velloc, u"%s", velloc->ErrorText);
    Velloc_SetState(velloc, kStateFailed);
  } else {
    Velloc_Status(velloc, u"Complete.");
    Velloc_SetState(velloc, kStateSucceeded);
  }
  return 1;
}

}  // namespace

int Velloc_PageTimeReached(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->PageTimeout <= 0) {
    return 0;
  }
  return velloc->PageTimerMs >= static_cast<int64_t>(velloc->PageTimeout) * kTickMs || !IsSet(velloc->PageTimerSignal)
             ? 1
             : 0;
}

VellocPassStart Velloc_PassStart(VellocStruct* velloc) { return {velloc->State, velloc->StateChanged ? 0 : 1}; }

int Velloc_DriverIdleMs(VellocStruct* velloc, VellocPassStart start) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  // A first pass in a state is followed by another at once.
  if (!start.steady || velloc->State != start.state || velloc->StateChanged) return 0;
  constexpr double kLongestIdleMs = 50.0;
  // The tick comes on the first pass more than a second after the last one.
  const double untilTickMs = (velloc->StateTime + 1.0 - Velloc_DriverNow()) * 1000.0 + 1.0;
  return static_cast<int>(std::clamp(untilTickMs, 0.0, kLongestIdleMs));
}

int Velloc_SetDriverClock(VellocClockFunction clock) {
  g_clock.store(clock);
  return 1;
}

double Velloc_DriverNow(void) {
  double now = 0.0;
  VellocClockFunction clock = g_clock.load();
  if (clock != nullptr) {
    clock(&now);
  } else {
    Time_NowPrecise(&now);
  }
  return now;
}

int Velloc_Open(VellocStruct* velloc, const char16_t* url) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  Velloc_Reset(velloc);
  if (url != nullptr) {
    Velloc_SetUrl(velloc, url);
  }
  for (;;) {
    const struct timespec oneMs = {0, 1000000};
    nanosleep(&oneMs, nullptr);
    const VellocPassStart start = Velloc_PassStart(velloc);
    if (Velloc_Process(velloc) == 1) {
      break;
    }
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else if (const int idleMs = Velloc_DriverIdleMs(velloc, start); idleMs > 0) {
      // Nothing to do: rather than turning a thousand times a second while a page settles (each turn
      // costs a wake-up of the thread), wait for the next message or the next tick.
      WaitForMessage(static_cast<DWORD>(idleMs));
    }
  }
  return velloc->State != kStateFailed ? 1 : 0;
}

int Velloc_Process(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->State == kStateFailed) {
    return 1;
  }
  if (velloc->State > kStateSucceeded) {
    return 0;
  }
  switch (velloc->State) {
    case kStateStart:
      return ProcessStart(velloc);
    case kStateSize:
      return ProcessSize(velloc);
    case kStateNavigate:
      return ProcessNavigate(velloc);
    case kStateWait:
      return ProcessWait(velloc);
    case kStateStopped:
      return ProcessStopped(velloc);
    case kStateFinish:
      return ProcessFinish(velloc);
    case kStateSucceeded:
      return 1;
    default:
      return 0;
  }
}

int Velloc_Stop(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->StopRequested == 0) {
    velloc->StopRequested = 1;
    Velloc_StopBrowser(velloc);
  }
  Post(velloc, WM_VELLOC_STOPPED, 0, 0);
  DEBUG_LOG("Stopping web browser\n");
  return 1;
}

int Velloc_OnDocumentComplete(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->DocumentCompleteDone) {
    return 1;
  }
  if (Velloc_PageTimeReached(velloc) && !velloc->PageStopped && Velloc_StopPageAsItStands(velloc)) {
    // Past its time-out a page is measured as it stands, stopped; a load it had under way may still
    // replace its document, so the measuring waits for the document wait once more.
    PostMessageW(velloc->Window, WM_VELLOC_DOCUMENT, 0, 0);
    return 1;
  }
  velloc->DocumentCompleteDone = 1;
  DEBUG_LOG("Document complete [%!s]\n", velloc->Title);
  if (velloc->MetaKeywords[0] != 0) {
    DEBUG_LOG("Document meta keywords [%!s]\n", velloc->MetaKeywords);
  }
  if (velloc->MetaDescription[0] != 0) {
    DEBUG_LOG("Document meta description [%!s]\n", velloc->MetaDescription);
  }

  if (Str_CompareNoCaseW(velloc->Title, u"Navigation Canceled")) {
    Velloc_SetError(velloc, u"Navigation canceled");
    Velloc_Stop(velloc);
    return 0;
  }
  if (ExitRequested(velloc)) {
    Velloc_SetError(velloc, u"User aborted");
    Velloc_Stop(velloc);
    return 0;
  }
  if (velloc->BrowserZoom > 0.0f) {
    Velloc_SetZoom(velloc, velloc->BrowserZoom);
  }
  Velloc_PreparePageCapture(velloc);
  return 1;
}

int Velloc_TakeSnapshot(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (ExitRequested(velloc)) {
    Velloc_Stop(velloc);
    return 0;
  }
  if (!Velloc_CaptureImage(velloc)) {
    Velloc_Stop(velloc);
    return 0;
  }
  velloc->ImageLoopCount += 1;
  if (velloc->ImageLoopCount < velloc->ImageWaitLoop) {
    if (velloc->ImageWait > 0) {
      velloc->ImageWaitMs = 0;
      Signal_Set(velloc->ImageWaitSignal, 1);
    } else {
      // Without an image wait no timer would ever take the next image: take it straight away.
      Post(velloc, WM_VELLOC_CAPTURE, 1, 0);
    }
  } else {
    Velloc_Stop(velloc);
  }
  return 1;
}
