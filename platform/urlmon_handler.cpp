// The real http/https handler: its verdict on each paused response, reached through the reports it
// makes to the sink it was started with (negotiation from the sink's services, then a redirect, or the
// MIME type, the data and the result).
#include "urlmon_handler.h"

#include <cstring>
#include <mutex>

#include "com_objects.h"

namespace velloc {

namespace {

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

// "text/html; charset=utf-8" -> "text/html"; none at all is a stream of bytes.
std::string MimeType(const std::string& contentType) {
  // Only trailing spaces are trimmed, so "text/html ; charset=x" gives "text/html".
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type.empty() ? "application/octet-stream" : type;
}

// Null when the sink has no service provider or the provider has no IHttpNegotiate; Answer then
// skips both negotiation calls but still makes its sink reports.
ComPtr<IHttpNegotiate> NegotiateOf(IInternetProtocolSink* sink) {
  ComPtr<IServiceProvider> provider;
  ComPtr<IHttpNegotiate> negotiate;
  if (SUCCEEDED(sink->QueryInterface(IID_IServiceProvider, provider.PutVoid())) && provider)
    provider->QueryService(IID_IHttpNegotiate, IID_IHttpNegotiate, negotiate.PutVoid());
  return negotiate;
}

// One object serves one request across its redirects. status_ and rawHeaders_ keep the latest real
// response for QueryInfo. aborted_ is never cleared, so after an Abort this object refuses every
// later response.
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

  // Only the sink is kept; the URL, bind information and flags are ignored. A second Start
  // replaces the sink.
  HRESULT Start(LPCOLESTR, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
    if (!sink) return E_INVALIDARG;
    sink_ = sink;
    return S_OK;
  }
  HRESULT StartEx(IUri* uri, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                  HANDLE_PTR reserved) override {
    if (!uri) return E_INVALIDARG;
    // The URL argument is dropped here, as Start never reads it.
    return Start(nullptr, sink, bindInfo, flags, reserved);
  }
  HRESULT Continue(PROTOCOLDATA* data) override {
    if (!sink_) return E_UNEXPECTED;
    // The size check is the only sign that pData was built by Urlmon_ResponseData.
    if (!data || !data->pData || data->cbData != sizeof(PausedResponse)) return E_INVALIDARG;
    return Answer(*static_cast<const PausedResponse*>(data->pData));
  }
  // Nothing stops at once; Answer checks aborted_ after each report, and Verdict turns a later
  // go-on into a refusal.
  HRESULT Abort(HRESULT reason, DWORD) override {
    aborted_ = true;
    abortReason_ = reason;
    return S_OK;
  }
  HRESULT Terminate(DWORD) override {
    // After this, Continue answers E_UNEXPECTED.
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
    // The low 16 bits select the level; the high bits carry modifiers such as
    // HTTP_QUERY_FLAG_NUMBER.
    const DWORD level = option & 0xFFFF;
    if (level == HTTP_QUERY_STATUS_CODE && (option & HTTP_QUERY_FLAG_NUMBER)) {
      // A missing or short buffer gets the needed size back with E_OUTOFMEMORY, so callers can ask
      // twice.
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
    // The text case needs room for the terminator, but on success it reports the length without
    // it. Status 404 as text needs 4 bytes and reports 3.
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

  // The verdict on one response (see urlmon_handler.h), after reporting it to the sink.
  HRESULT Answer(const PausedResponse& response) {
    // Reports go in a fixed order: BeginningTransaction, then a failure result, or OnResponse
    // followed by either the redirect or the MIME type, data and result.
    ComPtr<IHttpNegotiate> negotiate = NegotiateOf(sink_.Get());
    const std::u16string requestHeaders = Utf8ToUtf16(response.requestHeaderBlock);
    if (negotiate) {
      LPOLESTR extra = nullptr;
      negotiate->BeginningTransaction(Utf8ToUtf16(response.url).c_str(), requestHeaders.c_str(), 0, &extra);
      CoTaskMemFree(extra);
    }
    // A failed load leaves status_ and rawHeaders_ as they were, so QueryInfo still answers for
    // the previous response.
    if (!response.errorReason.empty()) {
      // The browser reports the failure to the page itself.
      sink_->ReportResult(INET_E_DOWNLOAD_FAILURE, 0, Utf8ToUtf16(response.errorReason).c_str());
      return Verdict(kResponseGoesOn);
    }
    status_ = response.status;
    rawHeaders_ = response.headerBlock;
    if (negotiate) {
      LPOLESTR extra = nullptr;
      negotiate->OnResponse(static_cast<DWORD>(status_), Utf8ToUtf16(rawHeaders_).c_str(), requestHeaders.c_str(),
                            &extra);
      CoTaskMemFree(extra);
    }
    // A 3xx without a Location header falls through and is treated like a final response.
    if (status_ >= 300 && status_ < 400 && !response.location.empty()) {
      // Reported before the browser follows it; the same object sees the next response.
      const std::u16string target = Utf8ToUtf16(ResolveLocation(response.url, response.location));
      // The redirect goes on only if the sink accepts the report and no Abort arrived while it
      // ran, which covers an Abort made from inside ReportProgress.
      if (SUCCEEDED(sink_->ReportProgress(BINDSTATUS_REDIRECTING, target.c_str())) && !aborted_)
        return Verdict(kResponseRedirected);
      sink_->ReportResult(aborted_ ? abortReason_ : INET_E_REDIRECT_FAILED, 0, target.c_str());
      return kResponseRefused;
    }
    if (FAILED(
            sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, Utf8ToUtf16(MimeType(response.contentType)).c_str())) ||
        aborted_) {
      sink_->ReportResult(aborted_ ? abortReason_ : INET_E_CANNOT_LOAD_DATA, 0, nullptr);
      return kResponseRefused;
    }
    // A non-numeric Content-Length parses to 0. The size is given as both progress and maximum in
    // one notification, because the body itself never passes through here.
    const ULONG size = response.contentLength.empty()
                           ? 0
                           : static_cast<ULONG>(std::strtoul(response.contentLength.c_str(), nullptr, 10));
    sink_->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    sink_->ReportResult(S_OK, static_cast<DWORD>(status_), nullptr);
    return Verdict(kResponseGoesOn);
  }

  // A response that would go on is refused all the same once the object was aborted while it worked.
  HRESULT Verdict(HRESULT goOn) const { return aborted_ ? kResponseRefused : goOn; }

  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  ComPtr<IInternetProtocolSink> sink_;
  int status_ = 0;
  std::string rawHeaders_;
  bool aborted_ = false;
  HRESULT abortReason_ = S_OK;
};

class HttpHandlerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IClassFactory*>(this), riid, object, {&IID_IClassFactory});
  }
  // The factory is a static that is never deleted, so the counts are fixed values.
  ULONG AddRef() override { return 2; }  // process-wide
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // When QueryInterface fails, the Release leaves no reference to the new handler.
    auto* handler = new HttpHandler;
    HRESULT hr = handler->QueryInterface(riid, object);
    handler->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

PROTOCOLDATA Urlmon_ResponseData(const PausedResponse& response) {
  // The data points at the caller's object without copying it, so `response` must outlive the
  // Continue call. cbData carries the size that Continue checks.
  return PROTOCOLDATA{0, 0, const_cast<PausedResponse*>(&response), sizeof(PausedResponse)};
}

void Urlmon_RegisterHandlers() {
  static std::once_flag once;
  // Urlmon_OnFetchEvent calls this for every event; call_once makes the repeats do nothing. The
  // same factory serves both CLSIDs.
  std::call_once(once, [] {
    static HttpHandlerFactory factory;
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_HttpProtocol, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    CoRegisterClassObject(CLSID_HttpSProtocol, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  });
}

}  // namespace velloc

namespace {
// The handler classes exist from library start: protocol factories look them up when they are made.
const bool handlersRegistered = (velloc::Urlmon_RegisterHandlers(), true);
}  // namespace
