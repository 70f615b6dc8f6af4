// The client site record: its life with the engine instance, its one reference count, and the table
// that finds the part answering an interface, for the site itself and for its services.

#include "clientsite_record.h"
#include "tracked_record.h"

const char* const CLIENTSITE_TAG = "ClientSiteStruct (clientsite)";

namespace {

// The record's tag follows its interface tables, so the handle check looks at the tag field.
void CheckSite(ClientSiteStruct* site) {
  TARN_CHECK_POINTER(site);
  TARN_CHECK_HANDLE(&site->Tag, CLIENTSITE_TAG);
}

// Interface to part, the one table of the record. `bySite` marks what the client site part answers
// itself (the control's QueryInterface on the site); the services and the in-place site reach the
// others (the site's own entries, IUnknown and IOleClientSite, never through them).
struct PartEntry {
  const IID* iid;
  SiteField field;
  bool bySite;
};

const PartEntry kPartTable[] = {
    {&IID_IUnknown, SiteField::ClientSite, true},
    {&IID_IOleClientSite, SiteField::ClientSite, true},
    {&IID_IOleInPlaceSite, SiteField::InPlaceSite, true},
    {&IID_IOleInPlaceSiteEx, SiteField::InPlaceSite, true},
    {&IID_IOleInPlaceFrame, SiteField::InPlaceFrame, false},
    {&IID_IOleCommandTarget, SiteField::CommandTarget, false},
    {&IID_IDispatch, SiteField::AmbientDispatch, true},
    {&IID_IDispatchEx, SiteField::AmbientDispatch, true},
    {&IID_IDocHostUIHandler, SiteField::UiHandler, true},
    {&IID_IDocHostUIHandler2, SiteField::UiHandler, true},
    {&IID_IDocHostShowUI, SiteField::MessageBoxHook, true},
    {&IID_IServiceProvider, SiteField::ServiceProvider, true},
    {&IID_INewWindowManager, SiteField::NewWindowManager, false},
    {&IID_IAuthenticate, SiteField::Authentication, false},
    {&IID_IWindowForBindingUI, SiteField::BindingWindow, true},
    {&IID_ITargetFrame2, SiteField::TargetFrame, false},
    {&IID_IProtectFocus, SiteField::FocusGuard, false},
    {&IID_IHttpSecurity, SiteField::HttpSecurity, false},
    {&IID_IInternetSecurityManager, SiteField::SecurityManager, false},
    {&IID_IInternetSecurityManagerEx, SiteField::SecurityManager, false},
    {&IID_IInternetSecurityManagerEx2, SiteField::SecurityManager, false},
};

const PartEntry* EntryOf(REFIID riid) {
  for (const PartEntry& entry : kPartTable)
    if (*entry.iid == riid) return &entry;
  return nullptr;
}

// The part object of a field; each part's interfaces share its address.
IUnknown* PartOf(ClientSiteStruct* site, SiteField field) {
  switch (field) {
    case SiteField::ClientSite: return static_cast<IOleClientSite*>(static_cast<OleClientSitePart*>(site));
    case SiteField::InPlaceFrame: return static_cast<IOleInPlaceFrame*>(static_cast<InPlaceFramePart*>(site));
    case SiteField::InPlaceSite: return static_cast<IOleInPlaceSiteEx*>(static_cast<InPlaceSitePart*>(site));
    case SiteField::CommandTarget: return static_cast<IOleCommandTarget*>(static_cast<CommandTargetPart*>(site));
    case SiteField::AmbientDispatch: return static_cast<IDispatchEx*>(static_cast<AmbientDispatchPart*>(site));
    case SiteField::MessageBoxHook: return static_cast<IDocHostShowUI*>(static_cast<MessageBoxHookPart*>(site));
    case SiteField::UiHandler: return static_cast<IDocHostUIHandler2*>(static_cast<UiHandlerPart*>(site));
    case SiteField::ServiceProvider: return static_cast<IServiceProvider*>(static_cast<ServiceProviderPart*>(site));
    case SiteField::NewWindowManager:
      return static_cast<INewWindowManager*>(static_cast<NewWindowManagerPart*>(site));
    case SiteField::BindingWindow: return static_cast<IWindowForBindingUI*>(static_cast<BindingWindowPart*>(site));
    case SiteField::SecurityManager: return site->SecurityManager;
    case SiteField::TargetFrame: return static_cast<ITargetFrame2*>(static_cast<TargetFramePart*>(site));
    case SiteField::FocusGuard: return static_cast<IProtectFocus*>(static_cast<FocusGuardPart*>(site));
    case SiteField::HttpSecurity: return static_cast<IHttpSecurity*>(static_cast<HttpSecurityPart*>(site));
    case SiteField::Authentication: return static_cast<IAuthenticate*>(static_cast<AuthenticationPart*>(site));
  }
  return nullptr;
}

}  // namespace

HRESULT ClientSite_FindPart(ClientSiteStruct* site, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (site == nullptr || site->Tag != CLIENTSITE_TAG) return E_FAIL;
  const PartEntry* entry = EntryOf(riid);
  if (entry == nullptr || entry->field == SiteField::ClientSite) return E_FAIL;
  IUnknown* part = PartOf(site, entry->field);
  if (part == nullptr) return E_FAIL;
  if (entry->field == SiteField::SecurityManager) {
    // The platform's object answers for itself, so the pointer matches the interface asked for.
    return SUCCEEDED(part->QueryInterface(riid, object)) && *object != nullptr ? S_OK : E_FAIL;
  }
  part->AddRef();
  *object = part;
  return S_OK;
}

HRESULT ClientSite_AnswerAsSite(ClientSiteStruct* site, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const PartEntry* entry = EntryOf(riid);
  if (entry == nullptr || !entry->bySite) return E_NOINTERFACE;
  if (entry->field == SiteField::ClientSite) {
    IUnknown* self = PartOf(site, SiteField::ClientSite);
    self->AddRef();
    *object = self;
    return S_OK;
  }
  return SUCCEEDED(ClientSite_FindPart(site, riid, object)) ? S_OK : E_NOINTERFACE;
}

ULONG ClientSite_AddRefRecord(ClientSiteStruct* site) {
  return static_cast<ULONG>(site->ReferenceCount.fetch_add(1) + 1);
}

ULONG ClientSite_ReleaseRecord(ClientSiteStruct* site) {
  // The engine frees the record; a count that would go below zero stays at zero.
  int32_t count = site->ReferenceCount.load();
  while (count > 0 && !site->ReferenceCount.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? static_cast<ULONG>(count - 1) : 0;
}

VellocStruct* ClientSite_ReachEngine(ClientSiteStruct* site) {
  if (site == nullptr || site->Tag != CLIENTSITE_TAG) return nullptr;
  return Velloc_IsValid(site->Owner) ? site->Owner : nullptr;
}

HRESULT ClientSite_Create(ClientSiteStruct** handle) {
  TARN_CHECK_POINTER(handle);
  ClientSiteStruct* site = TRACKED_NEW(ClientSiteStruct);
  *handle = site;
  if (site == nullptr) return E_OUTOFMEMORY;
  // The platform's zone policy stands; the manager finds our services through this site.
  HRESULT result = CoInternetCreateSecurityManager(static_cast<ServiceProviderPart*>(site), &site->SecurityManager, 0);
  if (FAILED(result)) {
    DEBUG_LOG("Error: Cannot create the security manager [%08X]\n", static_cast<uint32_t>(result));
    site->SecurityManager = nullptr;
  }
  return S_OK;
}

HRESULT ClientSite_Destroy(ClientSiteStruct** handle) {
  TARN_CHECK_POINTER(handle);
  ClientSiteStruct* site = *handle;
  CheckSite(site);
  if (site->SecurityManager != nullptr) {
    site->SecurityManager->Release();
    site->SecurityManager = nullptr;
  }
  // A part reached after this point must not take the record for a live one.
  site->Tag = nullptr;
  TRACKED_DELETE(site);
  *handle = nullptr;
  return S_OK;
}

HRESULT ClientSite_SetEngine(ClientSiteStruct* site, VellocStruct* velloc) {
  CheckSite(site);
  site->Owner = velloc;
  return S_OK;
}

HRESULT ClientSite_GetEngine(ClientSiteStruct* site, VellocStruct** velloc) {
  CheckSite(site);
  TARN_CHECK_POINTER(velloc);
  if (!Velloc_IsValid(site->Owner)) {
    *velloc = nullptr;
    return E_FAIL;
  }
  *velloc = site->Owner;
  return S_OK;
}

HRESULT ClientSite_GetOleClientSite(ClientSiteStruct* site, IOleClientSite** clientSite) {
  CheckSite(site);
  TARN_CHECK_POINTER(clientSite);
  *clientSite = static_cast<OleClientSitePart*>(site);
  return S_OK;
}
