// The in-place site part: the control activates in place inside the hidden engine window, and
// reaches the command target from here.
#include "clientsite_record.h"

// The in-place site part answers the control's in-place activation calls for the hidden engine
// window. Its QueryInterface answers the three site interfaces itself and sends IOleCommandTarget
// to ClientSite_FindPart, so that interface is found through the record's part table; every other
// interface gets E_NOINTERFACE. GetWindowContext hands back the record's own in-place frame part
// and sizes the control from the engine window. Most activation and deactivation calls simply
// accept with S_OK, while calls made without an engine or with a null output pointer get
// E_NOTIMPL.
HRESULT InPlaceSitePart::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOleInPlaceSite || riid == IID_IOleInPlaceSiteEx) {
    AddRef();
    *object = static_cast<IOleInPlaceSiteEx*>(this);
    return S_OK;
  }
  if (riid == IID_IOleCommandTarget) {
    // ClientSite_FindPart clears the pointer first, so any failure leaves it null, and each
    // failure is reported as E_NOINTERFACE.
    return SUCCEEDED(ClientSite_FindPart(Site(), riid, object)) ? S_OK : E_NOINTERFACE;
  }
  return E_NOINTERFACE;
}

HRESULT InPlaceSitePart::GetWindow(HWND* window) {
  VellocStruct* engine = Engine();
  if (engine == nullptr || window == nullptr) return E_NOTIMPL;
  Velloc_GetWindow(engine, window);
  return S_OK;
}

HRESULT InPlaceSitePart::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

HRESULT InPlaceSitePart::CanInPlaceActivate() {
  return S_OK;
}

HRESULT InPlaceSitePart::OnInPlaceActivate() {
  return S_OK;
}

HRESULT InPlaceSitePart::OnUIActivate() {
  return S_OK;
}

HRESULT InPlaceSitePart::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                          RECT* clip, OLEINPLACEFRAMEINFO* frameInfo) {
  VellocStruct* engine = Engine();
  if (engine == nullptr || frame == nullptr || document == nullptr || position == nullptr || clip == nullptr ||
      frameInfo == nullptr) {
    return E_NOTIMPL;
  }
  HWND window = nullptr;
  Velloc_GetWindow(engine, &window);
  // The frame is part of this record, which outlives the control: no reference is added.
  *frame = static_cast<InPlaceFramePart*>(Site());
  *document = nullptr;
  // The position is the window's screen rectangle, while the clip is its client area, which starts
  // at 0,0.
  GetWindowRect(window, position);
  GetClientRect(window, clip);
  frameInfo->cb = 32;
  frameInfo->fMDIApp = FALSE;
  frameInfo->hwndFrame = window;
  return S_OK;
}

HRESULT InPlaceSitePart::Scroll(SIZE) {
  return E_NOTIMPL;
}

HRESULT InPlaceSitePart::OnUIDeactivate(BOOL) {
  return S_OK;
}

HRESULT InPlaceSitePart::OnInPlaceDeactivate() {
  return S_OK;
}

HRESULT InPlaceSitePart::DiscardUndoState() {
  return E_NOTIMPL;
}

HRESULT InPlaceSitePart::DeactivateAndUndo() {
  return S_OK;
}

HRESULT InPlaceSitePart::OnPosRectChange(LPCRECT) {
  return S_OK;
}

HRESULT InPlaceSitePart::OnInPlaceActivateEx(BOOL* noRedraw, DWORD) {
  // FALSE asks the control to redraw itself when it activates.
  if (noRedraw != nullptr) *noRedraw = FALSE;
  return S_OK;
}

HRESULT InPlaceSitePart::OnInPlaceDeactivateEx(BOOL) {
  return S_OK;
}

HRESULT InPlaceSitePart::RequestUIActivate() {
  return S_OK;
}
