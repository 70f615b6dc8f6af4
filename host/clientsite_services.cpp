// The service provider part: how the control, and the security manager created over this site,
// find the site's services (new window manager, HTTP security, credentials, focus guard, command
// target, target frame and the platform's security manager).
#include "clientsite_record.h"

namespace {

// Services looked up by the interface asked for.
const IID* const kServicesByInterface[] = {
    &IID_INewWindowManager,           &IID_IInternetSecurityManager, &IID_IInternetSecurityManagerEx,
    &IID_IInternetSecurityManagerEx2, &IID_IHttpSecurity,            &IID_IAuthenticate,
    &IID_IProtectFocus,               &IID_IOleWindow,
};

bool AskedByInterface(REFIID riid) {
  for (const IID* iid : kServicesByInterface) {
    if (*iid == riid) return true;
  }
  return false;
}

}  // namespace

HRESULT ServiceProviderPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IServiceProvider*>(this), riid, object, {&IID_IServiceProvider});
}

HRESULT ServiceProviderPart::QueryService(REFGUID service, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ClientSiteStruct* site = Site();
  if (site->Tag != CLIENTSITE_TAG) return E_NOINTERFACE;

  HRESULT result = E_NOINTERFACE;
  if (AskedByInterface(riid) || riid == IID_IOleCommandTarget) {
    // IOleWindow has no part of its own: that lookup finds nothing.
    result = ClientSite_FindPart(site, riid, object);
  } else if (service == IID_ITargetFrame2) {
    result = ClientSite_FindPart(site, service, object);
  }
  return SUCCEEDED(result) ? S_OK : E_NOINTERFACE;
}
