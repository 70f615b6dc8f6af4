// The protocol object between a stand-in real handler and a stand-in platform sink: which part
// answers what, how the engine of a request is found, what the inspection does with MIME types,
// redirects, response headers and credentials, and that the last release lets go of everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../host/host_fixture.h"
#include "protocol.h"
#include "response_rules.h"
#include "script_dispatcher.h"
#include "velloc_driver.h"

namespace {

using host_test::EngineFixture;
using velloc::ComPtr;

// The real handler: records what it is given and counts its references.
class FakeHandler final : public IInternetProtocolEx, public IWinInetHttpInfo {
 public:
  // Net references held on the handler: a successful `QueryInterface` and `AddRef` add one, and
  // `Release` takes one away; the last test expects it back at zero once the protocol object is
  // gone.
  int refs = 0;
  IInternetProtocolSink* sink = nullptr;
  IInternetBindInfo* bindInfo = nullptr;
  // Starts at `S_OK` so a test can tell whether `Abort` was called; a refused MIME type leaves
  // `INET_E_CANNOT_LOAD_DATA` here.
  HRESULT abortReason = S_OK;
  bool startedEx = false;

  // Each interface family is handed out through its own base cast, so the pointer matches the
  // asked interface; a failed query leaves `refs` unchanged.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol ||
        riid == IID_IInternetProtocolEx)
      *object = static_cast<IInternetProtocolEx*>(this);
    else if (riid == IID_IWinInetHttpInfo || riid == IID_IWinInetInfo)
      *object = static_cast<IWinInetHttpInfo*>(this);
    else
      return E_NOINTERFACE;
    refs++;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: the handler is a fixture member, so the count is only observed, never acted on.
  ULONG Release() override { return --refs; }
  HRESULT Start(LPCOLESTR, IInternetProtocolSink* s, IInternetBindInfo* b, DWORD, HANDLE_PTR) override {
    // `Start` keeps whatever sink and bind info it is given, so a later `Start` on another
    // protocol object over the same handler rebinds `sink` to that object.
    sink = s;
    bindInfo = b;
    return S_OK;
  }
  HRESULT StartEx(IUri*, IInternetProtocolSink* s, IInternetBindInfo* b, DWORD, HANDLE_PTR) override {
    startedEx = true;
    sink = s;
    bindInfo = b;
    return S_OK;
  }
  HRESULT Continue(PROTOCOLDATA*) override { return S_OK; }
  HRESULT Abort(HRESULT reason, DWORD) override {
    abortReason = reason;
    return S_OK;
  }
  HRESULT Terminate(DWORD) override { return S_OK; }
  HRESULT Suspend() override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  // `S_FALSE` with nothing read reports that no data is left.
  HRESULT Read(void*, ULONG, ULONG*) override { return S_FALSE; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT LockRequest(DWORD) override { return S_OK; }
  HRESULT UnlockRequest() override { return S_OK; }
  HRESULT QueryOption(DWORD, void*, DWORD*) override { return S_FALSE; }
  // A distinctive result, so a test can see a forwarding part passed the call through and returned
  // the handler's result unchanged.
  HRESULT QueryInfo(DWORD, void*, DWORD*, DWORD*, DWORD*) override { return 0x1234; }
};

// `AddRef` and `Release` return fixed counts and manage no lifetime; every object made through
// this factory shares the one handler.
class FakeFactory final : public IClassFactory {
 public:
  FakeHandler* handler = nullptr;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    // With no handler the factory refuses every interface, which is how a real handler that is no
    // protocol at all is produced.
    if (handler == nullptr) return E_NOINTERFACE;
    return handler->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The platform's sink of one request: records reports, offers a window for binding dialogs.
class FakePlatformSink final : public IInternetProtocolSink,
                               public IServiceProvider,
                               public IHttpNegotiate2,
                               public IWindowForBindingUI,
                               public IInternetBindInfo {
 public:
  HWND window = nullptr;  // answered for binding dialogs; null: none
  // Each forwarded progress report, in order; a null text is stored as empty so the `u16string`
  // can be built.
  std::vector<std::pair<ULONG, std::u16string>> progress;
  std::vector<HRESULT> results;
  int responses = 0;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink)
      *object = static_cast<IInternetProtocolSink*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IHttpNegotiate || riid == IID_IHttpNegotiate2)
      *object = static_cast<IHttpNegotiate2*>(this);
    else if (riid == IID_IInternetBindInfo)
      *object = static_cast<IInternetBindInfo*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  // Fixed counts: the sink lives on the fixture, so references taken by the protocol object never
  // free it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
  HRESULT ReportProgress(ULONG status, LPCOLESTR text) override {
    progress.push_back({status, text ? text : u""});
    return S_OK;
  }
  HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
  HRESULT ReportResult(HRESULT result, DWORD, LPCOLESTR) override {
    results.push_back(result);
    return S_OK;
  }
  // `IWindowForBindingUI` is offered only while `window` is non-null, which lets a test play a
  // platform that has no window for the request.
  HRESULT QueryService(REFGUID, REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IWindowForBindingUI && window != nullptr) {
      *object = static_cast<IWindowForBindingUI*>(this);
      return S_OK;
    }
    // `IHttpNegotiate` is served by the same object, through the `IHttpNegotiate2` cast in
    // `QueryInterface`.
    if (riid == IID_IHttpNegotiate) return QueryInterface(riid, object);
    return E_NOINTERFACE;
  }
  HRESULT BeginningTransaction(LPCOLESTR, LPCOLESTR, DWORD, LPOLESTR*) override { return S_OK; }
  HRESULT OnResponse(DWORD, LPCOLESTR, LPCOLESTR, LPOLESTR*) override {
    responses++;
    return S_OK;
  }
  HRESULT GetRootSecurityId(BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT GetWindow(REFGUID, HWND* out) override {
    *out = window;
    return S_OK;
  }
  HRESULT GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT GetBindString(ULONG, LPOLESTR*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

class ProtocolTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The engine pointer goes into the main window's user data; the first test expects the
    // protocol to reach it from the parent of the control's window.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(velloc_));
    // A child of `window_`, so asking the control for its parent yields the engine's window.
    control_ = CreateWindowExW(0, u"VellocHostTest", u"", WS_CHILD, 0, 0, 10, 10, window_, nullptr, nullptr, nullptr);
    ASSERT_NE(control_, nullptr);
    sink_.window = control_;
    factory_.handler = &handler_;
    protocol_ = Protocol_Create(&factory_);
    ASSERT_NE(protocol_, nullptr);
    // The test's one reference; with it a single `Protocol_Release` returns 0 in
    // `InterfacesAndTheLastRelease`.
    Protocol_AddRef(protocol_);
  }
  void TearDown() override {
    // Null when a test has already made the last release itself.
    if (protocol_ != nullptr) Protocol_Release(protocol_);
    DestroyWindow(control_);
    EngineFixture::TearDown();
  }
  // Each part of the protocol object is a separate base, so casting `protocol_` to
  // `ProtocolMainPart` picks the `IInternetProtocolEx` pointer, while the sink, bind-info,
  // priority and HTTP-info parts cast elsewhere.
  IInternetProtocolEx* Main() { return static_cast<ProtocolMainPart*>(protocol_); }
  // `sink_` serves both as the platform sink and as the bind information.
  void Start(const char16_t* url) { ASSERT_EQ(S_OK, Main()->Start(url, &sink_, &sink_, 0, 0)); }

  FakeHandler handler_;
  FakeFactory factory_;
  FakePlatformSink sink_;
  ProtocolStruct* protocol_ = nullptr;
  HWND control_ = nullptr;
};

// Start hands the real handler the object's own sink and bind information, and the request is
// attributed to the engine whose window is the parent of the control's window.
TEST_F(ProtocolTest, StartPutsItsOwnPartsInFrontAndFindsTheEngine) {
  Start(u"http://a.test/page");
  // The handler gets the object's own sink part rather than `sink_`, so every report passes
  // through the object before it reaches the platform.
  EXPECT_EQ(handler_.sink, static_cast<IInternetProtocolSink*>(static_cast<ProtocolSinkPart*>(protocol_)));
  EXPECT_EQ(handler_.bindInfo, static_cast<IInternetBindInfo*>(static_cast<ProtocolBindInfoPart*>(protocol_)));
  EXPECT_EQ(protocol_->AbsoluteUri, u"http://a.test/page");
  VellocStruct* engine = nullptr;
  ASSERT_EQ(S_OK, Protocol_GetEngine(protocol_, &engine));
  EXPECT_EQ(engine, velloc_);
  // The handler's reports reach the platform's sink through the object.
  EXPECT_EQ(S_OK, handler_.sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, u"a.test"));
  // The report was forwarded, so the platform sink recorded exactly one entry.
  ASSERT_EQ(sink_.progress.size(), 1u);
}

// Without a window from the platform, the engine window registered for this thread is taken; with
// neither, the request still goes through, uninspected.
TEST_F(ProtocolTest, TheCallingThreadFindsTheEngineWhenThePlatformOffersNoWindow) {
  // With no window from `QueryService`, the engine must be found through the dispatcher
  // registration, keyed by the thread id written as a decimal string.
  sink_.window = nullptr;
  ScriptDispatcher_Create();
  const std::string thread = std::to_string(GetCurrentThreadId());
  ScriptDispatcher_Register(thread.c_str(), window_);
  Start(u"http://a.test/");
  VellocStruct* engine = nullptr;
  EXPECT_EQ(S_OK, Protocol_GetEngine(protocol_, &engine));
  EXPECT_EQ(engine, velloc_);
  // Unregistered before the second object starts, so that object finds no engine at all.
  ScriptDispatcher_Unregister(thread.c_str());

  // Made on the same factory, so its `Start` rebinds `handler_.sink` to this object's sink part.
  ProtocolStruct* alone = Protocol_Create(&factory_);
  Protocol_AddRef(alone);
  EXPECT_EQ(S_OK, static_cast<ProtocolMainPart*>(alone)->Start(u"http://b.test/", &sink_, &sink_, 0, 0));
  // No engine is found, yet `Start` succeeded and a MIME report that would otherwise be inspected
  // passes with `S_OK`.
  EXPECT_EQ(E_FAIL, Protocol_GetEngine(alone, &engine));
  EXPECT_EQ(S_OK, handler_.sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, u"text/html"));
  Protocol_Release(alone);
}

// A blocked type stops the job with its text and refuses only this request; Flash is noted.
TEST_F(ProtocolTest, MimeTypesAreInspected) {
  Start(u"http://a.test/doc");
  IInternetProtocolSink* sink = handler_.sink;
  // The refused type is not forwarded, the handler is aborted, the engine's error text names the
  // type in brackets, a stop is requested, and one stopped message is posted.
  EXPECT_EQ(E_FAIL, sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, u"application/pdf"));
  EXPECT_TRUE(sink_.progress.empty()) << "a refused type is not passed on";
  EXPECT_EQ(handler_.abortReason, INET_E_CANNOT_LOAD_DATA);
  EXPECT_EQ(ErrorText(), u"Application mime type not supported [application/pdf]. ");
  EXPECT_EQ(velloc_->StopRequested, 1);
  EXPECT_EQ(TakeMessages(WM_VELLOC_STOPPED), 1);

  // A Flash type is passed on and noted; `progress` holds one entry because the refused PDF was
  // never recorded.
  EXPECT_EQ(S_OK, sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, u"application/x-shockwave-flash"));
  EXPECT_EQ(velloc_->FlashDetected, 1);
  EXPECT_EQ(sink_.progress.size(), 1u);
}

// Redirects of the page's own request are recorded; those of its images and frames are not.
TEST_F(ProtocolTest, OnlyThePagesRedirectsAreRecorded) {
  // The navigated URL differs only in the case of scheme and host, and the request still counts as
  // the page's own.
  Velloc_SetNavigatedUrl(velloc_, u"HTTP://A.test/page");
  Start(u"http://a.test/page");
  EXPECT_EQ(S_OK, handler_.sink->ReportProgress(BINDSTATUS_REDIRECTING, u"http://a.test/next"));
  EXPECT_EQ(velloc_->RedirectCount, 1);
  EXPECT_EQ(std::u16string(velloc_->RedirectUrl), u"http://a.test/next");
  EXPECT_EQ(sink_.progress.size(), 1u);

  ProtocolStruct* image = Protocol_Create(&factory_);
  Protocol_AddRef(image);
  // Same handler, so `handler_.sink` now belongs to the image's object and the redirect below is
  // judged against the image URL.
  static_cast<ProtocolMainPart*>(image)->Start(u"http://a.test/image.png", &sink_, &sink_, 0, 0);
  handler_.sink->ReportProgress(BINDSTATUS_REDIRECTING, u"http://a.test/other.png");
  EXPECT_EQ(velloc_->RedirectCount, 1);
  Protocol_Release(image);
}

// Only the job's first response headers reach the engine; the platform hears every response.
TEST_F(ProtocolTest, TheFirstResponseHeadersAreKept) {
  Start(u"http://a.test/page");
  ComPtr<IHttpNegotiate> negotiate;
  ComPtr<IServiceProvider> services;
  // The service provider is the object's own, not the platform's; the object's `QueryInterface`
  // does not answer `IHttpNegotiate` (see the interface table), so it is reached this way.
  ASSERT_EQ(S_OK, handler_.sink->QueryInterface(IID_IServiceProvider, services.PutVoid()));
  ASSERT_EQ(S_OK, services->QueryService(IID_IHttpNegotiate, IID_IHttpNegotiate, negotiate.PutVoid()));
  EXPECT_EQ(S_OK, negotiate->OnResponse(200, u"HTTP/1.1 200 OK\r\nX-One: 1\r\n\r\n", u"", nullptr));
  EXPECT_EQ(S_OK, negotiate->OnResponse(200, u"HTTP/1.1 200 OK\r\nX-Two: 2\r\n\r\n", u"", nullptr));
  // The second response's headers are not kept, yet both responses reached the platform sink, so
  // `responses` is 2.
  EXPECT_EQ(std::u16string(velloc_->ResponseHeaders), u"HTTP/1.1 200 OK\r\nX-One: 1\r\n\r\n");
  EXPECT_EQ(sink_.responses, 2);
}

// Credentials are the engine's, copied for the caller; missing out pointers get nothing.
TEST_F(ProtocolTest, CredentialsAreTheEnginesOwn) {
  Start(u"http://a.test/");
  ComPtr<IAuthenticate> authenticate;
  ASSERT_EQ(S_OK, Main()->QueryInterface(IID_IAuthenticate, authenticate.PutVoid()));
  HWND window = control_;
  LPOLESTR user = nullptr, password = nullptr;
  // With no credentials set, empty strings come back rather than null and the window is cleared to
  // null; the caller frees both strings with `CoTaskMemFree`.
  EXPECT_EQ(S_OK, authenticate->Authenticate(&window, &user, &password));
  EXPECT_EQ(std::u16string(user), u"");
  EXPECT_EQ(std::u16string(password), u"");
  EXPECT_EQ(window, nullptr);
  CoTaskMemFree(user);
  CoTaskMemFree(password);
  Velloc_SetUsername(velloc_, u"ann");
  Velloc_SetPassword(velloc_, u"pw");
  EXPECT_EQ(S_OK, authenticate->Authenticate(&window, &user, &password));
  EXPECT_EQ(std::u16string(user), u"ann");
  EXPECT_EQ(std::u16string(password), u"pw");
  CoTaskMemFree(user);
  CoTaskMemFree(password);
  // A missing password pointer is refused with `E_ACCESSDENIED`.
  EXPECT_EQ(E_ACCESSDENIED, authenticate->Authenticate(&window, &user, nullptr));
}

// The object's QueryInterface reaches the parts of the table; each part answers only for itself;
// the last release lets go of every reference taken on the real handler.
TEST_F(ProtocolTest, InterfacesAndTheLastRelease) {
  struct Case {
    const IID* iid;
    bool answered;
  };
  // Sink and service provider are answered by the main part's `QueryInterface`; `IHttpNegotiate`,
  // `IHttpSecurity` and `IInternetBindInfo` are not, although the object has a bind-info part.
  const Case cases[] = {
      {&IID_IInternetProtocol, true},    {&IID_IInternetProtocolSink, true}, {&IID_IServiceProvider, true},
      {&IID_IWinInetInfo, true},         {&IID_IInternetProtocolInfo, true}, {&IID_IAuthenticate, true},
      {&IID_IHttpNegotiate, false},      {&IID_IHttpSecurity, false},        {&IID_IInternetBindInfo, false},
      {&GUID_NULL, false},
  };
  for (const Case& c : cases) {
    void* part = nullptr;
    EXPECT_EQ(c.answered ? S_OK : E_NOINTERFACE, Main()->QueryInterface(*c.iid, &part));
    // Each answered interface is released at once, so the count is balanced before the last
    // release.
    if (part != nullptr) static_cast<IUnknown*>(part)->Release();
  }
  // A forwarding part without its real interface answers E_UNEXPECTED.
  LONG priority = 0;
  // The handler does not implement `IInternetPriority`, so the forwarding part has nothing to
  // call.
  EXPECT_EQ(E_UNEXPECTED, static_cast<ProtocolPriorityPart*>(protocol_)->GetPriority(&priority));
  EXPECT_EQ(0x1234, static_cast<ProtocolHttpInfoPart*>(protocol_)->QueryInfo(0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_GT(handler_.refs, 0);
  // Only `SetUp`'s reference remains, so this release is the last; nulling `protocol_` makes
  // `TearDown` skip its own release.
  EXPECT_EQ(0u, Protocol_Release(protocol_));
  protocol_ = nullptr;
  // Every reference the object took on the handler, from `CreateInstance` and its own queries, has
  // been given back.
  EXPECT_EQ(handler_.refs, 0);
}

// A real handler that is no protocol at all: the object is still made and answers E_UNEXPECTED.
TEST(ProtocolFactoryTest, CreateInstanceAndAMissingHandler) {
  ProtocolFactoryStruct* factory = ProtocolFactory_Create(CLSID_HttpProtocol);
  ASSERT_NE(factory, nullptr);
  factory->AddRef();
  EXPECT_NE(factory->RealFactory, nullptr);
  void* object = nullptr;
  // A null out pointer is refused before anything is created, and a non-protocol interface is
  // refused.
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IInternetProtocol, nullptr));
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IInternetProtocolSink, &object));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IInternetProtocol, &object));
  static_cast<IUnknown*>(object)->Release();
  // One `AddRef` and one `Release` reach 0, so the factory comes from `ProtocolFactory_Create`
  // with a count of zero.
  EXPECT_EQ(0u, factory->Release());

  FakeFactory empty;
  ProtocolStruct* protocol = Protocol_Create(&empty);
  Protocol_AddRef(protocol);
  FakePlatformSink sink;
  // The object exists without a handler; forwarded calls such as `Start` and `Read` answer
  // `E_UNEXPECTED`.
  EXPECT_EQ(E_UNEXPECTED, static_cast<ProtocolMainPart*>(protocol)->Start(u"http://x/", &sink, &sink, 0, 0));
  EXPECT_EQ(E_UNEXPECTED, static_cast<ProtocolMainPart*>(protocol)->Read(nullptr, 0, nullptr));
  Protocol_Release(protocol);
}

TEST(ResponseRulesTest, TablesAndComparisons) {
  EXPECT_TRUE(Protocol_IsBlockedContentType(u"application/x-msdos-program"));
  // `application/pdf` is blocked (see `MimeTypesAreInspected`), so matching is case-sensitive; a
  // null type is never blocked.
  EXPECT_FALSE(Protocol_IsBlockedContentType(u"Application/PDF"));
  EXPECT_FALSE(Protocol_IsBlockedContentType(u"application/octet-stream"));
  EXPECT_FALSE(Protocol_IsBlockedContentType(nullptr));
  EXPECT_TRUE(Protocol_IsFlashContentType(u"flv-application/octet-stream"));
  EXPECT_FALSE(Protocol_IsFlashContentType(u"text/html"));

  struct Problem {
    DWORD code;
    const char* text;
    HRESULT result;
  };
  // Each code maps to a fixed text; only 12044 asks for a retry, and an unknown code gets a
  // generic text with `S_OK`.
  const Problem problems[] = {
      {12037, "Security certificate date invalid", S_OK},   {12038, "Security certificate cn invalid", S_OK},
      {12039, "Http to https on redirect", S_OK},           {12040, "Https to http on redirect", S_OK},
      {12044, "Client authorization certificate needed", RPC_E_RETRY},
      {12045, "Invalid certificate authority", S_OK},       {12168, "Http redirect needs confirmation", S_OK},
      {1, "Unknown security problem", S_OK},
  };
  for (const Problem& p : problems) {
    const SecurityProblemAnswer answer = Protocol_AnswerSecurityProblem(p.code);
    EXPECT_STREQ(answer.Text, p.text);
    EXPECT_EQ(answer.Result, p.result) << p.code;
  }

  // Host case is ignored while the path must match, and two empty URLs are not a page request.
  EXPECT_TRUE(Protocol_IsPageRequest(u"http://A.test/x", u"http://a.TEST/x"));
  EXPECT_FALSE(Protocol_IsPageRequest(u"http://a.test/x", u"http://a.test/y"));
  EXPECT_FALSE(Protocol_IsPageRequest(u"", u""));
}

}  // namespace
