// The in-place frame part: the engine window stands in as the frame; there are no menus, borders or
// accelerators.
#include "clientsite_record.h"

HRESULT InPlaceFramePart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IOleInPlaceFrame*>(this), riid, object, {&IID_IOleInPlaceFrame});
}

HRESULT InPlaceFramePart::GetWindow(HWND* window) {
  VellocStruct* engine = Engine();
  if (engine == nullptr || window == nullptr) return E_NOTIMPL;
  Velloc_GetWindow(engine, window);
  return S_OK;
}

HRESULT InPlaceFramePart::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::GetBorder(RECT*) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::RequestBorderSpace(LPCRECT) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::SetBorderSpace(LPCRECT) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
  return S_OK;
}

HRESULT InPlaceFramePart::InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::SetMenu(HMENU, HOLEMENU, HWND) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::RemoveMenus(HMENU) {
  return E_NOTIMPL;
}

HRESULT InPlaceFramePart::SetStatusText(LPCOLESTR) {
  return S_OK;
}

HRESULT InPlaceFramePart::EnableModeless(BOOL enable) {
  // Answers the flag back: S_FALSE (1) when enabling, S_OK (0) otherwise.
  return enable == 1 ? 1 : 0;
}

HRESULT InPlaceFramePart::TranslateAccelerator(MSG*, WORD) {
  return E_NOTIMPL;
}
