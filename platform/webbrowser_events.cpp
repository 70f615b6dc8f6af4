// The rendering control's events: the page's DevTools events, taken on the control's thread, become
// DWebBrowserEvents2 calls (and window events) in the order a container expects: BeforeNavigate2 per
// document request, NavigateComplete2 per committed document, DocumentComplete per frame and then the
// top one with ready state 4, NavigateError for HTTP errors and failed loads, and the title, status,
// progress, new window, download and script error notices.
#include <algorithm>

#include "mshtml_objects.h"
#include "tarn-core.h"
#include "webbrowser.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

// ---- Event points --------------------------------------------------------------------------------
HRESULT WebBrowserControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
  *point = browserEvents_;
  browserEvents_->AddRef();
  return S_OK;
}

ComPtr<IHTMLEventObj> WebBrowserControl::CurrentEvent(const std::string&) { return currentEvent_; }

ConnectionPoint* WebBrowserControl::WindowEventPoint(const std::string& frameId) {
  return page_ && frameId == page_->MainFrameId() ? windowEvents_ : nullptr;
}

ConnectionPoint* WebBrowserControl::DocumentEventPoint(const std::string& frameId) {
  return page_ && frameId == page_->MainFrameId() ? documentEvents_ : nullptr;
}

HRESULT WebBrowserControl::FireEvent(DISPID id, DispatchArgs& args) {
  if (closed_) return S_OK;
  ComPtr<WebBrowserControl> hold(this);  // a sink may close us
  return browserEvents_->Fire(id, args.Params());
}

void WebBrowserControl::FireStatus(const std::u16string& text) {
  if (text == lastStatus_) return;
  lastStatus_ = text;
  DispatchArgs args;
  args.Bstr(text);
  FireEvent(DISPID_STATUSTEXTCHANGE, args);
}

void WebBrowserControl::FireProgress() {
  DispatchArgs args;
  args.I4(progressDone_).I4(progressSeen_);
  FireEvent(DISPID_PROGRESSCHANGE, args);
}

void WebBrowserControl::FireNavigateError(const std::string& frameId, const std::string& url, LONG code) {
  ComPtr<IDispatch> browser = BrowserOfFrame(frameId);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  DispatchArgs args;
  args.Dispatch(browser.Get()).BstrRef(Utf8ToUtf16(url));
  if (page_ && frameId == page_->MainFrameId())
    args.EmptyRef();
  else
    args.BstrRef(Utf8ToUtf16(FrameName(frameId)));
  args.I4Ref(code).BoolRef(&cancel);
  FireEvent(DISPID_NAVIGATEERROR, args);
}

void WebBrowserControl::OnWake() {
  if (!page_ || closed_) return;
  ComPtr<WebBrowserControl> hold(this);
  std::deque<PageQueued> events = page_->TakeEvents();
  for (auto& queued : events) {
    if (closed_) break;
    if (auto* event = std::get_if<PageEvent>(&queued)) {
      ProcessEvent(event->method, event->params);
    } else {
      ProcessNotice(std::get<PageNotice>(queued));
    }
  }
}

void WebBrowserControl::OnTimer() {
  if (closed_) return;
  CheckAlive();
  ReportAbortedTopLoad();
  // A dialog of our own that nobody answered goes away with its default answer, so the page moves on.
  if (dialogWindow_ && GetTickCount() - dialogOpenedAt_ > 5000) {
    DEBUG_LOG("Dialog not answered in time: answering it with its default\n");
    AnswerDialog(dialogSerial_, dialogType_ == "alert" || dialogType_ == "beforeunload", dialogDefault_);
    CloseDialogWindow();
  }
}

void WebBrowserControl::CheckAlive() {
  if (!page_ || lostReported_ || page_->IsAlive()) return;
  if (readyState_ == READYSTATE_UNINITIALIZED) return;  // closed on purpose
  lostReported_ = true;
  const std::string reason = page_->LostReason();
  DEBUG_LOG("Error: Browser failed: %s\n", reason.c_str());
  FireStatus(u"Browser failed: " + Utf8ToUtf16(reason));
  // Said whether or not the page had completed: the job cannot go on either way.
  const bool crashed = reason.find("renderer crashed") != std::string::npos;
  const HRESULT code = page_->EndedForMemory(nullptr) ? VELLOC_E_PAGE_MEMORY
                       : crashed                      ? VELLOC_E_RENDERER_CRASHED
                       : page_->OnRemoteBrowser()     ? VELLOC_E_REMOTE_BROWSER_LOST
                                                      : VELLOC_E_BROWSER_LOST;
  FireNavigateError(page_->MainFrameId(), topUrl_, code);
}

// The wait lets a navigation that superseded the aborted one announce itself first.
constexpr DWORD kAbortSettleMs = 400;

void WebBrowserControl::ReportAbortedTopLoad() {
  if (abortedTopUrl_.empty() || GetTickCount() - abortedTopAt_ < kAbortSettleMs) return;
  const std::string url = std::move(abortedTopUrl_);
  abortedTopUrl_.clear();
  if (topComplete_) return;
  const bool web = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
  FireNavigateError(page_->MainFrameId(), url, web ? INET_E_DATA_NOT_AVAILABLE : INET_E_UNKNOWN_PROTOCOL);
}

void WebBrowserControl::ProcessEvent(const std::string& method, json& params) {
  const std::string& main = page_->MainFrameId();
  if (method == "Network.requestWillBeSent") {
    const std::string requestId = params.value("requestId", std::string());
    const bool redirect = params.contains("redirectResponse");
    auto& request = requests_[requestId];
    if (!redirect) progressSeen_++;
    request.frameId = params.value("frameId", std::string());
    request.url = params["request"].value("url", std::string());
    request.type = params.value("type", std::string());
    request.done = false;
    if (request.type == "Document" && !redirect) OnDocumentRequest(params);
    if (!redirect) FireProgress();
  } else if (method == "Network.responseReceived") {
    OnResponse(params);
  } else if (method == "Network.loadingFinished") {
    OnLoadingDone(params, false);
  } else if (method == "Network.loadingFailed") {
    OnLoadingDone(params, true);
  } else if (method == "Page.frameAttached") {
    auto& frame = frames_[params.value("frameId", std::string())];
    frame.parentId = params.value("parentFrameId", std::string());
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(params["frame"]);
  } else if (method == "Page.frameDetached") {
    auto it = frames_.find(params.value("frameId", std::string()));
    if (it != frames_.end() && params.value("reason", std::string()) != "swap") {
      if (it->second.browser) it->second.browser->Detach();
      frames_.erase(it);
    }
  } else if (method == "Page.domContentEventFired") {
    if (readyState_ < READYSTATE_INTERACTIVE) readyState_ = READYSTATE_INTERACTIVE;
    RequestTitle();
  } else if (method == "Page.lifecycleEvent") {
    const std::string frameId = params.value("frameId", std::string());
    if (params.value("name", std::string()) == "load" && frameId != main) {
      auto& frame = frames_[frameId];
      frame.state = READYSTATE_COMPLETE;
      ComPtr<IDispatch> browser = BrowserOfFrame(frameId);
      DispatchArgs args;
      args.Dispatch(browser.Get()).BstrRef(Utf8ToUtf16(frame.url));
      FireEvent(DISPID_DOCUMENTCOMPLETE, args);
    }
  } else if (method == "Page.loadEventFired") {
    OnTopLoaded();
  } else if (method == "Page.javascriptDialogOpening") {
    HandleDialog(false);
  } else if (method == "Runtime.exceptionThrown") {
    OnScriptException(params);
  } else if (method == "Page.windowOpen") {
    OnWindowOpen(params);
  } else if (method == "Browser.downloadWillBegin") {
    OnDownload(params);
  } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
    CheckAlive();
  }
}

void WebBrowserControl::ProcessNotice(const PageNotice& notice) {
  switch (notice.kind) {
    case PageNotice::Kind::Title: {
      std::u16string title = Utf8ToUtf16(notice.text);
      if (title.empty()) title = Utf8ToUtf16(topUrl_);
      if (title == title_) return;
      title_ = title;
      DispatchArgs args;
      args.Bstr(title_);
      FireEvent(DISPID_TITLECHANGE, args);
      return;
    }
    case PageNotice::Kind::CredentialsRefused:
      refusedAuth_ = true;
      return;
    case PageNotice::Kind::CertificateRefused:
      refusedCertificate_ = true;
      return;
    case PageNotice::Kind::UrlRefused:
      FireNavigateError(page_->MainFrameId(), notice.text, INET_E_INVALID_URL);
      return;
  }
}

void WebBrowserControl::OnDocumentRequest(const json& params) {
  const std::string frameId = params.value("frameId", std::string());
  const std::string url = params["request"].value("url", std::string());
  const bool top = frameId == page_->MainFrameId();
  if (top && navigationsHeld_ && !skipTopBeforeNavigate_) {
    DEBUG_LOG("Navigation of the stopped page cancelled [%s]\n", url.c_str());
    page_->Send("Page.stopLoading", json::object());
    return;
  }
  if (top) {
    abortedTopUrl_.clear();
    if (skipTopBeforeNavigate_) {
      // Navigate2 has already announced this one.
      skipTopBeforeNavigate_ = false;
      return;
    }
    topUrl_ = url;
    topComplete_ = false;
    readyState_ = READYSTATE_LOADING;
  } else {
    frames_[frameId].state = READYSTATE_LOADING;
  }
  ComPtr<IDispatch> browser = BrowserOfFrame(frameId);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  DispatchArgs args;
  VARIANT empty;
  VariantInit(&empty);
  args.Dispatch(browser.Get()).BstrRef(Utf8ToUtf16(url)).I4Ref(0);
  if (top)
    args.EmptyRef();
  else
    args.BstrRef(Utf8ToUtf16(FrameName(frameId)));
  args.VariantRef(empty).BstrRef(u"").BoolRef(&cancel);
  FireEvent(DISPID_BEFORENAVIGATE2, args);
  // A cancelled top-level navigation stops; the browser has no way to refuse a frame's own load here.
  if (cancel != VARIANT_FALSE && top && page_) page_->Send("Page.stopLoading", json::object());
}

void WebBrowserControl::OnResponse(const json& params) {
  if (params.value("type", std::string()) != "Document") return;
  const std::string requestId = params.value("requestId", std::string());
  auto it = requests_.find(requestId);
  const std::string frameId = it != requests_.end() ? it->second.frameId : params.value("frameId", std::string());
  const json& response = params["response"];
  const int status = response.value("status", 0);
  refusedAuth_ = false;  // the server's answer arrived: it speaks for itself
  if (status >= 400) FireNavigateError(frameId, response.value("url", std::string()), status);
}

void WebBrowserControl::OnLoadingDone(const json& params, bool failed) {
  auto it = requests_.find(params.value("requestId", std::string()));
  if (it == requests_.end() || it->second.done) return;
  it->second.done = true;
  progressDone_ = std::min(progressDone_ + 1, progressSeen_);
  if (failed && it->second.type == "Document") {
    const std::string errorText = params.value("errorText", std::string());
    HRESULT code = WebBrowser_NetErrorCode(errorText.c_str());
    // A load whose certificate the container refused ends as aborted in the browser.
    if (code == 0 && refusedCertificate_ && errorText == "net::ERR_ABORTED") {
      refusedCertificate_ = false;
      code = INET_E_INVALID_CERTIFICATE;
    }
    // So does one whose server kept asking for credentials: the answer was the server's 401.
    if (refusedAuth_) {
      refusedAuth_ = false;
      code = 401;
    }
    DEBUG_LOG("Document load failed [%s]: %s\n", it->second.url.c_str(), errorText.c_str());
    if (code != 0) FireNavigateError(it->second.frameId, it->second.url, code);
    if (code == 0 && it->second.frameId == page_->MainFrameId() && it->second.url == topUrl_ && !topComplete_ &&
        !navigationsHeld_) {
      abortedTopUrl_ = it->second.url;
      abortedTopAt_ = GetTickCount();
    }
  }
  FireProgress();
}

void WebBrowserControl::OnFrameNavigated(const json& frame) {
  const std::string frameId = frame.value("id", std::string());
  // An error page keeps the address that failed.
  std::string url = frame.value("unreachableUrl", std::string());
  if (url.empty()) url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
  auto& info = frames_[frameId];
  info.parentId = frame.value("parentId", std::string());
  info.name = frame.value("name", std::string());
  info.url = url;
  const bool top = frameId == page_->MainFrameId();
  if (top) {
    abortedTopUrl_.clear();
    topUrl_ = url;
    readyState_ = READYSTATE_INTERACTIVE;
    // From the first document on, the page keeps the view it was laid out in (see SetObjectRects).
    layoutHeld_ = true;
    topCommitted_ = true;
    topIsFrameSet_ = -1;
    // The window and document event connections belong to the document that went away.
    windowEvents_->Clear();
    documentEvents_->Clear();
    currentEvent_.Reset();
  } else {
    info.state = READYSTATE_INTERACTIVE;
  }
  ComPtr<IDispatch> browser = BrowserOfFrame(frameId);
  DispatchArgs args;
  args.Dispatch(browser.Get()).BstrRef(Utf8ToUtf16(url));
  FireEvent(DISPID_NAVIGATECOMPLETE2, args);
}

void WebBrowserControl::OnTopLoaded() {
  const std::string& main = page_->MainFrameId();
  readyState_ = READYSTATE_COMPLETE;
  frames_[main].state = READYSTATE_COMPLETE;
  RequestTitle();
  {
    VARIANT result;
    VariantInit(&result);
    DispatchArgs args;
    windowEvents_->Fire(DISPID_HTMLWINDOWEVENTS2_ONLOAD, args.Params(), &result);
    VariantClear(&result);
  }
  if (closed_) return;
  topComplete_ = true;
  DispatchArgs args;
  args.Dispatch(TopDispatch()).BstrRef(Utf8ToUtf16(topUrl_));
  FireEvent(DISPID_DOCUMENTCOMPLETE, args);
  if (closed_) return;
  progressDone_ = progressSeen_;
  FireProgress();
  FireStatus(u"Done");
}

void WebBrowserControl::RequestTitle() {
  std::weak_ptr<PageSession> weak = page_;
  json params = {{"expression", "document.title"}, {"returnByValue", true}};
  const int context = page_->ContextOf(page_->MainFrameId());
  if (context) params["contextId"] = context;
  page_->CallAsync("Runtime.evaluate", params, kPageQuickTimeout, [weak](json&& result, const CdpError* error) {
    auto page = weak.lock();
    if (!page || error) return;
    const json& value = result["result"];
    if (value.value("type", std::string()) != "string") return;
    page->Notify({PageNotice::Kind::Title, value.value("value", std::string())});
  });
}

void WebBrowserControl::OnScriptException(const json& params) {
  const json& details = params["exceptionDetails"];
  std::string message = details.value("text", std::string());
  if (details.contains("exception")) {
    std::string description = details["exception"].value("description", std::string());
    if (!description.empty()) message = description.substr(0, description.find('\n'));
  }
  const LONG line = details.value("lineNumber", 0) + 1;
  const LONG column = details.value("columnNumber", 0) + 1;
  const std::string url = details.value("url", topUrl_);
  currentEvent_ = CreateScriptErrorEvent(line, column, 0, message, url);
  // The page's window may handle it (onerror answers true); otherwise the container decides
  // whether scripts keep running.
  bool handled = false;
  {
    VARIANT result;
    VariantInit(&result);
    DispatchArgs args;
    args.Bstr(Utf8ToUtf16(message)).Bstr(Utf8ToUtf16(url)).I4(line);
    windowEvents_->Fire(DISPID_HTMLWINDOWEVENTS2_ONERROR, args.Params(), &result);
    handled = result.vt == VT_BOOL && result.boolVal != VARIANT_FALSE;
    VariantClear(&result);
  }
  if (!handled && !closed_) {
    ComPtr<IOleCommandTarget> target;
    if (SUCCEEDED(SiteService(IID_IOleCommandTarget, target.PutVoid())) && target) {
      ComPtr<IDispatch> document;
      if (page_ && SUCCEEDED(CreateHtmlDocument(this, page_->MainFrameId(), document.Put())) && document) {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = VT_UNKNOWN;
        in.punkVal = document.Get();
        document->AddRef();
        HRESULT hr = target->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, OLECMDEXECOPT_DODEFAULT, &in, &out);
        if (SUCCEEDED(hr) && out.vt == VT_BOOL && out.boolVal == VARIANT_FALSE && page_) {
          DEBUG_LOG("Scripts stopped on the page after a script error\n");
          scriptsStoppedByHost_ = true;
          page_->Send("Emulation.setScriptExecutionDisabled", {{"value", true}});
        }
        VariantClear(&in);
        VariantClear(&out);
      }
    }
  }
  currentEvent_.Reset();
}

void WebBrowserControl::OnWindowOpen(const json& params) {
  const std::string url = params.value("url", std::string());
  VARIANT_BOOL cancel = VARIANT_FALSE;
  IDispatch* newBrowser = nullptr;
  DWORD flags = NWMF_FIRST;
  if (params.value("userGesture", false)) flags |= NWMF_USERINITED;
  DispatchArgs args;
  args.DispatchRef(&newBrowser).BoolRef(&cancel).UI4(flags).Bstr(Utf8ToUtf16(topUrl_)).Bstr(Utf8ToUtf16(url));
  FireEvent(DISPID_NEWWINDOW3, args);
  if (newBrowser) newBrowser->Release();  // we open no window of the container's
  if (cancel != VARIANT_FALSE) {
    DEBUG_LOG("New window refused by the container [%s]\n", url.c_str());
    ClosePopups();
  }
}

void WebBrowserControl::ClosePopups() {
  if (!page_) return;
  auto connection = page_->Connection();
  const std::string opener = page_->Target().targetId;
  if (!connection || !connection->IsConnected()) return;
  // The new target may appear a moment after the page asked for it: look a few times.
  Urlmon_PostWork([connection, opener] {
    for (int attempt = 0; attempt < 10; attempt++) {
      // Done once one is closed, or once the browser cannot be asked.
      if (CdpCloseOpenedWindows(*connection, opener, CdpDeadlineIn(kPageQuickTimeout)) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void WebBrowserControl::OnDownload(const json& params) {
  // Downloads are refused by the browser; the container hears of each and may cancel it.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // The download event tells the container what happened to an aborted load.
  abortedTopUrl_.clear();
  DEBUG_LOG("File download refused [%s]\n", params.value("url", std::string()).c_str());
  DispatchArgs args;
  args.Bool(false).BoolRef(&cancel);
  FireEvent(DISPID_FILEDOWNLOAD, args);
}

}  // namespace velloc
