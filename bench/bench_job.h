// One capture job driven the way Velloc_Open drives it (1 ms sleep, one step, one message, a wait for
// the next message or tick when idle), with the moments the engine window takes its messages timed:
// navigation, settle ticks, measurement, render, encode and close.
#pragma once

#include <string>
#include <unistd.h>

#include "../engine/velloc_driver.h"
#include "../engine/velloc_instance.h"
#include "bench_process.h"

namespace velloc::bench {

struct JobTimes {
  bool ok = false;
  double totalMs = 0;
  double navigationMs = 0;   // start to the top document's completion message
  double settleMs = 0;       // completion message to the document-complete handler (policy ticks)
  double measureMs = 0;      // the handler: zoom, measurement, resize, link list and HTML copy
  double toCaptureMs = 0;    // handler end to the capture message
  double renderMs = 0;       // capture message to the capture callback (draw, crop, watermark, gray)
  double encodeMs = 0;       // capture callback to the end of the capture message (scale and write)
  double closeMs = 0;        // end of the capture to the end of the job
  std::string error;
};

struct CaptureMoment {
  Clock::time_point at;
  bool seen = false;
  int lastRowWrong = -1;  // set by the tall-page check
};

inline int NoteCapture(VellocStruct*, void* user, HBITMAP, int32_t*) {
  auto* moment = static_cast<CaptureMoment*>(user);
  moment->at = Clock::now();
  moment->seen = true;
  return 0;
}

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline JobTimes RunJob(VellocStruct* velloc, const std::string& url, VellocCaptureCallback check = NoteCapture,
                CaptureMoment* momentOut = nullptr) {
  CaptureMoment moment;
  // Without a check the capture has no callback (and may write the browser's picture directly):
  // draw and encode are then timed together as the draw. (A callback once set stays set.)
  if (check) Velloc_SetCaptureCallback(velloc, &moment, check);
  Velloc_Reset(velloc);
  Velloc_SetUrl(velloc, std::u16string(url.begin(), url.end()).c_str());

  Clock::time_point documentAt{}, handlerStart{}, handlerEnd{}, captureStart{}, captureEnd{};
  const auto start = Clock::now();
  for (;;) {
    usleep(1000);
    const VellocPassStart start = Velloc_PassStart(velloc);
    if (Velloc_Process(velloc)) break;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (const int idleMs = Velloc_DriverIdleMs(velloc, start); idleMs > 0) WaitForMessage(static_cast<DWORD>(idleMs));
      continue;
    }
    const bool isDocument = msg.message == WM_VELLOC_DOCUMENT;
    const bool isCapture = msg.message == WM_VELLOC_CAPTURE && msg.wParam == 0;
    const auto before = Clock::now();
    if (isDocument && msg.wParam == 0 && documentAt == Clock::time_point{}) documentAt = before;
    if (isDocument && msg.wParam == 1) handlerStart = before;
    if (isCapture) captureStart = before;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (isDocument && msg.wParam == 1) handlerEnd = Clock::now();
    if (isCapture) captureEnd = Clock::now();
  }
  const auto end = Clock::now();

  JobTimes times;
  int32_t state = 0;
  Velloc_GetState(velloc, &state);
  times.ok = state == 9 && (moment.seen || !check);
  char16_t error[VELLOC_ERROR_SIZE] = {};
  Velloc_GetError(velloc, error, VELLOC_ERROR_SIZE);
  for (const char16_t* c = error; *c; c++) times.error += static_cast<char>(*c < 128 ? *c : '?');
  if (!times.ok) return times;
  times.totalMs = Ms(start, end);
  times.navigationMs = Ms(start, documentAt);
  times.settleMs = Ms(documentAt, handlerStart);
  times.measureMs = Ms(handlerStart, handlerEnd);
  times.toCaptureMs = Ms(handlerEnd, captureStart);
  times.renderMs = Ms(captureStart, check ? moment.at : captureEnd);
  times.encodeMs = check ? Ms(moment.at, captureEnd) : 0;
  times.closeMs = Ms(captureEnd, end);
  if (momentOut) *momentOut = moment;
  return times;
}

}  // namespace velloc::bench
