// Request interception through a registered name space: a plain pass-through factory sees every http
// request of a page, its protocol objects start the platform's real handler and hear, through their
// sink, the status line and raw headers, the MIME type and the redirects before they are followed.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "control_harness.h"
#include "test_server.h"

using namespace velloc;
using namespace velloc::test;

namespace {

TestServer& Server() {
  static TestServer* server = new TestServer(std::string(VELLOC_TEST_PAGES) + "/control");
  return *server;
}

// What the pass-through objects saw, from the download threads.
struct Seen {
  // The pass-through objects run on download threads, so every field is read and written under
  // this mutex.
  std::mutex mutex;
  std::vector<std::string> started;  // URLs given to Start
  std::vector<std::string> log;      // "<object> <what> <text>" in order
  int created = 0;
  std::set<std::string> refuseTypes;
  void Add(const void* object, const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    // Each line is prefixed with the object's address as a decimal number, which lets a test pick
    // out the lines of one protocol object.
    log.push_back(std::to_string(reinterpret_cast<uintptr_t>(object)) + " " + line);
  }
};
Seen seen;

// The pass-through protocol object: starts the real handler with its own sink, which records and
// forwards every report and negotiation to the platform's.
class PassThrough final : public IInternetProtocol, public IInternetProtocolSink, public IServiceProvider,
                          public IHttpNegotiate {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocol || riid == IID_IInternetProtocolRoot)
      *object = static_cast<IInternetProtocol*>(this);
    else if (riid == IID_IInternetProtocolSink)
      *object = static_cast<IInternetProtocolSink*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IHttpNegotiate)
      *object = static_cast<IHttpNegotiate*>(this);
    else
      return E_NOINTERFACE;
    // Every interface handed out is AddRef'd, so the caller owns a reference.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // IInternetProtocol
  HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                HANDLE_PTR reserved) override {
    // The platform's sink is kept so every report from the real handler can be forwarded to it.
    platformSink_ = sink;
    {
      std::lock_guard<std::mutex> hold(seen.mutex);
      seen.started.push_back(Utf16ToUtf8(std::u16string(url)));
    }
    ComPtr<IClassFactory> factory;
    if (FAILED(CoGetClassObject(CLSID_HttpProtocol, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid())))
      return E_UNEXPECTED;
    // The platform's own http handler does the real work; this object only stands between it and
    // the platform.
    if (FAILED(factory->CreateInstance(nullptr, IID_IInternetProtocol, real_.PutVoid()))) return E_UNEXPECTED;
    // Passing this object as the sink routes every progress report, result and service query from
    // the real handler through the methods below.
    return real_->Start(url, static_cast<IInternetProtocolSink*>(this), bindInfo, flags, reserved);
  }
  HRESULT Continue(PROTOCOLDATA* data) override { return real_ ? real_->Continue(data) : E_UNEXPECTED; }
  HRESULT Abort(HRESULT reason, DWORD options) override { return real_ ? real_->Abort(reason, options) : E_UNEXPECTED; }
  HRESULT Terminate(DWORD options) override { return real_ ? real_->Terminate(options) : E_UNEXPECTED; }
  HRESULT Suspend() override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    return real_ ? real_->Read(buffer, size, read) : E_UNEXPECTED;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT LockRequest(DWORD options) override { return real_ ? real_->LockRequest(options) : E_UNEXPECTED; }
  HRESULT UnlockRequest() override { return real_ ? real_->UnlockRequest() : E_UNEXPECTED; }
  // IInternetProtocolSink
  HRESULT Switch(PROTOCOLDATA* data) override { return platformSink_->Switch(data); }
  HRESULT ReportProgress(ULONG status, LPCOLESTR text) override {
    const std::string t = text ? Utf16ToUtf8(std::u16string(text)) : "";
    seen.Add(this, "progress " + std::to_string(status) + " " + t);
    // A refused type stops the request before the platform hears of it: the real handler is
    // aborted and the report is not forwarded.
    if (status == BINDSTATUS_MIMETYPEAVAILABLE && seen.refuseTypes.count(t)) {
      Abort(INET_E_CANNOT_LOAD_DATA, 0);
      return E_FAIL;
    }
    return platformSink_->ReportProgress(status, text);
  }
  HRESULT ReportData(DWORD flags, ULONG progress, ULONG max) override {
    return platformSink_->ReportData(flags, progress, max);
  }
  HRESULT ReportResult(HRESULT result, DWORD error, LPCOLESTR text) override {
    seen.Add(this, "result " + std::to_string(result));
    return platformSink_->ReportResult(result, error, text);
  }
  // IServiceProvider: negotiation here, the rest from the platform.
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override {
    *object = nullptr;
    // The real handler finds IHttpNegotiate through its sink's service provider. Answering it here
    // is what gives OnResponse the status line and headers; every other service is forwarded to
    // the platform.
    if (riid == IID_IHttpNegotiate) return QueryInterface(riid, object);
    ComPtr<IServiceProvider> provider;
    if (FAILED(platformSink_->QueryInterface(IID_IServiceProvider, provider.PutVoid()))) return E_NOINTERFACE;
    return provider->QueryService(service, riid, object);
  }
  // IHttpNegotiate
  HRESULT BeginningTransaction(LPCOLESTR, LPCOLESTR, DWORD, LPOLESTR* extra) override {
    *extra = nullptr;
    return S_OK;
  }
  HRESULT OnResponse(DWORD code, LPCOLESTR headers, LPCOLESTR, LPOLESTR* extra) override {
    *extra = nullptr;
    // The raw headers include the status line, and each header line ends in CRLF.
    seen.Add(this, "response " + std::to_string(code) + " " + Utf16ToUtf8(std::u16string(headers)));
    return S_OK;
  }

 private:
  ~PassThrough() = default;
  // The count starts at 1, the creator's reference.
  std::atomic<ULONG> refs_{1};
  IInternetProtocolSink* platformSink_ = nullptr;
  ComPtr<IInternetProtocol> real_;
};

class PassThroughFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    {
      std::lock_guard<std::mutex> hold(seen.mutex);
      seen.created++;
    }
    // After QueryInterface adds a reference, Release drops the creator's one, so the caller holds
    // the only reference. If the query fails, the object is deleted.
    auto* p = new PassThrough;
    HRESULT hr = p->QueryInterface(riid, object);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers the factory for http while a test runs.
class Registered {
 public:
  // Registering the factory for http routes every http request in this process through PassThrough
  // until the destructor unregisters it. The log is cleared so each test sees only its own
  // requests.
  Registered() {
    EXPECT_EQ(CoInternetGetSession(0, session_.Put(), 0), S_OK);
    EXPECT_EQ(session_->RegisterNameSpace(&factory_, GUID_NULL, u"http", 0, nullptr, 0), S_OK);
    std::lock_guard<std::mutex> hold(seen.mutex);
    seen.started.clear();
    seen.log.clear();
    seen.created = 0;
    seen.refuseTypes.clear();
  }
  // The session holds the address of the member factory, so tests declare this object before the
  // harness and it is destroyed after the control.
  ~Registered() { session_->UnregisterNameSpace(&factory_, u"http"); }

 private:
  PassThroughFactory factory_;
  ComPtr<IInternetSession> session_;
};

// A 1 x 1 PNG.
const unsigned char kPixel[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                                0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                                0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

}  // namespace

TEST(ControlIntercept, EveryRequestPassesTheFactoryWithStatusLineAndHeaders) {
  Server().Route("/many", [](const TestRequest&, TestResponse& r) {
    std::string html = "<html><head><title>Many</title></head><body>";
    for (int i = 0; i < 20; i++) html += "<img src='/img?i=" + std::to_string(i) + "'>";
    r.SetHeader("X-Velloc-Probe", "yes");
    r.SetBody(html + "</body></html>", "text/html; charset=utf-8");
  });
  Server().Route("/img", [](const TestRequest&, TestResponse& r) {
    r.SetBody(std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel), "image/png");
  });
  Registered registered;
  ControlHarness h;
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/many")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  h.Pump(std::chrono::milliseconds(300));
  std::lock_guard<std::mutex> hold(seen.mutex);
  // The page plus its 20 images need at least 21 objects; more are allowed.
  EXPECT_GE(seen.created, 21);
  std::set<std::string> started(seen.started.begin(), seen.started.end());
  EXPECT_TRUE(started.count(Server().Url("/many")));
  for (int i = 0; i < 20; i++) EXPECT_TRUE(started.count(Server().Url("/img?i=" + std::to_string(i)))) << i;
  bool pageResponse = false, pageType = false;
  for (const std::string& line : seen.log) {
    // The log line must contain both the status line and the route's probe header, which picks out
    // the page's own response among the images'.
    if (line.find("response 200 HTTP/1.1 200 OK\r\n") != std::string::npos &&
        line.find("X-Velloc-Probe: yes\r\n") != std::string::npos) {
      pageResponse = true;
      EXPECT_NE(line.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
      // The header block ends with an empty line, so the logged text ends in two CRLFs.
      EXPECT_EQ(line.substr(line.size() - 4), "\r\n\r\n");
    }
    // The page's type report must carry "text/html" without the charset parameter the route sent.
    if (line.find("progress 13 text/html") != std::string::npos) pageType = true;
  }
  EXPECT_TRUE(pageResponse);
  EXPECT_TRUE(pageType) << "the MIME type comes without its parameters";
}

TEST(ControlIntercept, RedirectIsReportedBeforeItIsFollowedAndRefusedTypesStop) {
  Server().Route("/moved", [](const TestRequest&, TestResponse& r) { r.Redirect(301, "/inner.html"); });
  Server().Route("/blocked", [](const TestRequest&, TestResponse& r) {
    r.SetBody("%PDF-1.4 not really", "application/x-velloc-refused");
  });
  Registered registered;
  {
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/moved")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    std::lock_guard<std::mutex> hold(seen.mutex);
    // One object follows the request: 301 response, redirect report, then the target's response.
    std::string object;
    int redirectAt = -1, finalAt = -1;
    // The progress line that names the redirect target marks the redirect, and its address prefix
    // identifies the object that followed it.
    for (size_t i = 0; i < seen.log.size(); i++) {
      const std::string& line = seen.log[i];
      if (line.find("progress 3 " + Server().Url("/inner.html")) != std::string::npos) {
        redirectAt = static_cast<int>(i);
        object = line.substr(0, line.find(' '));
      }
    }
    ASSERT_GE(redirectAt, 0);
    for (size_t i = 0; i < seen.log.size(); i++)
      if (seen.log[i].rfind(object + " response 200", 0) == 0) finalAt = static_cast<int>(i);
    EXPECT_GT(finalAt, redirectAt);
    bool movedResponse = false;
    // Only lines before the redirect report are searched, so the 301 response must be logged
    // before the redirect.
    for (int i = 0; i < redirectAt; i++)
      movedResponse |= seen.log[i].rfind(object + " response 301 HTTP/1.1 301 Moved Permanently\r\n", 0) == 0;
    EXPECT_TRUE(movedResponse);
  }
  {
    // An object that refuses a type aborts that request: the page never shows it.
    seen.refuseTypes.insert("application/x-velloc-refused");
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/blocked")), S_OK);
    EXPECT_TRUE(h.WaitComplete());
    EXPECT_EQ(h.events.Count(DISPID_FILEDOWNLOAD), 0);
    std::lock_guard<std::mutex> hold(seen.mutex);
    bool aborted = false;
    for (const std::string& line : seen.log)
      aborted |= line.find("result " + std::to_string(INET_E_CANNOT_LOAD_DATA)) != std::string::npos;
    EXPECT_TRUE(aborted);
  }
}
