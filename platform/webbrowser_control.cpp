// The rendering control's COM plumbing, creation, site and ambient handling, sizing, zoom and
// navigation. Events are in webbrowser_events.cpp, dialogs in webbrowser_dialogs.cpp, drawing in
// webbrowser_draw.cpp.
#include "webbrowser_control.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mshtml_objects.h"
#include "tarn-core.h"
#include "webbrowser.h"

namespace velloc {

using nlohmann::json;

namespace {

std::atomic<int> liveControls{0};

constexpr UINT kWakeMessage = WM_APP + 0x7E1;
constexpr UINT_PTR kTimerId = 0x7E1;
constexpr UINT kTimerInterval = 250;
const char16_t kControlClass[] = u"Shell Embedding";

// Splits a header block ("Name: value\r\n...") into pairs; lines without a colon are dropped.
std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    headers.emplace_back(name, value);
  }
  return headers;
}

// "scheme://user:password@host/...": a URL that names credentials before its host.
bool UrlCarriesCredentials(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const size_t start = scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.find('@', start);
  return at != std::string::npos && (end == std::string::npos || at < end);
}

std::string VariantText(VARIANT* v) {
  const VARIANT* value = VariantDeref(v);
  if (!value) return "";
  if (value->vt == VT_BSTR) return BstrToUtf8(value->bstrVal);
  if (value->vt == (VT_BSTR | VT_BYREF) && value->pbstrVal) return BstrToUtf8(*value->pbstrVal);
  return "";
}

LONG VariantLong(VARIANT* v, LONG fallback) {
  const VARIANT* value = VariantDeref(v);
  if (!value || value->vt == VT_EMPTY) return fallback;
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, value, 0, VT_I4))) return fallback;
  return out.lVal;
}

// The bytes of a POST body given as VT_ARRAY|VT_UI1 (possibly by reference).
std::string VariantBytes(VARIANT* v) {
  const VARIANT* value = VariantDeref(v);
  if (!value) return "";
  SAFEARRAY* array = nullptr;
  if (value->vt == (VT_ARRAY | VT_UI1)) array = value->parray;
  if (value->vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && value->pparray) array = *value->pparray;
  if (!array || !array->pvData) return "";
  return std::string(static_cast<const char*>(array->pvData), array->rgsabound[0].cElements);
}

}  // namespace

LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<WebBrowserControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (control) {
    if (message == kWakeMessage) {
      control->OnWake();
      return 0;
    }
    if (message == WM_TIMER && wParam == kTimerId) {
      control->OnTimer();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {
void RegisterControlClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ControlWindowProc;
    wc.lpszClassName = kControlClass;
    RegisterClassExW(&wc);
  });
}
}  // namespace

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
  RegisterControlClass();
  if (!window_) {
    // A hidden top-level window until DoVerb gives the control its parent.
    window_ = CreateWindowExW(0, kControlClass, u"", WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return E_FAIL;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetTimer(window_, kTimerId, kTimerInterval, nullptr);
  }
  try {
    const PageContext context = ownContext_ || ContainerGivesCredentials() ? PageContext::Own : PageContext::Shared;
    page_ = PageSession::Open(std::chrono::milliseconds(30000), context);
  } catch (const std::exception& e) {
    pageError_ = e.what();
    DEBUG_LOG("Error: Cannot open a browser page: %s\n", pageError_.c_str());
    return E_FAIL;
  }
  page_->SetMemoryBudget(memoryBudget_);
  HWND window = window_;
  page_->SetWake([window] { PostMessageW(window, kWakeMessage, 0, 0); });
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

// ---- In-place activation and size --------------------------------------------------------------
HRESULT WebBrowserControl::DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND parent, LPCRECT position) {
  if (site && site != site_.Get()) SetClientSite(site);
  if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_UIACTIVATE &&
      verb != OLEIVERB_PRIMARY && verb != OLEIVERB_HIDE)
    return E_NOTIMPL;
  if (closed_) return E_UNEXPECTED;
  if (parent && parent_ != parent) {
    // Our window becomes a child of the container's: the request interception finds the engine
    // window as its parent.
    parent_ = parent;
    HWND child = CreateWindowExW(0, kControlClass, u"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 1, 1, parent, nullptr,
                                 nullptr, nullptr);
    if (child) {
      SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      SetTimer(child, kTimerId, kTimerInterval, nullptr);
      HWND old = window_;
      window_ = child;
      if (page_) {
        page_->SetWake([child] { PostMessageW(child, kWakeMessage, 0, 0); });
      }
      if (old) {
        SetWindowLongPtrW(old, GWLP_USERDATA, 0);
        DestroyWindow(old);
      }
      PostMessageW(child, kWakeMessage, 0, 0);  // events queued meanwhile
    }
  }
  if (site_) {
    ComPtr<IOleInPlaceSite> inPlace;
    if (SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, inPlace.PutVoid())) && inPlace) {
      inPlace->CanInPlaceActivate();
      inPlace->OnInPlaceActivate();
    }
  }
  if (position) SetObjectRects(position, position);
  return S_OK;
}

HRESULT WebBrowserControl::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT WebBrowserControl::InPlaceDeactivate() {
  if (site_) {
    ComPtr<IOleInPlaceSite> inPlace;
    if (SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, inPlace.PutVoid())) && inPlace)
      inPlace->OnInPlaceDeactivate();
  }
  return S_OK;
}

// The largest view the page is laid out in, each way.
constexpr LONG kMaxLayoutSize = 32767;

HRESULT WebBrowserControl::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_INVALIDARG;
  position_ = *position;
  LONG width = std::max<LONG>(1, position->right - position->left);
  LONG height = std::max<LONG>(1, position->bottom - position->top);
  if (window_) SetWindowPos(window_, HWND_TOP, position->left, position->top, width, height, SWP_NOZORDER);
  width_ = width;
  height_ = height;
  // The width is the page's to follow (a fixed browser width lays the page out at that width); the
  // height is only drawn, unless the page is a frame set.
  const LONG layoutHeight = layoutHeld_ && !TopIsFrameSet() ? layoutHeight_ : height;
  if (width == layoutWidth_ && layoutHeight == layoutHeight_) return S_OK;
  layoutWidth_ = width;
  layoutHeight_ = layoutHeight;
  ApplyViewSize();
  return S_OK;
}

bool WebBrowserControl::TopIsFrameSet() {
  if (topIsFrameSet_ >= 0) return topIsFrameSet_ == 1;
  if (!page_ || closed_) return false;
  const int context = page_->ContextOf(page_->MainFrameId());
  json params = {{"expression", "!!(document.body && document.body.tagName === 'FRAMESET')"},
                 {"returnByValue", true}};
  if (context != 0) params["contextId"] = context;
  try {
    const json reply = page_->Call("Runtime.evaluate", params, kPageQuickTimeout);
    // Only a document that has its body yet gives a lasting answer.
    const bool frameSet = reply.value("result", json::object()).value("value", false);
    if (frameSet || readyState_ == READYSTATE_COMPLETE) topIsFrameSet_ = frameSet ? 1 : 0;
    return frameSet;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot ask whether the page is a frame set: %s\n", e.what());
    return false;
  }
}

void WebBrowserControl::ApplyViewSize() {
  if (!page_ || closed_) return;
  // The browser lays out and rasters the whole view: a view of millions of rows would take its
  // memory for nothing, so the view stops at kMaxLayoutSize (what is drawn may still be larger).
  const LONG width = std::min<LONG>(layoutWidth_, kMaxLayoutSize);
  const LONG height = std::min<LONG>(layoutHeight_, kMaxLayoutSize);
  if (width != layoutWidth_ || height != layoutHeight_) {
    DEBUG_LOG("Error: The browser view is bounded to %ldx%ld, not %ldx%ld\n", static_cast<long>(width),
              static_cast<long>(height), static_cast<long>(layoutWidth_), static_cast<long>(layoutHeight_));
  }
  // Zoom as the user's: the layout width shrinks by the factor and every CSS pixel grows by it.
  const double z = zoom_ / 100.0;
  json metrics = {{"width", std::max<int64_t>(1, std::llround(width / z))},
                  {"height", std::max<int64_t>(1, std::llround(height / z))},
                  {"deviceScaleFactor", z * scale_},
                  {"mobile", false}};
  try {
    page_->Call("Emulation.setDeviceMetricsOverride", metrics, kPageQuickTimeout);
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot size the browser view [%ldx%ld]: %s\n", static_cast<long>(layoutWidth_),
              static_cast<long>(layoutHeight_), e.what());
  }
}

HRESULT WebBrowserControl::SetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  RECT r{position_.left, position_.top, position_.left + size->cx, position_.top + size->cy};
  return SetObjectRects(&r, &r);
}

HRESULT WebBrowserControl::GetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  size->cx = width_;
  size->cy = height_;
  return S_OK;
}

HRESULT WebBrowserControl::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = 0;
  return S_OK;
}

HRESULT WebBrowserControl::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WebBrowser;
  return S_OK;
}

HRESULT WebBrowserControl::get_Left(LONG* value) {
  if (!value) return E_POINTER;
  *value = position_.left;
  return S_OK;
}
HRESULT WebBrowserControl::put_Left(LONG value) {
  position_.right += value - position_.left;
  position_.left = value;
  return S_OK;
}
HRESULT WebBrowserControl::get_Top(LONG* value) {
  if (!value) return E_POINTER;
  *value = position_.top;
  return S_OK;
}
HRESULT WebBrowserControl::put_Top(LONG value) {
  position_.bottom += value - position_.top;
  position_.top = value;
  return S_OK;
}
HRESULT WebBrowserControl::get_Width(LONG* value) {
  if (!value) return E_POINTER;
  *value = width_;
  return S_OK;
}
HRESULT WebBrowserControl::put_Width(LONG value) {
  // 0 leaves the size as it is, as the container's own size stays in force then.
  if (value <= 0) return S_OK;
  RECT r{position_.left, position_.top, position_.left + value, position_.top + height_};
  return SetObjectRects(&r, &r);
}
HRESULT WebBrowserControl::get_Height(LONG* value) {
  if (!value) return E_POINTER;
  *value = height_;
  return S_OK;
}
HRESULT WebBrowserControl::put_Height(LONG value) {
  if (value <= 0) return S_OK;
  RECT r{position_.left, position_.top, position_.left + width_, position_.top + value};
  return SetObjectRects(&r, &r);
}
HRESULT WebBrowserControl::get_Silent(VARIANT_BOOL* silent) {
  if (!silent) return E_POINTER;
  *silent = silent_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowserControl::put_Silent(VARIANT_BOOL silent) {
  silent_ = silent != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowserControl::get_HWND(SHANDLE_PTR* window) {
  if (!window) return E_POINTER;
  *window = 0;
  return E_FAIL;  // a control has no frame window of its own
}
HRESULT WebBrowserControl::get_TopLevelContainer(VARIANT_BOOL* top) {
  if (!top) return E_POINTER;
  *top = VARIANT_TRUE;
  return S_OK;
}
HRESULT WebBrowserControl::get_Parent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(parent));
}
HRESULT WebBrowserControl::get_Application(IDispatch** application) { return get_Parent(application); }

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

// ---- Connection points and services ------------------------------------------------------------
HRESULT WebBrowserControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
  *point = browserEvents_;
  browserEvents_->AddRef();
  return S_OK;
}

HRESULT WebBrowserControl::QueryService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service == SID_SWebBrowserApp || service == IID_IWebBrowserApp || service == IID_IWebBrowser2)
    return QueryInterface(riid, object);
  return E_NOINTERFACE;
}

// ---- Navigation --------------------------------------------------------------------------------
HRESULT WebBrowserControl::Navigate(BSTR url, VARIANT* flags, VARIANT* target, VARIANT* postData,
                                    VARIANT* headers) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = url;
  return Navigate2(&v, flags, target, postData, headers);
}

HRESULT WebBrowserControl::Navigate2(VARIANT* urlArg, VARIANT* flagsArg, VARIANT*, VARIANT* postArg,
                                     VARIANT* headersArg) {
  if (closed_ || !page_) return E_FAIL;
  if (!page_->IsAlive()) {
    DEBUG_LOG("Error: The browser page cannot navigate: %s\n", page_->LostReason().c_str());
    return E_FAIL;
  }
  const std::string url = VariantText(urlArg);
  if (url.empty()) return E_INVALIDARG;
  navigationsHeld_ = false;
  page_->SetStopped(false);
  const LONG flags = VariantLong(flagsArg, 0);
  const std::string headers = VariantText(headersArg);
  const std::string body = VariantBytes(postArg);
  if (UrlCarriesCredentials(url) && page_->Target().browserContextId.empty()) {
    const HRESULT hr = ReopenInOwnContext();
    if (FAILED(hr)) return hr;
  }
  ReadAmbients();

  // The container may cancel the navigation before it starts.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  {
    DispatchArgs args;
    VARIANT post;
    VariantInit(&post);
    args.Dispatch(TopDispatch()).BstrRef(Utf8ToUtf16(url)).I4Ref(flags).EmptyRef();
    if (postArg) {
      args.VariantRef(*postArg);
    } else {
      args.VariantRef(post);
    }
    args.BstrRef(Utf8ToUtf16(headers)).BoolRef(&cancel);
    FireEvent(DISPID_BEFORENAVIGATE2, args);
  }
  if (cancel != VARIANT_FALSE || closed_) return S_OK;

  {
    std::lock_guard<std::mutex> hold(overrideMutex_);
    topOverride_ = TopRequestOverride();
    topOverride_.pending = true;
    topOverride_.headers = ParseHeaderBlock(headers);
    topOverride_.postBody = body;
    topOverride_.noCache = (flags & navNoReadFromCache) != 0;
  }
  if (Urlmon_InterceptionEnabled() != interception_) {
    try {
      EnableInterception();
    } catch (const CdpError& e) {
      DEBUG_LOG("Error: Cannot switch request interception: %s\n", e.what());
    }
  }
  Urlmon_ApplyCookies(*page_);

  skipTopBeforeNavigate_ = true;
  refusedCertificate_ = false;
  refusedAuth_ = false;
  topComplete_ = false;
  topCommitted_ = false;
  readyState_ = READYSTATE_LOADING;
  topUrl_ = url;
  progressSeen_ = progressDone_ = 0;
  requests_.clear();
  FireStatus(u"Opening page " + Utf8ToUtf16(url) + u"...");

  // Page.navigate answers only once the document's paused requests are answered: never wait for it
  // here. A refused URL comes back as an event.
  std::weak_ptr<PageSession> weak = page_;
  page_->SetNavigationPending(true);
  page_->CallAsync("Page.navigate", {{"url", url}}, kPageCallTimeout, [weak, url](json&& result, const CdpError* error) {
    auto page = weak.lock();
    if (!page) return;
    // Our own deadline is no answer from the browser: the navigation may still be waiting.
    if (!error || error->Kind() != CdpErrorKind::Timeout) page->SetNavigationPending(false);
    if (error && error->Kind() == CdpErrorKind::Protocol)
      page->Inject({"Velloc.navigateFailed", {{"url", url}, {"errorText", "net::ERR_INVALID_URL"}}});
    else if (!error && result.contains("errorText") && result.value("isDownload", false) == false &&
             result.value("errorText", std::string()) == "net::ERR_INVALID_URL")
      page->Inject({"Velloc.navigateFailed", {{"url", url}, {"errorText", "net::ERR_INVALID_URL"}}});
  });
  return S_OK;
}

bool WebBrowserControl::TakeTopRequestOverride(TopRequestOverride& out) {
  std::lock_guard<std::mutex> hold(overrideMutex_);
  if (!topOverride_.pending) return false;
  out = std::move(topOverride_);
  topOverride_ = TopRequestOverride();
  return true;
}

HRESULT WebBrowserControl::Refresh() {
  if (!page_ || closed_) return E_FAIL;
  page_->Send("Page.reload", {{"ignoreCache", false}});
  return S_OK;
}

HRESULT WebBrowserControl::Stop() {
  if (!page_ || closed_) return S_OK;
  // An open dialog would keep the page from stopping.
  PageDialog dialog;
  if (page_->OpenDialog(dialog)) AnswerDialog(dialog.serial, false, "");
  page_->Send("Page.stopLoading", json::object());
  abortedTopUrl_.clear();  // aborted by the container itself
  // The page stays as it is now: it no longer moves on by itself (a refresh, a script) until the
  // container navigates again, and a page that no longer answers is not waited for long.
  navigationsHeld_ = true;
  page_->SetStopped(true);
  // The navigation under way is aborted: the page is the last document it showed, if any.
  if (topCommitted_ && readyState_ < READYSTATE_INTERACTIVE) readyState_ = READYSTATE_INTERACTIVE;
  return S_OK;
}

HRESULT WebBrowserControl::Quit() {
  if (!page_) return S_OK;
  CloseDialogWindow();
  ClosePopups(false);
  page_->Close();
  readyState_ = READYSTATE_UNINITIALIZED;
  return S_OK;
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
  if (window_) {
    KillTimer(window_, kTimerId);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    if (std::this_thread::get_id() == thread_) DestroyWindow(window_);
    window_ = nullptr;
  }
  ComPtr<IOleClientSite> site;
  {
    std::lock_guard<std::mutex> hold(siteMutex_);
    site = std::move(site_);
  }
  return S_OK;
}

// ---- State -------------------------------------------------------------------------------------
HRESULT WebBrowserControl::get_ReadyState(READYSTATE* state) {
  if (!state) return E_POINTER;
  *state = readyState_;
  return S_OK;
}

HRESULT WebBrowserControl::get_Busy(VARIANT_BOOL* busy) {
  if (!busy) return E_POINTER;
  *busy = readyState_ == READYSTATE_LOADING || readyState_ == READYSTATE_INTERACTIVE ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT WebBrowserControl::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = Utf8ToBstr(FrameUrl(page_ ? page_->MainFrameId() : ""));
  return S_OK;
}

HRESULT WebBrowserControl::get_LocationName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocStringLen(title_.data(), static_cast<UINT>(title_.size()));
  return S_OK;
}

HRESULT WebBrowserControl::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!page_ || closed_ || !page_->IsAlive()) return E_FAIL;
  return CreateHtmlDocument(this, page_->MainFrameId(), document);
}

ComPtr<IDispatch> WebBrowserControl::BrowserOfFrame(const std::string& frameId) {
  if (page_ && frameId == page_->MainFrameId()) return ComPtr<IDispatch>(TopDispatch());
  auto it = frames_.find(frameId);
  if (it == frames_.end()) {
    FrameInfo info;
    it = frames_.emplace(frameId, std::move(info)).first;
  }
  if (!it->second.browser) it->second.browser = ComPtr<FrameBrowser>::Adopt(new FrameBrowser(this, frameId));
  return ComPtr<IDispatch>(it->second.browser.Get());
}

READYSTATE WebBrowserControl::FrameReadyState(const std::string& frameId) {
  if (page_ && frameId == page_->MainFrameId()) return readyState_;
  auto it = frames_.find(frameId);
  return it == frames_.end() ? READYSTATE_UNINITIALIZED : it->second.state;
}

std::string WebBrowserControl::FrameUrl(const std::string& frameId) {
  auto it = frames_.find(frameId);
  if (it != frames_.end() && !it->second.url.empty()) return it->second.url;
  if (page_ && frameId == page_->MainFrameId()) return topUrl_;
  return "";
}

std::string WebBrowserControl::FrameName(const std::string& frameId) {
  auto it = frames_.find(frameId);
  return it == frames_.end() ? "" : it->second.name;
}

ComPtr<IHTMLEventObj> WebBrowserControl::CurrentEvent(const std::string&) { return currentEvent_; }

ConnectionPoint* WebBrowserControl::WindowEventPoint(const std::string& frameId) {
  return page_ && frameId == page_->MainFrameId() ? windowEvents_ : nullptr;
}

ConnectionPoint* WebBrowserControl::DocumentEventPoint(const std::string& frameId) {
  return page_ && frameId == page_->MainFrameId() ? documentEvents_ : nullptr;
}

// ---- Frame browser objects ---------------------------------------------------------------------
FrameBrowser::FrameBrowser(WebBrowserControl* control, std::string frameId)
    : control_(control), frameId_(std::move(frameId)) {}

HRESULT FrameBrowser::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IWebBrowser && riid != IID_IWebBrowserApp &&
      riid != IID_IWebBrowser2)
    return E_NOINTERFACE;
  *object = static_cast<IWebBrowser2*>(this);
  AddRef();
  return S_OK;
}

ULONG FrameBrowser::AddRef() { return ++refs_; }

ULONG FrameBrowser::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FrameBrowser::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!control_) return E_FAIL;
  return CreateHtmlDocument(control_, frameId_, document);
}

HRESULT FrameBrowser::get_ReadyState(READYSTATE* state) {
  if (!state) return E_POINTER;
  *state = control_ ? control_->FrameReadyState(frameId_) : READYSTATE_UNINITIALIZED;
  return S_OK;
}

HRESULT FrameBrowser::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = Utf8ToBstr(control_ ? control_->FrameUrl(frameId_) : "");
  return S_OK;
}

HRESULT FrameBrowser::get_LocationName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = Utf8ToBstr(control_ ? control_->FrameName(frameId_) : "");
  return S_OK;
}

HRESULT FrameBrowser::get_Parent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  if (!control_) return E_FAIL;
  *parent = control_->TopDispatch();
  (*parent)->AddRef();
  return S_OK;
}

HRESULT FrameBrowser::get_TopLevelContainer(VARIANT_BOOL* top) {
  if (!top) return E_POINTER;
  *top = VARIANT_FALSE;
  return S_OK;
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

HRESULT WebBrowser_NetErrorCode(const char* errorText) {
  if (!errorText) return 0;
  const std::string e = errorText;
  auto is = [&](const char* name) { return e == std::string("net::") + name; };
  auto starts = [&](const char* prefix) { return e.rfind(std::string("net::") + prefix, 0) == 0; };
  if (is("ERR_ABORTED") || is("ERR_BLOCKED_BY_CLIENT")) return 0;
  if (is("ERR_NAME_NOT_RESOLVED") || is("ERR_NAME_RESOLUTION_FAILED") || is("ERR_ADDRESS_INVALID"))
    return INET_E_RESOURCE_NOT_FOUND;
  if (is("ERR_CONNECTION_REFUSED") || is("ERR_CONNECTION_FAILED") || is("ERR_ADDRESS_UNREACHABLE") ||
      is("ERR_UNSAFE_PORT") || is("ERR_INTERNET_DISCONNECTED") || is("ERR_NETWORK_ACCESS_DENIED"))
    return INET_E_CANNOT_CONNECT;
  if (is("ERR_CONNECTION_TIMED_OUT") || is("ERR_TIMED_OUT")) return INET_E_CONNECTION_TIMEOUT;
  if (is("ERR_INVALID_URL")) return INET_E_INVALID_URL;
  if (is("ERR_UNKNOWN_URL_SCHEME") || is("ERR_DISALLOWED_URL_SCHEME")) return INET_E_UNKNOWN_PROTOCOL;
  if (starts("ERR_CERT_")) return INET_E_INVALID_CERTIFICATE;
  if (starts("ERR_SSL_") || is("ERR_BAD_SSL_CLIENT_AUTH_CERT")) return INET_E_SECURITY_PROBLEM;
  if (is("ERR_TOO_MANY_REDIRECTS") || is("ERR_UNSAFE_REDIRECT") || is("ERR_INVALID_REDIRECT"))
    return INET_E_REDIRECT_FAILED;
  if (is("ERR_INVALID_AUTH_CREDENTIALS") || is("ERR_UNEXPECTED_PROXY_AUTH")) return INET_E_AUTHENTICATION_REQUIRED;
  if (is("ERR_FILE_NOT_FOUND")) return INET_E_OBJECT_NOT_FOUND;
  return INET_E_DOWNLOAD_FAILURE;
}
