// Weak placeholders for engine and host operations that are still being written, so that the
// library links while they land one by one: each real definition overrides its entry here. Every
// placeholder fails. This file is removed once the last real definition exists.
#include "host_objects.h"
#include "script_dispatcher.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_page.h"
#include "velloc_results.h"

// `__attribute__((weak))` is the GCC/Clang weak-symbol attribute. A non-weak definition of the
// same name anywhere in the link takes precedence over the one here, and the linker reports no
// duplicate symbol. Inside the `extern "C"` block the names stay unmangled, so they match the C
// declarations in the included headers.
#define PENDING __attribute__((weak))

extern "C" {
// Return values differ from entry to entry. `Velloc_Open` and most lookup, size and navigation
// entries give 0, while stop, close, cleanup and setter-like entries such as `Velloc_Stop` give 1.
// Callers see these fixed values until a real definition replaces them.
PENDING int Velloc_Open(VellocStruct*, const char16_t*) { return 0; }
PENDING int Velloc_Process(VellocStruct*) { return 1; }
PENDING int Velloc_Stop(VellocStruct*) { return 1; }
PENDING int Velloc_OnDocumentComplete(VellocStruct*) { return 0; }
PENDING int Velloc_TakeSnapshot(VellocStruct*) { return 0; }
// Every message goes to `DefWindowProcW`, so a window registered with this procedure behaves like
// a plain default window.
PENDING LRESULT Velloc_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

PENDING int Velloc_CreateWindow(VellocStruct*) { return 0; }
PENDING int Velloc_DestroyWindow(VellocStruct*) { return 1; }
PENDING int Velloc_CreateBrowser(VellocStruct*) { return 0; }
PENDING int Velloc_CloseBrowser(VellocStruct*) { return 1; }
PENDING int Velloc_ResizeBrowser(VellocStruct*, int32_t, int32_t) { return 0; }
PENDING int Velloc_ResizeControl(VellocStruct*, const RECT*) { return 0; }
PENDING int Velloc_SetZoom(VellocStruct*, float) { return 1; }
PENDING int Velloc_StopBrowser(VellocStruct*) { return 1; }
PENDING int Velloc_SetupInternet(void*) { return 1; }
PENDING int Velloc_CleanupInternet(void) { return 1; }
PENDING int Velloc_Navigate(VellocStruct*) { return 0; }
PENDING int Velloc_Navigate2(VellocStruct*, const char16_t*) { return 0; }
PENDING int Velloc_SetCookie(VellocStruct*, const char16_t*, const char16_t*) { return 1; }
PENDING int Velloc_OnRedirect(VellocStruct*, const char16_t*, const char16_t*) { return 0; }
PENDING int Velloc_SetResponseHeaders(VellocStruct*, const char16_t*) { return 1; }
PENDING int Velloc_SweepDialogs(VellocStruct*) { return 1; }
PENDING BOOL Velloc_HandleDialog(HWND, LPARAM) { return 1; }

// script_dispatcher.cpp defines these four entries and `ScriptDispatcher_Lookup` without the weak
// attribute. When that file is linked, its definitions replace these.
PENDING int ScriptDispatcher_Create(void) { return 1; }
PENDING int ScriptDispatcher_Destroy(void) { return 1; }
PENDING int ScriptDispatcher_Register(const char*, HWND) { return 0; }
PENDING int ScriptDispatcher_Unregister(const char*) { return 0; }
// The out handle is cleared before returning 0, as the real lookup does when no name matches, so a
// caller never reads a stale window from it.
PENDING int ScriptDispatcher_Lookup(const char*, HWND* window) {
  *window = nullptr;
  return 0;
}

PENDING int Velloc_PreparePageCapture(VellocStruct*) { return 0; }
PENDING int Velloc_GetFramesSize(VellocStruct*, IHTMLDocument2*, uint32_t, int32_t*, int32_t*) { return 0; }
PENDING int Velloc_GetDocumentSize(VellocStruct*, IHTMLDocument2*, int32_t*, int32_t*) { return 0; }
PENDING int Velloc_GetDocType(IHTMLDocument2*, int32_t*) { return 0; }
PENDING int Velloc_ApplyBrowserLimits(VellocStruct*, int32_t, int32_t) { return 0; }
PENDING int Velloc_GetElementRect(IHTMLElement*, int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
PENDING int Velloc_GetWindowDocument(VellocStruct*, IHTMLWindow2*, IHTMLDocument2**) { return 0; }
PENDING int Velloc_GetTopDocument(VellocStruct*, IDispatch*, IHTMLDocument2**) { return 0; }
PENDING int Velloc_GetTopDocument3(VellocStruct*, IDispatch*, IHTMLDocument3**) { return 0; }
PENDING int Velloc_CaptureImage(VellocStruct*) { return 0; }
PENDING int Velloc_ExecScript(VellocStruct*, IDispatch*, const char16_t*) { return 0; }
PENDING int Velloc_AttachDocumentEvents(VellocStruct*) { return 0; }
PENDING int Velloc_DetachDocumentEvents(VellocStruct*) { return 0; }

PENDING int Velloc_WriteCsvLine(VellocStruct*) { return 1; }
PENDING int Velloc_TestMetaRefresh(VellocStruct*, IDispatch*) { return 0; }
PENDING int Velloc_WriteLinkList(VellocStruct*, IHTMLDocument2*) { return 0; }
PENDING int Velloc_WriteDocumentLinks(VellocStruct*, IHTMLDocument2*, IHTMLElement*, FILE*) { return 0; }
PENDING int Velloc_SaveHtml(VellocStruct*, IHTMLDocument2*) { return 1; }

// Each Create entry nulls its out pointer and returns `E_NOTIMPL`. Each Destroy entry nulls the
// pointer and returns `S_OK`, so cleanup paths still report success. Each GetEngine entry returns
// `E_FAIL` and leaves its out argument unwritten.
PENDING HRESULT ClientSite_Create(ClientSiteStruct** site) { *site = nullptr; return E_NOTIMPL; }
PENDING HRESULT ClientSite_Destroy(ClientSiteStruct** site) { *site = nullptr; return S_OK; }
PENDING HRESULT ClientSite_SetEngine(ClientSiteStruct*, VellocStruct*) { return E_NOTIMPL; }
PENDING HRESULT ClientSite_GetEngine(ClientSiteStruct*, VellocStruct**) { return E_FAIL; }
PENDING HRESULT ClientSite_GetOleClientSite(ClientSiteStruct*, IOleClientSite**) { return E_NOTIMPL; }
PENDING HRESULT Events_Create(EventsStruct** events) { *events = nullptr; return E_NOTIMPL; }
PENDING HRESULT Events_Destroy(EventsStruct** events) { *events = nullptr; return S_OK; }
PENDING HRESULT Events_SetEngine(EventsStruct*, VellocStruct*) { return E_NOTIMPL; }
PENDING HRESULT Events_GetEngine(EventsStruct*, VellocStruct**) { return E_FAIL; }
PENDING HRESULT Events_Reset(EventsStruct*) { return E_NOTIMPL; }
PENDING HRESULT Events_GetDispatch(EventsStruct*, IDispatch**) { return E_NOTIMPL; }
PENDING HRESULT Storage_Create(StorageStruct** storage) { *storage = nullptr; return E_NOTIMPL; }
PENDING HRESULT Storage_Destroy(StorageStruct** storage) { *storage = nullptr; return S_OK; }
PENDING HRESULT Storage_GetStorage(StorageStruct*, IStorage**) { return E_NOTIMPL; }
}  // extern "C"
