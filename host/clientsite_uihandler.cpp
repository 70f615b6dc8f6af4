// The document host UI handler part: no context menu, no borders, no scroll bars, no menus or tool
// bars of the host, redirect notifications on.
#include "clientsite_record.h"

namespace {

constexpr DWORD kHostFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DOUTERBORDER |
                             DOCHOSTUIFLAG_ENABLE_REDIRECT_NOTIFICATION;
static_assert(kHostFlags == 0x0420000C);

}  // namespace

HRESULT UiHandlerPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IDocHostUIHandler2*>(this), riid, object,
                                      {&IID_IDocHostUIHandler, &IID_IDocHostUIHandler2});
}

HRESULT UiHandlerPart::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
  // Handled: the control shows no menu of its own.
  return S_OK;
}

HRESULT UiHandlerPart::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info == nullptr) return E_NOTIMPL;
  info->cbSize = 32;
  info->dwFlags = kHostFlags;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

// S_OK tells the control that the host has shown the UI itself, so the control puts up none of its
// own menus or tool bars; the arguments are ignored.
HRESULT UiHandlerPart::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                              IOleInPlaceUIWindow*) {
  return S_OK;
}

HRESULT UiHandlerPart::HideUI() {
  return S_OK;
}

HRESULT UiHandlerPart::UpdateUI() {
  return S_OK;
}

HRESULT UiHandlerPart::EnableModeless(BOOL) {
  return S_OK;
}

HRESULT UiHandlerPart::OnDocWindowActivate(BOOL) {
  return S_OK;
}

HRESULT UiHandlerPart::OnFrameWindowActivate(BOOL) {
  return S_OK;
}

HRESULT UiHandlerPart::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;
}

// S_FALSE means the key was not handled here, so the control processes every accelerator itself.
HRESULT UiHandlerPart::TranslateAccelerator(MSG*, const GUID*, DWORD) {
  return S_FALSE;
}

// No option key path is given; the out pointer is left unwritten.
HRESULT UiHandlerPart::GetOptionKeyPath(LPOLESTR*, DWORD) {
  return S_FALSE;
}

// E_NOTIMPL with the replacement pointer unwritten leaves the control's own drop target in place.
HRESULT UiHandlerPart::GetDropTarget(IUnknown*, IUnknown**) {
  return E_NOTIMPL;
}

// The external object is whatever IDispatch the record hands out through the client site's
// QueryInterface. On success that call has added the reference the caller now owns. On failure the
// out pointer is cleared and E_NOTIMPL is returned, so the page sees no external object.
HRESULT UiHandlerPart::GetExternal(IDispatch** external) {
  if (external == nullptr) return E_NOTIMPL;
  // The cast picks the client site base. The record has one IUnknown per part, so a direct
  // conversion from the record would be ambiguous.
  IOleClientSite* site = static_cast<OleClientSitePart*>(Site());
  if (FAILED(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(external)))) {
    *external = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT UiHandlerPart::TranslateUrl(DWORD, LPOLESTR, LPOLESTR*) {
  return E_NOTIMPL;
}

HRESULT UiHandlerPart::FilterDataObject(IDataObject*, IDataObject**) {
  return E_NOTIMPL;
}

HRESULT UiHandlerPart::GetOverrideKeyPath(LPOLESTR*, DWORD) {
  return E_NOTIMPL;
}
