// The client site part: the object the control is given, and the entry to the site's other parts.
#include "clientsite_record.h"

namespace {

// Interface to part as the control's QueryInterface on the site sees it, tried in this order.
struct SiteAnswer {
  const IID* iid;
  SiteField field;
};

const SiteAnswer kSiteAnswers[] = {
    {&IID_IUnknown, SiteField::ClientSite},
    {&IID_IOleClientSite, SiteField::ClientSite},
    {&IID_IOleInPlaceSite, SiteField::InPlaceSite},
    {&IID_IOleInPlaceSiteEx, SiteField::InPlaceSite},
    {&IID_IDispatch, SiteField::AmbientDispatch},
    {&IID_IDispatchEx, SiteField::AmbientDispatch},
    {&IID_IDocHostUIHandler, SiteField::UiHandler},
    {&IID_IDocHostUIHandler2, SiteField::UiHandler},
    {&IID_IDocHostShowUI, SiteField::MessageBoxHook},
    {&IID_IServiceProvider, SiteField::ServiceProvider},
    {&IID_IWindowForBindingUI, SiteField::BindingWindow},
};

}  // namespace

HRESULT OleClientSitePart::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const SiteAnswer& answer : kSiteAnswers) {
    if (*answer.iid != riid) continue;
    if (answer.field == SiteField::ClientSite) {
      AddRef();
      *object = static_cast<IOleClientSite*>(this);
      return S_OK;
    }
    return SUCCEEDED(ClientSite_FindPart(Site(), riid, object)) ? S_OK : E_NOINTERFACE;
  }
  return E_NOINTERFACE;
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
