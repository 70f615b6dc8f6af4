// The client site part: the object the control is given, and the entry to the site's other parts.
#include "clientsite_record.h"

HRESULT OleClientSitePart::QueryInterface(REFIID riid, void** object) {
  return ClientSite_AnswerAsSite(Site(), riid, object);
}

HRESULT OleClientSitePart::SaveObject() {
  return E_NOTIMPL;
}

HRESULT OleClientSitePart::GetMoniker(DWORD, DWORD, IMoniker**) {
  return E_NOTIMPL;
}

HRESULT OleClientSitePart::GetContainer(IOleContainer** container) {
  // No container: the control stands alone in the engine window.
  if (container != nullptr) *container = nullptr;
  return E_NOINTERFACE;
}

HRESULT OleClientSitePart::ShowObject() {
  return S_OK;
}

HRESULT OleClientSitePart::OnShowWindow(BOOL) {
  return E_NOTIMPL;
}

HRESULT OleClientSitePart::RequestNewObjectLayout() {
  return E_NOTIMPL;
}
