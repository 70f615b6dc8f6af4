// Request interception: the browser pauses every document request before it is sent (so the
// control can add Navigate2's header block and POST body to the top-level one) and, while a factory is
// registered for http/https, every response and every credential question. Paused responses are
// handed to the download threads, where each request gets one protocol object from the registered
// factory, started with the platform's sink for that request; each response goes to it with Continue
// and its verdict decides how the browser goes on (urlmon_handler.h). Credential questions are put to
// the request's services, and certificate errors to the control's container.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "response_heads.h"
#include "tarn-core.h"
#include "urlmon.h"
#include "urlmon_handler.h"
#include "urlmon_internal.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// How long a paused document waits for the browser's report of its head, which a response from the
// browser's cache never gets.
constexpr std::chrono::milliseconds kDocumentHeadWait{200};

// A wrong answer makes the server ask again; three tries are enough.
constexpr int kMaxCredentialTries = 3;

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header of a paused response ([{"name", "value"}...]), any letter case; "" when missing.
std::string ResponseHeader(const json& headers, const std::string& name) {
  for (const json& h : headers)
    if (SameName(h.value("name", std::string()), name)) return h.value("value", std::string());
  return "";
}

// The request's headers ({"Name": "value"...}) as name and value pairs.
std::vector<std::pair<std::string, std::string>> RequestHeaders(const json& request) {
  std::vector<std::pair<std::string, std::string>> list;
  const json headers = request.value("headers", json::object());
  for (auto& [name, value] : headers.items())
    list.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  return list;
}

std::string RequestHeaderBlock(const json& request) {
  std::string block;
  for (const auto& [name, value] : RequestHeaders(request)) block += name + ": " + value + "\r\n";
  return block;
}

// ---- The platform's sink, bind information and negotiation for one request ---------------------
// Made with everything it answers: the request as the browser first paused it, the control's window
// and the control, whose container answers for credentials and certificate problems. Its sink
// methods take the handler's reports without a word: the browser loads the response itself, and
// the handler's verdict comes back from Continue.
class PlatformSink final : public IInternetProtocolSink,
                           public IServiceProvider,
                           public IInternetBindInfo,
                           public IHttpNegotiate2,
                           public IWindowForBindingUI {
 public:
  PlatformSink(ComPtr<WebBrowserControl> control, const json& request)
      : control_(std::move(control)),
        window_(control_ ? control_->ControlWindow() : nullptr),
        url_(request.value("url", std::string())),
        post_(request.value("method", std::string("GET")) == "POST"),
        headerBlock_(RequestHeaderBlock(request)) {
    for (const auto& [name, value] : RequestHeaders(request))
      if (userAgent_.empty() && SameName(name, "user-agent")) userAgent_ = value;
  }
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
  // IInternetProtocolSink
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
    info->dwBindVerb = post_ ? BINDVERB_POST : BINDVERB_GET;
    return S_OK;
  }
  HRESULT GetBindString(ULONG kind, LPOLESTR* strings, ULONG count, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!strings || count == 0) return E_INVALIDARG;
    const std::string* text = kind == BINDSTRING_URL          ? &url_
                              : kind == BINDSTRING_USER_AGENT ? &userAgent_
                              : kind == BINDSTRING_HEADERS    ? &headerBlock_
                                                              : nullptr;
    if (!text) return E_NOTIMPL;
    const std::u16string wide = Utf8ToUtf16(*text);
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
    *window = window_;
    return *window ? S_OK : S_FALSE;
  }

 private:
  ~PlatformSink() = default;
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  const ComPtr<WebBrowserControl> control_;
  const HWND window_;
  const std::string url_;
  const bool post_;
  const std::string headerBlock_;
  std::string userAgent_;
};

// ---- Requests in flight ------------------------------------------------------------------------
struct Intercepted {
  ComPtr<PlatformSink> sink;
  ComPtr<IInternetProtocol> protocol;  // the registered factory's; null when none is registered
  int credentialTries = 0;
};

// Requests that only ever asked for credentials (no factory registered, so no response of theirs
// pauses) are forgotten in bulk past this many.
constexpr size_t kMaxRequestsKept = 1000;

std::mutex requestsMutex;
std::map<std::string, std::shared_ptr<Intercepted>> requests;  // browser request id -> request

std::shared_ptr<Intercepted> Find(const std::string& id) {
  std::lock_guard<std::mutex> hold(requestsMutex);
  auto it = requests.find(id);
  return it == requests.end() ? nullptr : it->second;
}

void Remember(const std::string& id, std::shared_ptr<Intercepted> request) {
  std::lock_guard<std::mutex> hold(requestsMutex);
  if (!request) {
    requests.erase(id);
    return;
  }
  if (requests.size() > kMaxRequestsKept) {
    for (auto it = requests.begin(); it != requests.end();)
      it = it->second->protocol ? std::next(it) : requests.erase(it);
  }
  requests[id] = std::move(request);
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  return colon == std::string::npos ? "" : url.substr(0, colon);
}

// The request of a paused event: the one already known (or the one it was redirected from), else a
// new one, started on a protocol object of the registered factory when there is one.
std::shared_ptr<Intercepted> RequestOf(const ComPtr<WebBrowserControl>& control, const json& p) {
  const std::string requestId = p.value("requestId", std::string());
  std::shared_ptr<Intercepted> request = Find(requestId);
  if (!request && p.contains("redirectedRequestId")) {
    request = Find(p.value("redirectedRequestId", std::string()));
    if (request) Remember(p.value("redirectedRequestId", std::string()), nullptr);
  }
  if (request) return request;
  request = std::make_shared<Intercepted>();
  request->sink = ComPtr<PlatformSink>::Adopt(new PlatformSink(control, p["request"]));
  const std::string url = p["request"].value("url", std::string());
  ComPtr<IClassFactory> factory = Urlmon_FactoryFor(SchemeOf(url));
  if (!factory) return request;
  if (FAILED(factory->CreateInstance(nullptr, IID_IInternetProtocol, request->protocol.PutVoid())) ||
      !request->protocol) {
    DEBUG_LOG("Error: The protocol factory made no object for [%s]\n", url.c_str());
    request->protocol.Reset();
    return request;
  }
  const HRESULT hr =
      request->protocol->Start(Utf8ToUtf16(url).c_str(), static_cast<IInternetProtocolSink*>(request->sink.Get()),
                               static_cast<IInternetBindInfo*>(request->sink.Get()), PI_FORCE_ASYNC, 0);
  if (FAILED(hr) && hr != E_PENDING)
    DEBUG_LOG("Protocol object refused the request [%s] [%08X]\n", url.c_str(), static_cast<unsigned>(hr));
  return request;
}

// The request's services: the protocol object's, which stand in front of the platform's, else the
// platform's sink's (the control's container).
ComPtr<IServiceProvider> ServicesOf(const Intercepted& request) {
  ComPtr<IServiceProvider> services;
  if (request.protocol && SUCCEEDED(request.protocol->QueryInterface(IID_IServiceProvider, services.PutVoid())) &&
      services)
    return services;
  services.Reset();
  request.sink->QueryInterface(IID_IServiceProvider, services.PutVoid());
  return services;
}

// The answer to one credential question of the request: the name and password its services give, or
// none (cancel) when they give no name or the request has asked often enough.
std::optional<std::pair<std::string, std::string>> AskCredentials(Intercepted& request) {
  if (++request.credentialTries > kMaxCredentialTries) return std::nullopt;
  ComPtr<IServiceProvider> services = ServicesOf(request);
  ComPtr<IAuthenticate> authenticate;
  if (!services || FAILED(services->QueryService(IID_IAuthenticate, IID_IAuthenticate, authenticate.PutVoid())) ||
      !authenticate)
    return std::nullopt;
  HWND window = nullptr;
  LPOLESTR user = nullptr, password = nullptr;
  std::optional<std::pair<std::string, std::string>> answer;
  if (authenticate->Authenticate(&window, &user, &password) == S_OK && user && *user)
    answer.emplace(Utf16ToUtf8(std::u16string(user)), password ? Utf16ToUtf8(std::u16string(password)) : "");
  CoTaskMemFree(user);
  CoTaskMemFree(password);
  return answer;
}

void OnCredentialQuestion(const ComPtr<WebBrowserControl>& control, PageSession& page, const json& p) {
  const std::string requestId = p.value("requestId", std::string());
  std::shared_ptr<Intercepted> request = RequestOf(control, p);
  const auto credentials = AskCredentials(*request);
  json response = {{"response", "CancelAuth"}};
  if (credentials) {
    response = {
        {"response", "ProvideCredentials"}, {"username", credentials->first}, {"password", credentials->second}};
  } else if (p.value("resourceType", std::string()) == "Document") {
    page.Notify({PageNotice::Kind::CredentialsRefused, ""});
  }
  page.CallAsync("Fetch.continueWithAuth", {{"requestId", requestId}, {"authChallengeResponse", response}},
                 kPageCallTimeout, nullptr);
  Remember(requestId, request);
}

PausedResponse ResponseOf(const json& p, std::string headerBlock) {
  PausedResponse response;
  const json& request = p["request"];
  response.url = request.value("url", std::string());
  response.requestHeaderBlock = RequestHeaderBlock(request);
  response.errorReason = p.value("responseErrorReason", std::string());
  response.status = p.value("responseStatusCode", 0);
  response.headerBlock = std::move(headerBlock);
  const json headers = p.value("responseHeaders", json::array());
  response.contentType = ResponseHeader(headers, "content-type");
  response.contentLength = ResponseHeader(headers, "content-length");
  response.location = ResponseHeader(headers, "location");
  return response;
}

// Runs a paused response through the request's protocol object and sends the verdict.
void OnPausedResponse(const ComPtr<WebBrowserControl>& control, const std::shared_ptr<PageSession>& page,
                      const json& p) {
  const std::string requestId = p.value("requestId", std::string());
  const bool failed = p.contains("responseErrorReason");
  std::string headerBlock;
  if (!failed) {
    // The browser's own report of the head usually comes first; a document, whose head the engine
    // keeps, waits a little for one that is late.
    const std::string networkId = p.value("networkId", std::string());
    const auto wait = p.value("resourceType", std::string()) == "Document" ? kDocumentHeadWait
                                                                           : std::chrono::milliseconds(0);
    std::optional<json> report;
    if (!networkId.empty()) report = page->Heads().Take(networkId, p.value("responseStatusCode", 0), wait);
    headerBlock = ResponseHeaderBlock(p, report ? &*report : nullptr);
  }
  std::shared_ptr<Intercepted> request = RequestOf(control, p);
  HRESULT verdict = kResponseGoesOn;
  if (request->protocol) {
    const PausedResponse response = ResponseOf(p, std::move(headerBlock));
    PROTOCOLDATA data = Urlmon_ResponseData(response);
    const HRESULT hr = request->protocol->Continue(&data);
    if (hr == kResponseRedirected || hr == kResponseRefused) {
      verdict = hr;
    } else if (FAILED(hr)) {
      DEBUG_LOG("Protocol object refused the request [%s] [%08X]\n", response.url.c_str(), static_cast<unsigned>(hr));
    }
  }

  if (verdict == kResponseRefused) {
    page->CallAsync("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}},
                    kPageCallTimeout, nullptr);
  } else if (failed) {
    std::weak_ptr<PageSession> weak = page;
    page->CallAsync("Fetch.continueRequest", {{"requestId", requestId}}, kPageCallTimeout,
                    [weak, requestId](json&&, const CdpError* error) {
                      auto page = weak.lock();
                      if (error && page)
                        page->CallAsync("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Failed"}},
                                        kPageCallTimeout, nullptr);
                    });
  } else {
    page->CallAsync("Fetch.continueResponse", {{"requestId", requestId}}, kPageCallTimeout, nullptr);
  }
  if (verdict == kResponseRedirected) {
    Remember(requestId, request);
  } else {
    if (request->protocol) request->protocol->Terminate(0);
    Remember(requestId, nullptr);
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
      if (!go) page->Notify({PageNotice::Kind::CertificateRefused, ""});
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
  const bool credentials = method == "Fetch.authRequired";
  Urlmon_PostWork([hold, page, credentials, p = std::move(params)] {
    if (credentials) {
      OnCredentialQuestion(hold, *page, p);
    } else {
      OnPausedResponse(hold, page, p);
    }
  });
}

}  // namespace velloc
