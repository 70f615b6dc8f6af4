// The real http/https handler's verdicts: paused responses in, through the platform's class object as
// a protocol filter would make it, and the verdict Continue returns out, with the reports the handler
// made to its sink on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com_objects.h"
#include "urlmon.h"
#include "urlmon_handler.h"

using namespace velloc;

namespace {

// Turns a possibly null wide text into UTF-8, so a null text in a report reads as empty; that is
// why "result 00000000 200 " ends in a space with nothing after it.
std::string Text(LPCOLESTR text) { return text ? Utf16ToUtf8(std::u16string(text)) : ""; }

// How a sink refuses one kind of progress report, the way a filter does: an Abort on the handler
// (unless the reason is S_OK), then its answer to the report.
struct Refusal {
  // ReportProgress compares every report's status against this one; only a report with this status
  // gets the abort and the answer below, and all others get S_OK.
  ULONG status = 0;  // BINDSTATUS_*; 0: nothing is refused
  // When not S_OK, ReportProgress calls Abort with this reason before it answers, so the handler
  // is aborted while it is still inside its own report.
  HRESULT abortReason = S_OK;
  // What ReportProgress returns for the refused report; the "aborted though the report was taken"
  // case sets S_OK here to show that the abort alone makes the verdict a refusal.
  HRESULT answer = E_FAIL;
};

// Records every report the handler makes.
class RecordingSink final : public IInternetProtocolSink, public IServiceProvider, public IHttpNegotiate {
 public:
  std::vector<std::string> reports;
  Refusal refusal;
  // Not owned; Started sets it before Start, and ReportProgress dereferences it only when a
  // refusal carries an abort reason.
  IInternetProtocol* handler = nullptr;

  // One object hands out all three interfaces; IUnknown maps to the IInternetProtocolSink base, so
  // every query for IUnknown gets the same pointer.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink)
      *object = static_cast<IInternetProtocolSink*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IHttpNegotiate)
      *object = static_cast<IHttpNegotiate*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  // Fixed counts: the sink lives inside Started and is never freed through Release, so references
  // are not tracked.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
  // Every progress report is recorded before the refusal check, so a refused report still shows in
  // the expected list.
  HRESULT ReportProgress(ULONG status, LPCOLESTR text) override {
    reports.push_back("progress " + std::to_string(status) + " " + Text(text));
    if (status != refusal.status) return S_OK;
    if (refusal.abortReason != S_OK) handler->Abort(refusal.abortReason, 0);
    return refusal.answer;
  }
  // Only the progress argument is kept; in the cases it is the Content-Length, 120 for the sized
  // page and 0 when none is given.
  HRESULT ReportData(DWORD, ULONG progress, ULONG) override {
    reports.push_back("data " + std::to_string(progress));
    return S_OK;
  }
  HRESULT ReportResult(HRESULT result, DWORD error, LPCOLESTR text) override {
    char code[16];
    // Eight upper-case hex digits let failure codes compare as text; the unsigned cast keeps a
    // negative HRESULT from printing with a sign.
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result));
    reports.push_back("result " + std::string(code) + " " + std::to_string(error) + " " + Text(text));
    return S_OK;
  }
  // The service id is ignored, so the handler finds IHttpNegotiate on the sink whatever service it
  // asks for.
  HRESULT QueryService(REFGUID, REFIID riid, void** object) override { return QueryInterface(riid, object); }
  // Leaves no extra headers and records the URL; every expected list in the table test starts with
  // this report.
  HRESULT BeginningTransaction(LPCOLESTR url, LPCOLESTR, DWORD, LPOLESTR* extra) override {
    *extra = nullptr;
    reports.push_back("begin " + Text(url));
    return S_OK;
  }
  HRESULT OnResponse(DWORD code, LPCOLESTR headers, LPCOLESTR, LPOLESTR* extra) override {
    *extra = nullptr;
    reports.push_back("response " + std::to_string(code) + " " + Text(headers));
    return S_OK;
  }
};

// Goes through CoGetClassObject and the factory as a filter would; if no class factory comes back,
// the EXPECT records a failure and an empty pointer is returned.
ComPtr<IInternetProtocol> MakeHandler() {
  Urlmon_RegisterHandlers();
  ComPtr<IClassFactory> factory;
  ComPtr<IInternetProtocol> handler;
  EXPECT_EQ(CoGetClassObject(CLSID_HttpProtocol, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()), S_OK);
  if (factory) factory->CreateInstance(nullptr, IID_IInternetProtocol, handler.PutVoid());
  return handler;
}

// The header block "H<status>" shows which response an OnResponse report came from; for example,
// Response(301, ...) gives "response 301 H301".
PausedResponse Response(int status, const char* contentType, const char* location = "") {
  PausedResponse r;
  r.url = "http://a.test/dir/page";
  r.status = status;
  r.headerBlock = "H" + std::to_string(status);
  r.contentType = contentType;
  r.location = location;
  return r;
}

// A handler the platform's class object made, started on a recording sink as a filter would start it.
struct Started {
  // Terminate runs in the destructor body, while sink is still alive, because members are
  // destroyed only after that body ends.
  ComPtr<IInternetProtocol> handler = MakeHandler();
  RecordingSink sink;
  HRESULT started = E_FAIL;
  // started stays E_FAIL when no handler was made, so each test's ASSERT on it catches a missing
  // class object.
  explicit Started(Refusal refusal = {}) {
    sink.refusal = refusal;
    sink.handler = handler.Get();
    if (handler) started = handler->Start(u"http://a.test/dir/page", &sink, nullptr, PI_FORCE_ASYNC, 0);
  }
  ~Started() {
    if (handler) handler->Terminate(0);
  }
  // Converts the paused response into PROTOCOLDATA the way the platform resumes a handler; the
  // data lives on the stack for this one Continue call, and its result is the verdict.
  HRESULT Answer(const PausedResponse& response) {
    PROTOCOLDATA data = Urlmon_ResponseData(response);
    return handler->Continue(&data);
  }
};

}  // namespace

TEST(HttpHandler, EachPausedResponseGetsItsVerdict) {
  const std::string page = "begin http://a.test/dir/page";
  PausedResponse sized = Response(200, "text/html; charset=utf-8");
  sized.contentLength = "120";
  PausedResponse failed;
  failed.url = "http://a.test/dir/page";
  failed.errorReason = "ConnectionRefused";
  // redirects refuses the redirect by its answer alone, typeAborted both aborts and answers
  // E_FAIL, and abortedOnly aborts but answers S_OK.
  const Refusal redirects{BINDSTATUS_REDIRECTING, S_OK, E_FAIL};
  const Refusal typeAborted{BINDSTATUS_MIMETYPEAVAILABLE, INET_E_CANNOT_LOAD_DATA, E_FAIL};
  const Refusal abortedOnly{BINDSTATUS_MIMETYPEAVAILABLE, INET_E_TERMINATED_BIND, S_OK};
  struct Case {
    const char* name;
    PausedResponse response;
    Refusal refusal;
    HRESULT verdict;
    std::vector<std::string> reports;  // after BeginningTransaction
  };
  // clang-format off
  const Case cases[] = {
      {"page", sized, {}, kResponseGoesOn,
       {"response 200 H200", "progress 13 text/html", "data 120", "result 00000000 200 "}},
      {"no type", Response(200, ""), {}, kResponseGoesOn,
       {"response 200 H200", "progress 13 application/octet-stream", "data 0", "result 00000000 200 "}},
      {"relative redirect", Response(301, "", "next.html"), {}, kResponseRedirected,
       {"response 301 H301", "progress 3 http://a.test/dir/next.html"}},
      {"rooted redirect", Response(302, "", "/top?q=1"), {}, kResponseRedirected,
       {"response 302 H302", "progress 3 http://a.test/top?q=1"}},
      {"scheme-relative redirect", Response(307, "", "//b.test/x"), {}, kResponseRedirected,
       {"response 307 H307", "progress 3 http://b.test/x"}},
      {"3xx without a target is a document", Response(304, "text/css"), {}, kResponseGoesOn,
       {"response 304 H304", "progress 13 text/css", "data 0", "result 00000000 304 "}},
      {"redirect refused", Response(301, "", "https://c.test/"), redirects, kResponseRefused,
       {"response 301 H301", "progress 3 https://c.test/", "result 800C0014 0 https://c.test/"}},
      {"type refused and aborted", Response(200, "application/pdf"), typeAborted, kResponseRefused,
       {"response 200 H200", "progress 13 application/pdf", "result 800C000F 0 "}},
      {"aborted though the report was taken", Response(200, "image/png"), abortedOnly, kResponseRefused,
       {"response 200 H200", "progress 13 image/png", "result 800C0018 0 "}},
      {"no response", failed, {}, kResponseGoesOn, {"result 800C0008 0 ConnectionRefused"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handler and sink for each case, so reports and refusals never carry over from one
    // case to the next.
    Started h(c.refusal);
    ASSERT_EQ(h.started, S_OK);
    EXPECT_TRUE(h.sink.reports.empty()) << "Start only binds the handler to its sink";
    EXPECT_EQ(h.Answer(c.response), c.verdict);
    // Every case's list follows the begin report; "no response", for example, expects just begin
    // and then "result 800C0008 0 ConnectionRefused".
    std::vector<std::string> expected{page};
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    EXPECT_EQ(h.sink.reports, expected);
  }
}

// A redirect's target comes to the same handler, which then reports the target's own response.
TEST(HttpHandler, ARedirectedRequestGoesOnWithTheSameHandler) {
  Started h;
  ASSERT_EQ(h.started, S_OK);
  PausedResponse inner = Response(200, "text/html");
  inner.url = "http://a.test/inner.html";
  EXPECT_EQ(h.Answer(Response(301, "", "/inner.html")), kResponseRedirected);
  EXPECT_EQ(h.Answer(inner), kResponseGoesOn);
  ASSERT_FALSE(h.sink.reports.empty());
  // Only the last report is checked, because the earlier ones belong to the redirect.
  EXPECT_EQ(h.sink.reports.back(), "result 00000000 200 ");
  // The handler answers for its last response.
  ComPtr<IWinInetHttpInfo> info;
  // HTTP_QUERY_FLAG_NUMBER makes QueryInfo fill a DWORD, and size is given in bytes.
  ASSERT_EQ(h.handler.As(IID_IWinInetHttpInfo, info), S_OK);
  DWORD status = 0, size = sizeof status;
  ASSERT_EQ(info->QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr, nullptr), S_OK);
  // 200 rather than 301 shows the handler keeps the latest response it was given.
  EXPECT_EQ(status, 200u);
}

TEST(HttpHandler, ContinueNeedsAStartAndAResponse) {
  ComPtr<IInternetProtocol> unstarted = MakeHandler();
  ASSERT_TRUE(unstarted);
  PausedResponse response = Response(200, "text/html");
  PROTOCOLDATA data = Urlmon_ResponseData(response);
  // Continue before Start is refused with E_UNEXPECTED.
  EXPECT_EQ(unstarted->Continue(&data), E_UNEXPECTED);
  Started h;
  // A zeroed PROTOCOLDATA carries no response, and neither does a null pointer; both are expected
  // to give E_INVALIDARG.
  PROTOCOLDATA empty{0, 0, nullptr, 0};
  EXPECT_EQ(h.handler->Continue(&empty), E_INVALIDARG);
  EXPECT_EQ(h.handler->Continue(nullptr), E_INVALIDARG);
  // None of the refused calls reaches the sink, not even with a begin report.
  EXPECT_TRUE(h.sink.reports.empty());
}
