// The engine window and the hosted rendering control of one job: creation, wiring, sizing, zoom,
// stop and close; the navigation request; redirects and response headers; the dialog sweep; and the
// process-wide internet set-up done once by Velloc_Init.
#pragma once

#include "velloc_instance.h"
#include "window.h"

extern "C" {

// ---- Window and control -------------------------------------------------------------------------
int Velloc_CreateWindow(VellocStruct* velloc);
int Velloc_DestroyWindow(VellocStruct* velloc);
int Velloc_CreateBrowser(VellocStruct* velloc);
int Velloc_CloseBrowser(VellocStruct* velloc);
int Velloc_ResizeBrowser(VellocStruct* velloc, int32_t width, int32_t height);
int Velloc_ResizeControl(VellocStruct* velloc, const RECT* rect);
int Velloc_SetZoom(VellocStruct* velloc, float zoom);
int Velloc_StopBrowser(VellocStruct* velloc);

// ---- Process-wide set-up ------------------------------------------------------------------------
int Velloc_SetupInternet(void* instance);
int Velloc_CleanupInternet(void);

// ---- Navigation request -------------------------------------------------------------------------
int Velloc_Navigate(VellocStruct* velloc);
int Velloc_Navigate2(VellocStruct* velloc, const char16_t* target);
int Velloc_SetCookie(VellocStruct* velloc, const char16_t* name, const char16_t* data);

// ---- Redirects and response headers -------------------------------------------------------------
// 1 when the redirect was recorded; script and internal pages are not redirects. `source` names
// the caller ("Events", "ReportProgress", "ReportResult").
int Velloc_OnRedirect(VellocStruct* velloc, const char16_t* url, const char16_t* source);
int Velloc_SetResponseHeaders(VellocStruct* velloc, const char16_t* headers);

// ---- Dialogs ------------------------------------------------------------------------------------
// Answers the dialogs open on the engine's thread; run on every browser event.
int Velloc_SweepDialogs(VellocStruct* velloc);
BOOL Velloc_HandleDialog(HWND window, LPARAM velloc);

}  // extern "C"
