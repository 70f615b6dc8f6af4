// The processing driver's side of the engine window: the private messages that move a job on, and
// the handlers the window procedure runs for them. Velloc_Open, Velloc_Process and Velloc_Stop are
// public (velloc.h).
#pragma once

#include "velloc_instance.h"
#include "window.h"

// Private messages of the engine window; always posted, never sent.
inline constexpr UINT WM_VELLOC_STOPPED = 0x8001;        // (0, 0) from Velloc_Stop
inline constexpr UINT WM_VELLOC_PAGE_TIMEOUT = 0x8004;   // (1, 0) from the page timer
inline constexpr UINT WM_VELLOC_DOCUMENT = 0x8008;       // (0, 0) start the document wait; (1, 0) handle it
inline constexpr UINT WM_VELLOC_CAPTURE = 0x8010;        // (0, 0) start the image wait; (1, 0) snapshot
inline constexpr UINT WM_VELLOC_BROWSER_READY = 0x8020;  // (0, 0) the control is created and wired
inline constexpr UINT WM_VELLOC_FINAL_SIZE = 0x8040;     // (width, height) measured page size
inline constexpr UINT WM_VELLOC_FIRST_MEASURE = 0x8080;  // (0, 0) first measurement done
inline constexpr UINT WM_VELLOC_PREPARED = 0x8100;       // (0, 0) the preparation pass is through

extern "C" {

// Runs once per job when the document wait ends: zoom, then the preparation pass.
int Velloc_OnDocumentComplete(VellocStruct* velloc);
// Takes one image and decides whether another follows.
int Velloc_TakeSnapshot(VellocStruct* velloc);
// 1 once the page time-out has run out (whether or not it could fire yet): from then on nothing the
// page does may hold back or restart the document wait, so the job ends whatever the page does.
int Velloc_PageTimeReached(VellocStruct* velloc);
// Where a pass of the driver began: its state, and whether that state had had its first pass.
struct VellocPassStart {
  int32_t state;
  int steady;
};
VellocPassStart Velloc_PassStart(VellocStruct* velloc);
// After a pass that took no message: how long the loop may wait for one before the driver needs a
// pass of its own. 0 when the pass moved the driver on (the next pass follows at once); else until
// its next tick is due, and no more than a short while (anything it watches without a message is
// still seen soon).
int Velloc_DriverIdleMs(VellocStruct* velloc, VellocPassStart start);
// Procedure of the "Velloc" window class.
LRESULT Velloc_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // extern "C"
