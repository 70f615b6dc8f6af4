// A small container for the rendering control in tests: a host window, a client site with ambients,
// message boxes, a command target and credentials, an event sink that records every browser event
// (and checks it arrives on the host's thread), and a message pump with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com_objects.h"
#include "control_host.h"
#include "mshtml.h"
#include "urlmon.h"
#include "webbrowser.h"
#include "window.h"

namespace velloc::test {

// One entry per Invoke call on the sink, filled from the fields of the event that apply.
struct RecordedEvent {
  DISPID id = 0;
  bool top = false;         // pDisp is the control itself
  // The pointer is not AddRef'd, so it may be compared but must not be called once the event has
  // passed.
  IDispatch* browser = nullptr;  // not counted; identity only
  std::string url;
  std::string text;         // title, status text, frame name
  LONG number = 0;          // status code, progress
  LONG readyState = -1;     // the top browser's ready state when the event arrived
};

// By-reference variants are followed first. Any value that is not a string, or a null pointer,
// gives an empty string.
inline std::string Narrow(const VARIANT* v) {
  v = VariantDeref(v);
  return v && v->vt == VT_BSTR ? BstrToUtf8(v->bstrVal) : std::string();
}

// The event sink: records, answers cancel questions, and optionally sweeps the thread's windows for
// the control's own dialog windows as a container does.
class EventRecorder final : public BrowserEventSink {
 public:
  std::vector<RecordedEvent> events;
  // Open sets this. Events before then have top false and readyState -1.
  IDispatch* topBrowser = nullptr;
  bool cancelNewWindow = true;
  bool cancelDownload = true;
  bool answerDialogs = true;
  std::string promptAnswer = "typed answer";
  // This is the id of the thread that built the recorder, which the harness builds on the thread
  // that hosts the control.
  std::thread::id thread = std::this_thread::get_id();
  std::atomic<int> wrongThread{0};

  // COM passes rgvarg in reverse order, so index 0 is the event's last parameter. For
  // BeforeNavigate2, the browser object at index 6 is its first parameter and the URL at index 5
  // is its second.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (std::this_thread::get_id() != thread) wrongThread++;
    // The sweep runs before recording, so dialog windows the control opened since the last event
    // are answered when the next event arrives.
    if (answerDialogs) SweepDialogs();
    RecordedEvent e;
    e.id = id;
    VARIANT* a = params->rgvarg;
    const UINT n = params->cArgs;
    auto browserArg = [&](UINT index) {
      e.browser = a[index].pdispVal;
      e.top = topBrowser && e.browser == topBrowser;
    };
    switch (id) {
      case DISPID_BEFORENAVIGATE2:
        browserArg(6);
        e.url = Narrow(&a[5]);
        // Index 3 is the target frame name.
        e.text = Narrow(&a[3]);
        break;
      case DISPID_NAVIGATECOMPLETE2:
      case DISPID_DOCUMENTCOMPLETE:
        browserArg(1);
        e.url = Narrow(&a[0]);
        break;
      case DISPID_NAVIGATEERROR:
        browserArg(4);
        e.url = Narrow(&a[3]);
        // The frame argument is empty for the top navigation, and the status is read as a long
        // after the reference is followed.
        e.text = VariantDeref(&a[2])->vt == VT_EMPTY ? "<top>" : Narrow(&a[2]);
        e.number = VariantDeref(&a[1])->lVal;
        break;
      case DISPID_TITLECHANGE:
      case DISPID_STATUSTEXTCHANGE:
        e.text = Narrow(&a[0]);
        break;
      case DISPID_PROGRESSCHANGE:
        // Index 1 is the first parameter, the progress value; the maximum at index 0 is ignored.
        e.number = a[1].lVal;
        break;
      case DISPID_NEWWINDOW3:
        e.url = Narrow(&a[0]);
        // Index 3 is the cancel flag; setting it to VARIANT_TRUE refuses the new window.
        if (cancelNewWindow) *a[3].pboolVal = VARIANT_TRUE;
        break;
      case DISPID_FILEDOWNLOAD:
        // Index 1 is the active-document flag and index 0 is the cancel flag.
        e.number = a[1].boolVal;
        if (cancelDownload) *a[0].pboolVal = VARIANT_TRUE;
        break;
      default:
        break;
    }
    (void)n;
    if (topBrowser) {
      ComPtr<IWebBrowser2> browser;
      READYSTATE state = READYSTATE_UNINITIALIZED;
      // The ready state is read on every event, so it shows the top document's state at the moment
      // each event arrived. It stays UNINITIALIZED if the query fails.
      if (SUCCEEDED(topBrowser->QueryInterface(IID_IWebBrowser2, browser.PutVoid()))) browser->get_ReadyState(&state);
      e.readyState = state;
    }
    events.push_back(e);
    return S_OK;
  }

  // Presses the buttons of the control's own dialog windows, as a container's watchdog does.
  void SweepDialogs() {
    // Walks the top-level windows of the current thread and picks the dialogs by their window
    // title.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND window, LPARAM self) -> BOOL {
      auto* recorder = reinterpret_cast<EventRecorder*>(self);
      char title[260] = {};
      GetWindowTextA(window, title, sizeof title);
      if (std::string(title) == "Explorer User Prompt") {
        HWND edit = FindWindowExA(window, nullptr, "Edit", nullptr);
        // The prompt's edit box is filled before OK, which is how promptAnswer becomes prompt()'s
        // return value.
        if (edit) SetWindowTextA(edit, recorder->promptAnswer.c_str());
        recorder->sweptDialogs++;
        SendMessageW(window, WM_COMMAND, IDOK, 0);
      } else if (std::string(title) == "Microsoft Internet Explorer") {
        recorder->sweptDialogs++;
        // The message box gets IDNO and then IDOK, covering both the confirm and the alert forms.
        SendMessageW(window, WM_COMMAND, IDNO, 0);
        SendMessageW(window, WM_COMMAND, IDOK, 0);
      }
      return TRUE;
    }, reinterpret_cast<LPARAM>(this));
  }
  int sweptDialogs = 0;

  int Count(DISPID id) const {
    int n = 0;
    for (auto& e : events) n += e.id == id;
    return n;
  }
  bool TopComplete() const {
    for (auto& e : events)
      if (e.id == DISPID_DOCUMENTCOMPLETE && e.top) return true;
    return false;
  }
  // The pointer is to the first match and points into events, so it stays valid only until the
  // vector reallocates as new events are recorded.
  const RecordedEvent* Find(DISPID id) const {
    for (auto& e : events)
      if (e.id == id) return &e;
    return nullptr;
  }
};

// The client site: ambients, message boxes, script errors, credentials.
class TestSite final : public BareClientSite,
                       public IDispatch,
                       public IDocHostShowUI,
                       public IOleCommandTarget,
                       public IAuthenticate,
                       public IHttpSecurity {
 public:
  bool offerSecurity = false;  // answer IHttpSecurity (certificate problems)
  HRESULT securityAnswer = S_OK;
  std::vector<DWORD> securityProblems;
  std::string userAgent;
  LONG downloadControl = DLCTL_SILENT | DLCTL_DLIMAGES | DLCTL_VIDEOS;
  HRESULT showMessageAnswer = E_NOTIMPL;  // S_OK answers with messageResult
  LRESULT messageResult = IDOK;
  std::vector<std::string> messages;
  std::vector<std::string> scriptErrors;
  bool stopScriptsOnError = true;
  std::string user, password;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IHttpSecurity is offered only when offerSecurity is set; otherwise the platform sees no
    // handler for certificate problems.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *object = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IDispatch)
      *object = static_cast<IDispatch*>(this);
    else if (riid == IID_IDocHostShowUI)
      *object = static_cast<IDocHostShowUI*>(this);
    else if (riid == IID_IOleCommandTarget)
      *object = static_cast<IOleCommandTarget*>(this);
    else if (riid == IID_IAuthenticate)
      *object = static_cast<IAuthenticate*>(this);
    else if (riid == IID_IHttpSecurity && offerSecurity)
      *object = static_cast<IHttpSecurity*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  // These counts are fixed because the harness owns the site as a member, so reference counts
  // never free it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // IHttpSecurity (asked on a download thread)
  HRESULT GetWindow(REFGUID, HWND* window) override {
    *window = nullptr;
    return S_FALSE;
  }
  // This can be called on a download thread, so the list is guarded by securityMutex.
  HRESULT OnSecurityProblem(DWORD problem) override {
    std::lock_guard<std::mutex> hold(securityMutex);
    securityProblems.push_back(problem);
    return securityAnswer;
  }
  std::mutex securityMutex;
  // IDispatch: ambients
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only these two ambients are answered. Every other id returns S_OK and leaves result
    // unchanged, and an empty userAgent is not returned at all.
    if (id == DISPID_AMBIENT_USERAGENT && !userAgent.empty()) {
      result->vt = VT_BSTR;
      result->bstrVal = Utf8ToBstr(userAgent);
    } else if (id == DISPID_AMBIENT_DLCONTROL) {
      result->vt = VT_I4;
      result->lVal = downloadControl;
    }
    return S_OK;
  }
  // IDocHostShowUI
  HRESULT ShowMessage(HWND, LPOLESTR text, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT* result) override {
    // Every dialog text is recorded. Only when showMessageAnswer is S_OK does the control take
    // messageResult as the answer; otherwise it shows its own window.
    messages.push_back(Utf16ToUtf8(std::u16string(text)));
    if (showMessageAnswer == S_OK) *result = messageResult;
    return showMessageAnswer;
  }
  HRESULT ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return E_NOTIMPL; }
  // IOleCommandTarget: script errors
  HRESULT QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return OLECMDERR_E_UNKNOWNGROUP; }
  HRESULT Exec(const GUID*, DWORD id, DWORD, VARIANT* in, VARIANT* out) override {
    if (id != OLECMDID_SHOWSCRIPTERROR) return OLECMDERR_E_UNKNOWNGROUP;
    ComPtr<IHTMLDocument2> document;
    ComPtr<IHTMLWindow2> window;
    ComPtr<IHTMLEventObj> event;
    std::string line;
    // The error details are read from the current event object of the document's window, which is
    // reached from the document passed in `in`.
    if (in && in->vt == VT_UNKNOWN && SUCCEEDED(in->punkVal->QueryInterface(IID_IHTMLDocument2, document.PutVoid())) &&
        SUCCEEDED(document->get_parentWindow(window.Put())) && SUCCEEDED(window->get_event(event.Put())) && event) {
      // The properties are looked up by name through IDispatch. Line numbers come back as VT_I4
      // and messages as VT_BSTR, so the result reads like "3:<message>".
      for (const char16_t* name : {u"errorLine", u"errorMessage"}) {
        DISPID dispid = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ScopedVariant value;
        if (SUCCEEDED(event->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid)) &&
            SUCCEEDED(event->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                                    nullptr, nullptr))) {
          if (value.Get().vt == VT_I4) line += std::to_string(value.Get().lVal) + ":";
          if (value.Get().vt == VT_BSTR) line += BstrToUtf8(value.Get().bstrVal);
        }
      }
    }
    // An entry is recorded even when no details could be read, in which case it is an empty
    // string.
    scriptErrors.push_back(line);
    out->vt = VT_BOOL;
    // VARIANT_FALSE in the out value stops the page's scripts, and VARIANT_TRUE lets them
    // continue.
    out->boolVal = stopScriptsOnError ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  // IAuthenticate
  HRESULT Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* pass) override {
    *window = nullptr;
    auto copy = [](const std::string& s) {
      std::u16string w = Utf8ToUtf16(s);
      // Both strings are allocated with CoTaskMemAlloc for the caller to free. The size is 2 bytes
      // per UTF-16 unit plus the terminator, which std::copy includes.
      auto* out = static_cast<char16_t*>(CoTaskMemAlloc((w.size() + 1) * 2));
      std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
      return out;
    };
    *userName = copy(user);
    *pass = copy(password);
    return S_OK;
  }
};

// One control in a host window of this thread, with the recording site and sink.
class ControlHarness : public HostedControl {
 public:
  TestSite site;
  EventRecorder events;

  explicit ControlHarness(int width = 1024, int height = 768) : width_(width), height_(height) {}
  ~ControlHarness() { Close(); }

  // Creation as a container does it; false (with a test failure) when any step fails.
  bool Open() {
    // The site and sink are members, so they live as long as the control they are given to.
    const HRESULT hr = HostedControl::Open(&site, &events, width_, height_);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return false;
    ComPtr<IOleControl> control;
    // The control is told that the user agent and download ambients changed, so it re-reads them
    // from the site's values.
    if (SUCCEEDED(ole->QueryInterface(IID_IOleControl, control.PutVoid()))) {
      control->OnAmbientPropertyChange(DISPID_AMBIENT_USERAGENT);
      control->OnAmbientPropertyChange(DISPID_AMBIENT_DLCONTROL);
    }
    // This must come after Open, because the sink compares each event's pDisp against this
    // identity.
    events.topBrowser = TopIdentity();
    return static_cast<bool>(browser);
  }

  HRESULT Navigate(const std::string& url, const std::string& headers = "", const std::string& post = "") {
    return HostedControl::Navigate(url, 0x70E, headers, post);
  }

  bool WaitComplete(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    // Pumps messages until the top DocumentComplete is recorded, or gives up after 20 s by
    // default.
    return PumpUntil([&] { return events.TopComplete(); }, timeout);
  }
  void Pump(std::chrono::milliseconds duration) {
    // The predicate is never true, so this always pumps for the whole duration.
    PumpUntil([] { return false; }, duration);
  }

  ComPtr<IHTMLDocument2> Document() {
    ComPtr<IDispatch> d;
    ComPtr<IHTMLDocument2> doc;
    // The result is null when there is no document yet or it is not an HTML document.
    if (SUCCEEDED(browser->get_Document(d.Put())) && d) d->QueryInterface(IID_IHTMLDocument2, doc.PutVoid());
    return doc;
  }

  void Resize(int width, int height) { ASSERT_EQ(HostedControl::Resize(width, height), S_OK); }

 private:
  int width_, height_;
};

}  // namespace velloc::test
