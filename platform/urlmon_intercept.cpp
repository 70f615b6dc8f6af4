// Request interception: the browser pauses every document request before it is sent (so the
// control can add Navigate2's header block and POST body to the top-level one) and, while a factory is
// registered for http/https, every response and every credential question. Paused responses are
// handed to the download threads, where each request gets one protocol object from the registered
// factory; the real handler behind it (CLSID_HttpProtocol, CLSID_HttpSProtocol) reports the paused
// response to the sink it was started with and the answers decide how the browser goes on.
#include <map>
#include <mutex>

#include "response_heads.h"
#include "tarn-core.h"
#include "urlmon.h"
#include "urlmon_internal.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// ---- The paused event a protocol object is working on ------------------------------------------
enum class Verdict { Continue, Refuse, ProvideCredentials, CancelAuth };

struct PausedEvent {
  std::string method;  // "Fetch.requestPaused" (response stage) or "Fetch.authRequired"
  json params;
  Verdict verdict = Verdict::Continue;
  std::string username, password;
  std::string headerBlock;  // of a response: the head as the server sent it
  bool final = true;        // the request ends with this event (no redirect follows)
};

// How long a paused document waits for the browser's report of its head, which a response from the
// browser's cache never gets.
constexpr std::chrono::milliseconds kDocumentHeadWait{200};

// Set by the download thread around Start/Continue of the protocol object: the real handler works on
// the event of the thread that drives it.
thread_local PausedEvent* currentEvent = nullptr;

std::string HeaderValue(const json& headers, const std::string& name) {
  for (const json& h : headers) {
    std::string n = h.value("name", std::string());
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return h.value("value", std::string());
  }
  return "";
}

std::string RequestHeaderBlock(const json& request) {
  std::string block;
  const json headers = request.value("headers", json::object());
  for (auto& [name, value] : headers.items())
    block += name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\r\n";
  return block;
}

std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme + 1) + location;
  const size_t hostEnd = base.find('/', scheme + 3);
  const std::string origin = base.substr(0, hostEnd);
  if (!location.empty() && location[0] == '/') return origin + location;
  const size_t lastSlash = base.rfind('/');
  return (lastSlash == std::string::npos || lastSlash < scheme + 3 ? origin + "/" : base.substr(0, lastSlash + 1)) +
         location;
}

template <class T>
ComPtr<T> Service(IUnknown* from, REFIID riid) {
  ComPtr<T> result;
  ComPtr<IServiceProvider> provider;
  if (from && SUCCEEDED(from->QueryInterface(IID_IServiceProvider, provider.PutVoid())) && provider)
    provider->QueryService(riid, riid, result.PutVoid());
  return result;
}

std::u16string Wide(const std::string& s) { return Utf8ToUtf16(s); }

// ---- The real handler --------------------------------------------------------------------------
class HttpHandler final : public IInternetProtocolEx, public IWinInetHttpInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol ||
        riid == IID_IInternetProtocolEx)
      *object = static_cast<IInternetProtocolEx*>(this);
    else if (riid == IID_IWinInetInfo || riid == IID_IWinInetHttpInfo)
      *object = static_cast<IWinInetHttpInfo*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
    if (!sink) return E_INVALIDARG;
    sink_ = sink;
    url_ = url ? Utf16ToUtf8(std::u16string(url)) : "";
    return Work();
  }
  HRESULT StartEx(IUri* uri, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                  HANDLE_PTR reserved) override {
    if (!uri) return E_INVALIDARG;
    ScopedBstr text;
    uri->GetAbsoluteUri(text.Put());
    return Start(text.Get(), sink, bindInfo, flags, reserved);
  }
  HRESULT Continue(PROTOCOLDATA*) override { return Work(); }
  HRESULT Abort(HRESULT reason, DWORD) override {
    aborted_ = true;
    abortReason_ = reason;
    if (currentEvent) currentEvent->verdict = Verdict::Refuse;
    return S_OK;
  }
  HRESULT Terminate(DWORD) override {
    sink_.Reset();
    return S_OK;
  }
  HRESULT Suspend() override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  // The body goes straight to the page: the filter sees reports only.
  HRESULT Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return S_FALSE;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT LockRequest(DWORD) override { return S_OK; }
  HRESULT UnlockRequest() override { return S_OK; }

  // IWinInetHttpInfo: the last response's status and headers.
  HRESULT QueryOption(DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT QueryInfo(DWORD option, void* buffer, DWORD* size, DWORD*, DWORD*) override {
    if (!size) return E_POINTER;
    const DWORD level = option & 0xFFFF;
    if (level == HTTP_QUERY_STATUS_CODE && (option & HTTP_QUERY_FLAG_NUMBER)) {
      if (*size < sizeof(DWORD) || !buffer) {
        *size = sizeof(DWORD);
        return E_OUTOFMEMORY;
      }
      *static_cast<DWORD*>(buffer) = static_cast<DWORD>(status_);
      *size = sizeof(DWORD);
      return S_OK;
    }
    std::string text;
    if (level == HTTP_QUERY_RAW_HEADERS_CRLF)
      text = rawHeaders_;
    else if (level == HTTP_QUERY_STATUS_CODE)
      text = std::to_string(status_);
    else
      return E_INVALIDARG;
    if (!buffer || *size < text.size() + 1) {
      *size = static_cast<DWORD>(text.size() + 1);
      return E_OUTOFMEMORY;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<DWORD>(text.size());
    return S_OK;
  }

 private:
  ~HttpHandler() = default;

  HRESULT Work() {
    PausedEvent* event = currentEvent;
    if (!event || !sink_) return E_UNEXPECTED;
    if (event->method == "Fetch.authRequired") return AskCredentials(*event);
    return ReportResponse(*event);
  }

  HRESULT AskCredentials(PausedEvent& event) {
    // A wrong answer makes the server ask again; three tries are enough.
    if (++authTries_ > 3) {
      event.verdict = Verdict::CancelAuth;
      return S_OK;
    }
    ComPtr<IAuthenticate> auth = Service<IAuthenticate>(sink_.Get(), IID_IAuthenticate);
    event.verdict = Verdict::CancelAuth;
    if (!auth) return S_OK;
    HWND window = nullptr;
    LPOLESTR user = nullptr, password = nullptr;
    if (auth->Authenticate(&window, &user, &password) == S_OK && user && *user) {
      event.verdict = Verdict::ProvideCredentials;
      event.username = Utf16ToUtf8(std::u16string(user));
      event.password = password ? Utf16ToUtf8(std::u16string(password)) : "";
    }
    CoTaskMemFree(user);
    CoTaskMemFree(password);
    return S_OK;
  }

  HRESULT ReportResponse(PausedEvent& event) {
    const json& p = event.params;
    const std::string url = p["request"].value("url", url_);
    ComPtr<IHttpNegotiate> negotiate = Service<IHttpNegotiate>(sink_.Get(), IID_IHttpNegotiate);
    const std::u16string requestHeaders = Wide(RequestHeaderBlock(p["request"]));
    if (negotiate) {
      LPOLESTR extra = nullptr;
      negotiate->BeginningTransaction(Wide(url).c_str(), requestHeaders.c_str(), 0, &extra);
      CoTaskMemFree(extra);
    }
    if (p.contains("responseErrorReason")) {
      sink_->ReportResult(INET_E_DOWNLOAD_FAILURE, 0, Wide(p.value("responseErrorReason", std::string())).c_str());
      return S_OK;
    }
    status_ = p.value("responseStatusCode", 0);
    rawHeaders_ = event.headerBlock;
    const json& headers = p.value("responseHeaders", json::array());
    if (negotiate) {
      LPOLESTR extra = nullptr;
      negotiate->OnResponse(static_cast<DWORD>(status_), Wide(rawHeaders_).c_str(), requestHeaders.c_str(), &extra);
      CoTaskMemFree(extra);
    }
    const std::string location = HeaderValue(headers, "location");
    if (status_ >= 300 && status_ < 400 && !location.empty()) {
      // Reported before the browser follows it; the same object sees the next request.
      event.final = false;
      const std::u16string target = Wide(ResolveLocation(url, location));
      if (FAILED(sink_->ReportProgress(BINDSTATUS_REDIRECTING, target.c_str())) || aborted_) {
        event.verdict = Verdict::Refuse;
        event.final = true;
        sink_->ReportResult(aborted_ ? abortReason_ : INET_E_REDIRECT_FAILED, 0, target.c_str());
      }
      return S_OK;
    }
    std::string type = HeaderValue(headers, "content-type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type.empty()) type = "application/octet-stream";
    if (FAILED(sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, Wide(type).c_str())) || aborted_) {
      event.verdict = Verdict::Refuse;
      sink_->ReportResult(aborted_ ? abortReason_ : INET_E_CANNOT_LOAD_DATA, 0, nullptr);
      return S_OK;
    }
    const std::string length = HeaderValue(headers, "content-length");
    const ULONG size = length.empty() ? 0 : static_cast<ULONG>(std::strtoul(length.c_str(), nullptr, 10));
    sink_->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    sink_->ReportResult(S_OK, static_cast<DWORD>(status_), nullptr);
    return S_OK;
  }

  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  ComPtr<IInternetProtocolSink> sink_;
  std::string url_;
  int status_ = 0;
  std::string rawHeaders_;
  int authTries_ = 0;
  bool aborted_ = false;
  HRESULT abortReason_ = S_OK;
};

class HttpHandlerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IClassFactory*>(this), riid, object, {&IID_IClassFactory});
  }
  ULONG AddRef() override { return 2; }  // process-wide
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* handler = new HttpHandler;
    HRESULT hr = handler->QueryInterface(riid, object);
    handler->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// ---- The platform's sink, bind information and negotiation for one request ---------------------
class PlatformSink final : public IInternetProtocolSink,
                           public IServiceProvider,
                           public IInternetBindInfo,
                           public IHttpNegotiate2,
                           public IWindowForBindingUI {
 public:
  PlatformSink(ComPtr<WebBrowserControl> control, json request) : control_(std::move(control)), request_(std::move(request)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink)
      *object = static_cast<IInternetProtocolSink*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IInternetBindInfo)
      *object = static_cast<IInternetBindInfo*>(this);
    else if (riid == IID_IHttpNegotiate || riid == IID_IHttpNegotiate2)
      *object = static_cast<IHttpNegotiate2*>(this);
    else if (riid == IID_IWindowForBindingUI)
      *object = static_cast<IWindowForBindingUI*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  // IInternetProtocolSink: the browser does the loading; the reports need no answer here.
  HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
  HRESULT ReportProgress(ULONG, LPCOLESTR) override { return S_OK; }
  HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
  HRESULT ReportResult(HRESULT, DWORD, LPCOLESTR) override { return S_OK; }
  // IServiceProvider
  HRESULT QueryService(REFGUID, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IHttpNegotiate || riid == IID_IHttpNegotiate2 || riid == IID_IWindowForBindingUI)
      return QueryInterface(riid, object);
    if ((riid == IID_IAuthenticate || riid == IID_IHttpSecurity) && control_) return control_->SiteService(riid, object);
    return E_NOINTERFACE;
  }
  // IInternetBindInfo
  HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) override {
    if (flags) *flags = 0;
    if (!info) return E_POINTER;
    const ULONG size = info->cbSize ? info->cbSize : sizeof(BINDINFO);
    std::memset(info, 0, std::min<size_t>(size, sizeof(BINDINFO)));
    info->cbSize = size;
    info->dwBindVerb = request_.value("method", std::string("GET")) == "POST" ? BINDVERB_POST : BINDVERB_GET;
    return S_OK;
  }
  HRESULT GetBindString(ULONG kind, LPOLESTR* strings, ULONG count, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!strings || count == 0) return E_INVALIDARG;
    std::string text;
    if (kind == BINDSTRING_URL)
      text = request_.value("url", std::string());
    else if (kind == BINDSTRING_USER_AGENT)
      text = HeaderValue(HeadersArray(), "user-agent");
    else if (kind == BINDSTRING_HEADERS)
      text = RequestHeaderBlock(request_);
    else
      return E_NOTIMPL;
    const std::u16string wide = Wide(text);
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    strings[0] = copy;
    if (fetched) *fetched = 1;
    return S_OK;
  }
  // IHttpNegotiate2: nothing to add.
  HRESULT BeginningTransaction(LPCOLESTR, LPCOLESTR, DWORD, LPOLESTR* additional) override {
    if (additional) *additional = nullptr;
    return S_OK;
  }
  HRESULT OnResponse(DWORD, LPCOLESTR, LPCOLESTR, LPOLESTR* additional) override {
    if (additional) *additional = nullptr;
    return S_OK;
  }
  HRESULT GetRootSecurityId(BYTE*, DWORD* size, DWORD_PTR) override {
    if (size) *size = 0;
    return E_NOTIMPL;
  }
  // IWindowForBindingUI: the control's window, a child of the engine's.
  HRESULT GetWindow(REFGUID, HWND* window) override {
    if (!window) return E_POINTER;
    *window = control_ ? control_->ControlWindow() : nullptr;
    return *window ? S_OK : S_FALSE;
  }

 private:
  ~PlatformSink() = default;
  json HeadersArray() const {
    json list = json::array();
    const json headers = request_.value("headers", json::object());
    for (auto& [name, value] : headers.items())
      list.push_back({{"name", name}, {"value", value.is_string() ? value.get<std::string>() : value.dump()}});
    return list;
  }
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  ComPtr<WebBrowserControl> control_;
  json request_;
};

// ---- Requests in flight ------------------------------------------------------------------------
struct Intercepted {
  ComPtr<IInternetProtocol> protocol;
  ComPtr<PlatformSink> sink;
  bool started = false;
};

std::mutex requestsMutex;
std::map<std::string, std::shared_ptr<Intercepted>> requests;  // browser request id -> request

std::shared_ptr<Intercepted> Find(const std::string& id) {
  std::lock_guard<std::mutex> hold(requestsMutex);
  auto it = requests.find(id);
  return it == requests.end() ? nullptr : it->second;
}

void Remember(const std::string& id, std::shared_ptr<Intercepted> request) {
  std::lock_guard<std::mutex> hold(requestsMutex);
  if (request)
    requests[id] = std::move(request);
  else
    requests.erase(id);
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  return colon == std::string::npos ? "" : url.substr(0, colon);
}

// Lets the browser go on with a paused response (or fails it when the answer cannot be sent).
void ContinueResponse(PageSession& page, const std::string& requestId) {
  page.CallAsync("Fetch.continueResponse", {{"requestId", requestId}}, kPageCallTimeout, nullptr);
}

// Runs the paused event through the request's protocol object and sends the verdict.
void HandlePaused(ComPtr<WebBrowserControl> control, std::shared_ptr<PageSession> page, PausedEvent event) {
  const json& p = event.params;
  const std::string requestId = p.value("requestId", std::string());
  const bool auth = event.method == "Fetch.authRequired";
  const std::string url = p["request"].value("url", std::string());
  std::shared_ptr<Intercepted> request = Find(requestId);
  if (!request && p.contains("redirectedRequestId")) {
    request = Find(p.value("redirectedRequestId", std::string()));
    if (request) Remember(p.value("redirectedRequestId", std::string()), nullptr);
  }
  if (!auth && !p.contains("responseErrorReason")) {
    // The browser's own report of the head usually comes first; a document, whose head the engine
    // keeps, waits a little for one that is late.
    const std::string networkId = p.value("networkId", std::string());
    const auto wait = p.value("resourceType", std::string()) == "Document" ? kDocumentHeadWait
                                                                           : std::chrono::milliseconds(0);
    std::optional<json> report;
    if (!networkId.empty()) report = page->Heads().Take(networkId, p.value("responseStatusCode", 0), wait);
    event.headerBlock = ResponseHeaderBlock(p, report ? &*report : nullptr);
  }
  ComPtr<IClassFactory> factory = Urlmon_FactoryFor(SchemeOf(url));
  if (!request && factory) {
    request = std::make_shared<Intercepted>();
    if (FAILED(factory->CreateInstance(nullptr, IID_IInternetProtocol, request->protocol.PutVoid())) ||
        !request->protocol) {
      DEBUG_LOG("Error: The protocol factory made no object for [%s]\n", url.c_str());
      request.reset();
    } else {
      request->sink = ComPtr<PlatformSink>::Adopt(new PlatformSink(control, p["request"]));
    }
  }
  if (request) {
    currentEvent = &event;
    HRESULT hr;
    if (!request->started) {
      request->started = true;
      hr = request->protocol->Start(Wide(url).c_str(), static_cast<IInternetProtocolSink*>(request->sink.Get()),
                                    static_cast<IInternetBindInfo*>(request->sink.Get()), PI_FORCE_ASYNC, 0);
    } else {
      PROTOCOLDATA data{0, 0, nullptr, 0};
      hr = request->protocol->Continue(&data);
    }
    currentEvent = nullptr;
    if (FAILED(hr) && hr != E_PENDING)
      DEBUG_LOG("Protocol object refused the request [%s] [%08X]\n", url.c_str(), static_cast<unsigned>(hr));
  } else if (auth) {
    // No filter: the control's container answers the credential question, three times at most.
    static std::mutex triesMutex;
    static std::map<std::string, int> tries;
    int attempt;
    {
      std::lock_guard<std::mutex> hold(triesMutex);
      if (tries.size() > 1000) tries.clear();
      attempt = ++tries[requestId];
    }
    ComPtr<IAuthenticate> authenticate;
    event.verdict = Verdict::CancelAuth;
    if (attempt <= 3 && control && SUCCEEDED(control->SiteService(IID_IAuthenticate, authenticate.PutVoid())) && authenticate) {
      HWND window = nullptr;
      LPOLESTR user = nullptr, password = nullptr;
      if (authenticate->Authenticate(&window, &user, &password) == S_OK && user && *user) {
        event.verdict = Verdict::ProvideCredentials;
        event.username = Utf16ToUtf8(std::u16string(user));
        event.password = password ? Utf16ToUtf8(std::u16string(password)) : "";
      }
      CoTaskMemFree(user);
      CoTaskMemFree(password);
    }
  }

  if (auth) {
    json response = {{"response", "CancelAuth"}};
    if (event.verdict != Verdict::ProvideCredentials && p.value("resourceType", std::string()) == "Document")
      page->Inject({"Velloc.authRefused", {{"url", url}}});
    if (event.verdict == Verdict::ProvideCredentials)
      response = {{"response", "ProvideCredentials"}, {"username", event.username}, {"password", event.password}};
    page->CallAsync("Fetch.continueWithAuth", {{"requestId", requestId}, {"authChallengeResponse", response}},
                    kPageCallTimeout, nullptr);
    if (request) Remember(requestId, request);
    return;
  }
  if (event.verdict == Verdict::Refuse) {
    page->CallAsync("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}},
                    kPageCallTimeout, nullptr);
  } else if (p.contains("responseErrorReason")) {
    std::weak_ptr<PageSession> weak = page;
    page->CallAsync("Fetch.continueRequest", {{"requestId", requestId}}, kPageCallTimeout,
                    [weak, requestId](json&&, const CdpError* error) {
                      auto page = weak.lock();
                      if (error && page)
                        page->CallAsync("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Failed"}},
                                        kPageCallTimeout, nullptr);
                    });
  } else {
    ContinueResponse(*page, requestId);
  }
  if (request) {
    if (event.final || event.verdict == Verdict::Refuse) {
      request->protocol->Terminate(0);
      Remember(requestId, nullptr);
    } else {
      Remember(requestId, request);
    }
  }
}

// The request stage: only document requests pause here. The top-level request of a Navigate2 gets
// its header block and POST body; every other one goes on unchanged.
void HandleRequestStage(WebBrowserControl* control, PageSession& page, const json& p) {
  const std::string requestId = p.value("requestId", std::string());
  const bool topDocument = p.value("resourceType", std::string()) == "Document" &&
                           p.value("frameId", std::string()) == page.MainFrameId() && !p.contains("redirectedRequestId");
  if (topDocument && control->NavigationsHeld()) {
    // A stopped page stays as it is: the navigation is aborted, as a stop aborts one.
    page.CallAsync("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}, kPageCallTimeout,
                   nullptr);
    return;
  }
  TopRequestOverride change;
  if (p.value("resourceType", std::string()) == "Document" && p.value("frameId", std::string()) == page.MainFrameId() &&
      !p.contains("redirectedRequestId") && control->TakeTopRequestOverride(change) &&
      (!change.headers.empty() || !change.postBody.empty() || change.noCache)) {
    json headers = json::array();
    auto add = [&](const std::string& name, const std::string& value) {
      for (json& h : headers) {
        std::string n = h["name"];
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
          h["value"] = value;
          return;
        }
      }
      headers.push_back({{"name", name}, {"value", value}});
    };
    const json original = p["request"].value("headers", json::object());
    for (auto& [name, value] : original.items())
      add(name, value.is_string() ? value.get<std::string>() : value.dump());
    for (auto& [name, value] : change.headers) add(name, value);
    if (change.noCache) {
      add("Cache-Control", "no-cache");
      add("Pragma", "no-cache");
    }
    json params = {{"requestId", requestId}, {"headers", headers}};
    if (!change.postBody.empty()) {
      params["method"] = "POST";
      params["postData"] = CdpEncodeBase64(change.postBody.data(), change.postBody.size());
    }
    page.CallAsync("Fetch.continueRequest", params, kPageCallTimeout, nullptr);
    return;
  }
  page.CallAsync("Fetch.continueRequest", {{"requestId", requestId}}, kPageCallTimeout, nullptr);
}

}  // namespace

void Urlmon_RegisterHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    static HttpHandlerFactory factory;
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_HttpProtocol, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    CoRegisterClassObject(CLSID_HttpSProtocol, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  });
}

DWORD Urlmon_CertificateProblem(const std::string& errorType) {
  if (errorType == "ERR_CERT_DATE_INVALID") return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
  if (errorType == "ERR_CERT_COMMON_NAME_INVALID") return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  return ERROR_INTERNET_INVALID_CA;  // the authority, and every other reason to distrust the certificate
}

void Urlmon_OnFetchEvent(WebBrowserControl* control, const std::shared_ptr<PageSession>& page,
                         const std::string& method, json&& params) {
  if (method == "Security.certificateError") {
    // The container's answer decides; without one the load is refused, as the browser would.
    ComPtr<WebBrowserControl> hold(control);
    const int eventId = params.value("eventId", 0);
    const DWORD problem = Urlmon_CertificateProblem(params.value("errorType", std::string()));
    Urlmon_PostWork([hold, page, eventId, problem] {
      ComPtr<IHttpSecurity> security;
      bool go = false;
      if (SUCCEEDED(hold->SiteService(IID_IHttpSecurity, security.PutVoid())) && security)
        go = security->OnSecurityProblem(problem) == S_OK;
      if (!go) page->Inject({"Velloc.certificateRefused", {{"problem", problem}}});
      page->CallAsync("Security.handleCertificateError", {{"eventId", eventId}, {"action", go ? "continue" : "cancel"}},
                      kPageCallTimeout, nullptr);
    });
    return;
  }
  const bool responseStage = params.contains("responseStatusCode") || params.contains("responseErrorReason");
  if (method == "Fetch.requestPaused" && !responseStage) {
    HandleRequestStage(control, *page, params);
    return;
  }
  if (method != "Fetch.requestPaused" && method != "Fetch.authRequired") return;
  Urlmon_RegisterHandlers();
  // The reader thread never waits for the engine: the protocol objects run on a download thread.
  ComPtr<WebBrowserControl> hold(control);
  PausedEvent event;
  event.method = method;
  event.params = std::move(params);
  Urlmon_PostWork([hold, page, event = std::move(event)]() mutable { HandlePaused(hold, page, std::move(event)); });
}

}  // namespace velloc

namespace {
// The handler classes exist from library start: protocol factories look them up when they are made.
const bool handlersRegistered = (velloc::Urlmon_RegisterHandlers(), true);
}  // namespace
