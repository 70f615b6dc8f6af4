// The rendering control's COM plumbing: creation and closing, the client site and its ambients and
// services, commands (zoom, stop) and the page's condition. Its window and view are in
// webbrowser_window.cpp, navigation in webbrowser_navigation.cpp, events in webbrowser_events.cpp,
// frames in webbrowser_frames.cpp, dialogs in webbrowser_dialogs.cpp, drawing in webbrowser_draw.cpp.
#include "webbrowser_control.h"

#include <algorithm>
#include <atomic>

#include "tarn-core.h"
#include "webbrowser.h"

namespace velloc {

using nlohmann::json;

namespace {

std::atomic<int> liveControls{0};

}  // namespace

LONG VariantLong(VARIANT* v, LONG fallback) {
  const VARIANT* value = VariantDeref(v);
  if (!value || value->vt == VT_EMPTY) return fallback;
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, value, 0, VT_I4))) return fallback;
  return out.lVal;
}

// ---- Creation ----------------------------------------------------------------------------------
WebBrowserControl::WebBrowserControl() : thread_(std::this_thread::get_id()) { ++liveControls; }

WebBrowserControl::~WebBrowserControl() {
  // A container that let go without closing: stop the page's events before the members go.
  if (page_) page_->Close();
  if (browserEvents_) browserEvents_->Release();
  if (windowEvents_) windowEvents_->Release();
  if (documentEvents_) documentEvents_->Release();
  --liveControls;
}

int WebBrowserControl::LiveCount() { return liveControls.load(); }

HRESULT WebBrowserControl::Create(IOleClientSite* site, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* control = new WebBrowserControl;
  control->browserEvents_ = new ConnectionPoint(control, DIID_DWebBrowserEvents2);
  control->windowEvents_ = new ConnectionPoint(control, DIID_HTMLWindowEvents2);
  control->documentEvents_ = new ConnectionPoint(control, DIID_HTMLDocumentEvents2);
  // The site comes first: whether it gives credentials decides where the page lives.
  if (site) control->SetClientSite(site);
  HRESULT hr = control->EnsurePage();
  if (SUCCEEDED(hr) && site) control->ReadAmbients();
  if (SUCCEEDED(hr)) hr = control->QueryInterface(riid, object);
  if (FAILED(hr)) control->Close(OLECLOSE_NOSAVE);
  control->Release();
  return hr;
}

HRESULT WebBrowserControl::EnsurePage() {
  if (page_) return S_OK;
  if (!window_ && !OpenWindow()) return E_FAIL;
  try {
    const PageContext context = ownContext_ || ContainerGivesCredentials() ? PageContext::Own : PageContext::Shared;
    page_ = PageSession::Open(std::chrono::milliseconds(30000), context);
  } catch (const std::exception& e) {
    pageError_ = e.what();
    DEBUG_LOG("Error: Cannot open a browser page: %s\n", pageError_.c_str());
    return E_FAIL;
  }
  page_->SetMemoryBudget(memoryBudget_);
  WakeOnEvents();
  page_->SetOwner(thread_, [this] { HandleDialog(true); });
  WebBrowserControl* self = this;
  std::weak_ptr<PageSession> weakPage = page_;
  page_->SetFetchHandler([self, weakPage](const std::string& method, json&& params) {
    if (auto page = weakPage.lock()) Urlmon_OnFetchEvent(self, page, method, std::move(params));
  });
  try {
    page_->Send("Page.enable", json::object());
    page_->Send("Page.setLifecycleEventsEnabled", {{"enabled", true}});
    page_->Send("Network.enable", json::object());
    page_->Send("Runtime.enable", json::object());
    page_->Send("Inspector.enable", json::object());
    json downloads = {{"behavior", "deny"}, {"eventsEnabled", true}};
    // Without a context named, the setting is the shared context's.
    if (!page_->Target().browserContextId.empty()) downloads["browserContextId"] = page_->Target().browserContextId;
    page_->Send("Browser.setDownloadBehavior", downloads);
    // Certificate problems are put to the container instead of failing the load.
    page_->Send("Security.enable", json::object());
    page_->Send("Security.setOverrideCertificateErrors", {{"override", true}});
    EnableInterception();
    // The page shows no scroll bars: the whole page is drawn, so a bar would only take room from the
    // layout and show up in the picture. (This takes effect with the first document.)
    page_->Send("Emulation.setScrollbarsHidden", {{"hidden", true}});
    ApplyMediaFeatures();
    width_ = width_ > 0 ? width_ : 1024;
    height_ = height_ > 0 ? height_ : 768;
    layoutWidth_ = width_;
    layoutHeight_ = height_;
    ApplyViewSize();
  } catch (const CdpError& e) {
    pageError_ = e.what();
    DEBUG_LOG("Error: Cannot prepare the browser page: %s\n", pageError_.c_str());
    return E_FAIL;
  }
  return S_OK;
}

// The browser remembers credentials that worked for as long as their context lives, and offers them
// unasked to the same protection space; in the shared context they would reach the pages of every
// other control. A control whose container gives a name or password therefore gets a context of its
// own, which ends with it. The others keep the shared context and its disk cache.
bool WebBrowserControl::ContainerGivesCredentials() {
  ComPtr<IAuthenticate> authenticate;
  if (FAILED(SiteService(IID_IAuthenticate, authenticate.PutVoid())) || !authenticate) return false;
  HWND window = nullptr;
  LPOLESTR user = nullptr, password = nullptr;
  const bool given = authenticate->Authenticate(&window, &user, &password) == S_OK &&
                     ((user != nullptr && *user != 0) || (password != nullptr && *password != 0));
  CoTaskMemFree(user);
  CoTaskMemFree(password);
  return given;
}

// Credentials in the URL are given to this page alone, as the container's are. A page of the shared
// context that has loaded nothing yet moves to a context of its own (and is set up again there); one
// that has loaded a document would take that document's state with it, and refuses.
HRESULT WebBrowserControl::ReopenInOwnContext() {
  if (!topUrl_.empty()) {
    DEBUG_LOG("Error: A page that has loaded another cannot load a URL with credentials\n");
    return E_ACCESSDENIED;
  }
  page_->Close();
  page_.reset();
  ownContext_ = true;
  userAgent_.clear();  // what the old page was told, the new one is told again
  scriptsOff_ = false;
  return EnsurePage();
}

void WebBrowserControl::EnableInterception() {
  if (!page_) return;
  interception_ = Urlmon_InterceptionEnabled();
  json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  if (interception_) patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Response"}});
  page_->Call("Fetch.enable", {{"patterns", patterns}, {"handleAuthRequests", true}}, kPageQuickTimeout);
}

std::string WebBrowserControl::PageError() const {
  if (!page_) return pageError_.empty() ? "the control has no page" : pageError_;
  return page_->LostReason();
}

HRESULT WebBrowserControl::Close(DWORD) {
  if (closed_) return S_OK;
  ComPtr<WebBrowserControl> hold(this);
  Quit();
  closed_ = true;
  for (auto& frame : frames_)
    if (frame.second.browser) frame.second.browser->Detach();
  frames_.clear();
  browserEvents_->Clear();
  windowEvents_->Clear();
  documentEvents_->Clear();
  currentEvent_.Reset();
  CloseWindow();
  ComPtr<IOleClientSite> site;
  {
    std::lock_guard<std::mutex> hold(siteMutex_);
    site = std::move(site_);
  }
  return S_OK;
}

// ---- IUnknown ----------------------------------------------------------------------------------
HRESULT WebBrowserControl::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser || riid == IID_IWebBrowserApp ||
      riid == IID_IWebBrowser2)
    *object = static_cast<IWebBrowser2*>(this);
  else if (riid == IID_IOleObject)
    *object = static_cast<IOleObject*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
    *object = static_cast<IOleInPlaceObject*>(this);
  else if (riid == IID_IOleControl)
    *object = static_cast<IOleControl*>(this);
  else if (riid == IID_IOleCommandTarget)
    *object = static_cast<IOleCommandTarget*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *object = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_IViewObject)
    *object = static_cast<IViewObject*>(this);
  else if (riid == IID_IPagePicture)
    *object = static_cast<IPagePicture*>(this);
  else if (riid == IID_IPageContent)
    *object = static_cast<IPageContent*>(this);
  else if (riid == IID_IPagePresentation)
    *object = static_cast<IPagePresentation*>(this);
  else if (riid == IID_IPageCondition)
    *object = static_cast<IPageCondition*>(this);
  else if (riid == IID_IServiceProvider)
    *object = static_cast<IServiceProvider*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG WebBrowserControl::AddRef() { return ++refs_; }

ULONG WebBrowserControl::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// ---- Site and ambients -------------------------------------------------------------------------
HRESULT WebBrowserControl::SetClientSite(IOleClientSite* site) {
  {
    std::lock_guard<std::mutex> hold(siteMutex_);
    site_ = site;
  }
  if (site_) {
    ReadAmbients();
  }
  return S_OK;
}

HRESULT WebBrowserControl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_.Get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

void WebBrowserControl::ReadAmbients() {
  if (!site_) return;
  ComPtr<IDispatch> ambient;
  if (FAILED(site_->QueryInterface(IID_IDispatch, ambient.PutVoid())) || !ambient) return;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  std::string userAgent;
  {
    ScopedVariant value;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERAGENT, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                  &none, &value, nullptr, nullptr)) &&
        value.Get().vt == VT_BSTR)
      userAgent = BstrToUtf8(value.Get().bstrVal);
  }
  bool scriptsOff = false;
  {
    ScopedVariant value;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                  &none, &value, nullptr, nullptr))) {
      LONG flags = VariantLong(&value, 0);
      scriptsOff = (flags & DLCTL_NO_SCRIPTS) != 0;
    }
  }
  {
    ScopedVariant value;
    memoryBudget_ = 0;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_VELLOC_PAGEMEMORY, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)))
      memoryBudget_ = static_cast<int64_t>(std::max<LONG>(VariantLong(&value, 0), 0)) << 20;
  }
  if (!page_) return;
  page_->SetMemoryBudget(memoryBudget_);
  try {
    if (userAgent != userAgent_ && !userAgent.empty())
      page_->Call("Network.setUserAgentOverride", {{"userAgent", userAgent}}, kPageQuickTimeout);
    userAgent_ = userAgent;
    if (scriptsOff != scriptsOff_ || scriptsStoppedByHost_)
      page_->Call("Emulation.setScriptExecutionDisabled", {{"value", scriptsOff}}, kPageQuickTimeout);
    scriptsOff_ = scriptsOff;
    scriptsStoppedByHost_ = false;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot apply the ambient settings: %s\n", e.what());
  }
}

HRESULT WebBrowserControl::OnAmbientPropertyChange(DISPID) {
  ReadAmbients();
  return S_OK;
}

HRESULT WebBrowserControl::SiteService(REFIID riid, void** object) {
  *object = nullptr;
  ComPtr<IOleClientSite> site;
  {
    std::lock_guard<std::mutex> hold(siteMutex_);
    site = site_;
  }
  if (!site) return E_NOINTERFACE;
  if (SUCCEEDED(site->QueryInterface(riid, object)) && *object) return S_OK;
  ComPtr<IOleInPlaceSite> inPlace;
  if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, inPlace.PutVoid())) && inPlace &&
      SUCCEEDED(inPlace->QueryInterface(riid, object)) && *object)
    return S_OK;
  ComPtr<IServiceProvider> services;
  if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, services.PutVoid())) && services &&
      SUCCEEDED(services->QueryService(riid, riid, object)) && *object)
    return S_OK;
  *object = nullptr;
  return E_NOINTERFACE;
}

// ---- Commands ----------------------------------------------------------------------------------
HRESULT WebBrowserControl::QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT*) {
  if (group) return OLECMDERR_E_UNKNOWNGROUP;
  for (ULONG i = 0; commands && i < count; i++) {
    const ULONG id = commands[i].cmdID;
    commands[i].cmdf = (id == OLECMDID_OPTICAL_ZOOM || id == OLECMDID_OPTICAL_GETZOOMRANGE || id == OLECMDID_STOP)
                           ? (OLECMDF_SUPPORTED | OLECMDF_ENABLED)
                           : 0;
  }
  return S_OK;
}

HRESULT WebBrowserControl::Exec(const GUID* group, DWORD id, DWORD, VARIANT* in, VARIANT* out) {
  if (group) return OLECMDERR_E_UNKNOWNGROUP;
  switch (id) {
    case OLECMDID_OPTICAL_ZOOM: {
      const LONG percent = VariantLong(in, -1);
      if (percent <= 0) {
        if (out) {
          VariantClear(out);
          out->vt = VT_I4;
          out->lVal = zoom_;
        }
        return S_OK;
      }
      zoom_ = std::clamp<LONG>(percent, 10, 1000);
      ApplyViewSize();
      return S_OK;
    }
    case OLECMDID_OPTICAL_GETZOOMRANGE:
      if (!out) return E_POINTER;
      VariantClear(out);
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(MAKELPARAM(10, 1000));
      return S_OK;
    case OLECMDID_STOP:
      return Stop();
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
}

HRESULT WebBrowserControl::ExecWB(OLECMDID command, OLECMDEXECOPT options, VARIANT* in, VARIANT* out) {
  return Exec(nullptr, static_cast<DWORD>(command), static_cast<DWORD>(options), in, out);
}

HRESULT WebBrowserControl::QueryService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service == SID_SWebBrowserApp || service == IID_IWebBrowserApp || service == IID_IWebBrowser2)
    return QueryInterface(riid, object);
  return E_NOINTERFACE;
}

HRESULT WebBrowserControl::GetStoppedAnswering() {
  return page_ && page_->StoppedAnswering() ? S_OK : S_FALSE;
}

HRESULT WebBrowserControl::GetMemoryEnd(int64_t* usedBytes, int64_t* budgetBytes) {
  if (usedBytes == nullptr || budgetBytes == nullptr) return E_POINTER;
  RendererMemoryKill kill;
  if (!page_ || !page_->EndedForMemory(&kill)) return S_FALSE;
  *usedBytes = kill.usedBytes;
  *budgetBytes = kill.budgetBytes;
  return S_OK;
}

}  // namespace velloc

// ---- Entry points ------------------------------------------------------------------------------
HRESULT WebBrowser_CreateInstance(IOleClientSite* site, REFIID riid, void** object) {
  return velloc::WebBrowserControl::Create(site, riid, object);
}

int WebBrowser_LiveCount(void) { return velloc::WebBrowserControl::LiveCount(); }
