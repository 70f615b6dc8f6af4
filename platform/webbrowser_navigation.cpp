// The rendering control's navigation: Navigate2 (the container may cancel it; its header block and
// POST body go with the top-level request), refresh, stop and quit, and the state of the top
// document.
#include "mshtml_objects.h"
#include "tarn-core.h"
#include "webbrowser.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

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

// ---- Navigation --------------------------------------------------------------------------------
HRESULT WebBrowserControl::Navigate(BSTR url, VARIANT* flags, VARIANT* target, VARIANT* postData, VARIANT* headers) {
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
  // here. A refused URL comes back as a notice.
  std::weak_ptr<PageSession> weak = page_;
  page_->SetNavigationPending(true);
  page_->CallAsync("Page.navigate", {{"url", url}}, kPageCallTimeout,
                   [weak, url](json&& result, const CdpError* error) {
                     auto page = weak.lock();
                     if (!page) return;
                     // Our own deadline is no answer from the browser: the navigation may still be waiting.
                     if (!error || error->Kind() != CdpErrorKind::Timeout) page->SetNavigationPending(false);
                     if ((error && error->Kind() == CdpErrorKind::Protocol) ||
                         (!error && result.contains("errorText") && result.value("isDownload", false) == false &&
                          result.value("errorText", std::string()) == "net::ERR_INVALID_URL"))
                       page->Notify({PageNotice::Kind::UrlRefused, url});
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
  page_->Close();  // and the windows it opened
  readyState_ = READYSTATE_UNINITIALIZED;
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

}  // namespace velloc
