// The protocol filter in whole capture jobs: server redirects counted and their target kept,
// the page's own response headers, content types that end a job, credentials for basic and digest
// authentication, and engines on several threads each seeing only their own traffic.
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../integration_engine/engine_job_harness.h"
#include "md5.h"
#include "urlmon_internal.h"

using namespace engine_test;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string Page(const std::string& title, const std::string& body = "") {
  return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body style='margin:0'>" +
         "<div style='height:300px;background:#2a6'></div>" + body + "</body></html>";
}

// "user:secret" in base64.
const char kGoodAuthorization[] = "Basic dXNlcjpzZWNyZXQ=";

std::string Md5Hex(const std::string& text) {
  Md5Struct* md5 = nullptr;
  Md5_Create(&md5);
  Md5_Update(md5, text.data(), static_cast<int64_t>(text.size()));
  Md5_Final(md5);
  char hex[MD5_HEX_SIZE];
  Md5_Hex(md5, hex, MD5_HEX_SIZE);
  Md5_Destroy(&md5);
  return hex;
}

// One field of a Digest authorization header ('name="value"' or 'name=value').
std::string DigestField(const std::string& header, const std::string& name) {
  size_t at = header.find(" " + name + "=");
  if (at == std::string::npos) at = header.find("," + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
  return header.substr(at, header.find(',', at) - at);
}

// Whether a Digest answer (qop "auth") proves the password "secret" of "user".
bool GoodDigest(const TestRequest& q, const std::string& realm, const std::string& nonce) {
  const std::string h = q.Header("Authorization");
  if (h.rfind("Digest ", 0) != 0 || DigestField(h, "username") != "user" || DigestField(h, "nonce") != nonce)
    return false;
  const std::string ha1 = Md5Hex("user:" + realm + ":secret");
  const std::string ha2 = Md5Hex(q.method + ":" + DigestField(h, "uri"));
  const std::string expected = Md5Hex(ha1 + ":" + nonce + ":" + DigestField(h, "nc") + ":" + DigestField(h, "cnonce") +
                                      ":auth:" + ha2);
  return DigestField(h, "response") == expected;
}

void ServePages() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& s = Server();
    s.Route("/chain", [](const TestRequest&, TestResponse& r) { r.Redirect(301, "/chain-2"); });
    s.Route("/chain-2", [](const TestRequest&, TestResponse& r) { r.Redirect(302, "/chain-end"); });
    // The last page's image is redirected too: only the page's own redirects count.
    s.Route("/chain-end", [](const TestRequest&, TestResponse& r) {
      r.SetBody(Page("Chain end", "<img src='/image-moved'>"), "text/html");
    });
    s.Route("/image-moved", [](const TestRequest&, TestResponse& r) { r.Redirect(302, "/mark.png"); });
    s.Route("/flash", [](const TestRequest&, TestResponse& r) {
      r.SetBody(Page("Flash", "<img src='/movie.swf'>"), "text/html");
    });
    s.Route("/movie.swf", [](const TestRequest&, TestResponse& r) {
      r.SetBody("FWS", "application/x-shockwave-flash");
    });
    s.Route("/headers", [](const TestRequest& q, TestResponse& r) {
      r.SetHeader("X-Page-Mark", "page-" + q.query);
      // Lines the browser keeps from pages, and a header repeated around another.
      r.AddCookie("srv=42; Path=/");
      r.AddHeader("X-Conf-Marker", "present");
      r.AddCookie("two=2; Path=/");
      r.SetBody(Page("Headers", "<iframe src='/framed'></iframe><img src='/mark.png'>"), "text/html");
    });
    s.Route("/framed", [](const TestRequest&, TestResponse& r) {
      r.SetHeader("X-Page-Mark", "frame");
      r.SetBody(Page("Frame"), "text/html");
    });
    s.Route("/mark.png", [](const TestRequest&, TestResponse& r) {
      r.SetHeader("X-Page-Mark", "image");
      r.SetStatus(404);
    });
    auto typed = [](const std::string& type, bool attachment) {
      return [type, attachment](const TestRequest&, TestResponse& r) {
        if (attachment) r.SetHeader("Content-Disposition", "attachment; filename=\"thing.bin\"");
        r.SetBody(std::string(2000, 'x'), type);
      };
    };
    s.Route("/doc.pdf", typed("application/pdf", false));
    s.Route("/setup.exe", typed("application/x-msdownload", false));
    s.Route("/thing.bin", typed("application/octet-stream", true));
    s.Route("/PDF", typed("Application/PDF", false));
    // One protection space per case (its own folder and realm), so that the browser's memory of
    // credentials that worked cannot answer for a later case.
    for (const char* space : {"a", "b", "c"}) {
      const std::string realm = space;
      s.Route("/" + realm + "/secret", [realm](const TestRequest& q, TestResponse& r) {
        if (q.Header("Authorization") == kGoodAuthorization) {
          r.SetBody(Page("Inside"), "text/html");
          return;
        }
        r.SetStatus(401);
        r.SetHeader("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
        r.SetBody(Page("Keep out"), "text/html");
      });
    }
    for (const char* space : {"d", "e"}) {
      const std::string realm = space;
      s.Route("/" + realm + "/secret", [realm](const TestRequest& q, TestResponse& r) {
        if (GoodDigest(q, realm, "n0nce" + realm)) {
          r.SetBody(Page("Inside"), "text/html");
          return;
        }
        r.SetStatus(401);
        r.SetHeader("WWW-Authenticate", "Digest realm=\"" + realm + "\", nonce=\"n0nce" + realm + "\", qop=\"auth\"");
        r.SetBody(Page("Keep out"), "text/html");
      });
    }
  });
}

class ProtocolJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velloc::Urlmon_FactoryFor("http")) << "the protocol filter is registered at start";
    ServePages();
  }
  static std::string LastCsvLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last;
  }
  static std::string Headers(Job& job) {
    char16_t buffer[4096];
    Velloc_GetResponseHeaders(job.velloc, buffer, 4096);
    return Narrow(buffer);
  }
  OutputFolder output;
};

// Every redirect of the page is counted: the first response's Location header, then each time the
// request is sent on. The last target is kept and written as the CSV line's last field.
TEST_F(ProtocolJobs, RedirectChainIsCountedAndItsLastTargetKept) {
  for (int maximum : {1, 0}) {
    SCOPED_TRACE(maximum);
    Job job;
    job.SetOutput(output.Path("chain" + std::to_string(maximum) + ".png"));
    Velloc_SetCsvFilename(job.velloc, Wide(output.Path("results.csv")).c_str());
    Velloc_SetRedirectMaximum(job.velloc, maximum);
    ASSERT_TRUE(job.Open(Server().Url("/chain"))) << job.StatusDump();
    EXPECT_LT(job.ended, 10) << "a server redirect never holds back the page's document complete";
    int32_t count = 0;
    Velloc_GetRedirectCount(job.velloc, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(job.RedirectUrl(), Server().Url("/chain-end"));
    EXPECT_EQ(job.Title(), "Chain end");
    const std::string line = LastCsvLine(output.Path("results.csv"));
    EXPECT_NE(line.rfind(Server().Url("/chain-end")), std::string::npos) << line;
    // The kept headers are the first response's: the 301 with its Location.
    EXPECT_NE(Headers(job).find("HTTP/1.1 301"), std::string::npos) << Headers(job);
  }
}

// The page's headers are kept, every line as the server sent it; those of its frame and image, which
// arrive later, are not.
TEST_F(ProtocolJobs, ThePagesOwnResponseHeadersAreKept) {
  Job job;
  job.SetOutput(output.Path("headers.png"));
  ASSERT_TRUE(job.Open(Server().Url("/headers?one"))) << job.StatusDump();
  const std::string headers = Headers(job);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  EXPECT_NE(headers.find("X-Page-Mark: page-one\r\nSet-Cookie: srv=42; Path=/\r\nX-Conf-Marker: present\r\n"
                         "Set-Cookie: two=2; Path=/\r\n"),
            std::string::npos)
      << headers;
  EXPECT_EQ(headers.find("X-Page-Mark: frame"), std::string::npos);
  EXPECT_EQ(headers.find("X-Page-Mark: image"), std::string::npos);
  int32_t code = 0;
  Velloc_GetHttpCode(job.velloc, &code);
  EXPECT_EQ(code, 200);
}

// Documents the engine cannot capture end the job at once with their text: no image, no download,
// also for a job given credentials, whose page has a browser context of its own.
TEST_F(ProtocolJobs, ContentThatIsNoPageEndsTheJobWithoutAnImage) {
  struct Case {
    const char* path;
    const char* error;
    bool credentials = false;
  };
  const Case cases[] = {
      {"/doc.pdf", "Application mime type not supported [application/pdf]"},
      {"/setup.exe", "Application mime type not supported [application/x-msdownload]"},
      {"/thing.bin", "Active document is not a web page"},
      {"/thing.bin", "Active document is not a web page", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.credentials ? " with credentials" : ""));
    OutputFolder folder;
    Job job;
    job.SetOutput(folder.Path("shot.png"));
    if (c.credentials) Velloc_SetUsername(job.velloc, u"user");
    EXPECT_FALSE(job.Open(Server().Url(c.path)));
    EXPECT_NE(job.Error().find(c.error), std::string::npos) << job.StatusDump();
    EXPECT_LT(job.ended, 10) << job.StatusDump();
    EXPECT_TRUE(folder.Files().empty()) << "nothing is written or downloaded";
  }
}

// A page with Flash content loads as usual and is marked for the Flash document wait.
TEST_F(ProtocolJobs, FlashContentIsNoticed) {
  Job job;
  job.SetOutput(output.Path("flash.png"));
  ASSERT_TRUE(job.Open(Server().Url("/flash"))) << job.StatusDump();
  EXPECT_EQ(job.velloc->FlashDetected, 1);
  EXPECT_TRUE(output.Has("flash.png"));
}

// The blocked types are compared exactly: a type in capitals is loaded like any other document.
TEST_F(ProtocolJobs, BlockedTypesAreComparedExactly) {
  Job job;
  job.SetOutput(output.Path("capitals.png"));
  job.Open(Server().Url("/PDF"));
  EXPECT_EQ(job.Error().find("Application mime type not supported"), std::string::npos) << job.Error();
}

// Basic and digest authentication are answered with the engine's credentials, a few times at most, never by a
// person: right ones capture the page, wrong or missing ones end with the server's 401.
TEST_F(ProtocolJobs, AuthenticationUsesTheEnginesCredentials) {
  struct Case {
    const char16_t* user;
    const char16_t* password;
    const char* space;
    bool captured;
  };
  // a to c: basic; d and e: digest.
  const Case cases[] = {{u"user", u"wrong", "a", false}, {u"", u"", "b", false}, {u"user", u"secret", "c", true},
                        {u"user", u"wrong", "d", false}, {u"user", u"secret", "e", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.user) + ":" + Narrow(c.password));
    Server().ClearRequests();
    Job job;
    const std::string file = "auth" + std::to_string(n++) + ".png";
    job.SetOutput(output.Path(file));
    Velloc_SetUsername(job.velloc, c.user);
    Velloc_SetPassword(job.velloc, c.password);
    const std::string path = std::string("/") + c.space + "/secret";
    const bool ok = job.Open(Server().Url(path));
    EXPECT_LT(job.ended, 10) << job.StatusDump();
    EXPECT_LE(Server().RequestsTo(path).size(), 5u);
    int32_t code = 0;
    Velloc_GetHttpCode(job.velloc, &code);
    if (c.captured) {
      EXPECT_TRUE(ok) << job.StatusDump();
      EXPECT_EQ(code, 200);
      EXPECT_EQ(job.Title(), "Inside");
      EXPECT_TRUE(output.Has(file));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(job.Error().find("401"), std::string::npos) << job.StatusDump();
      EXPECT_FALSE(output.Has(file));
    }
  }
}

// Engines on four threads load pages with different headers at once; each keeps its own.
TEST_F(ProtocolJobs, EnginesOnSeveralThreadsEachKeepTheirOwnHeaders) {
  constexpr int kEngines = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> headers(kEngines);
  std::atomic<int> succeeded{0};
  for (int i = 0; i < kEngines; i++) {
    threads.emplace_back([&, i] {
      Job job;
      job.SetOutput(output.Path("thread" + std::to_string(i) + ".png"));
      if (job.Open(Server().Url("/headers?t" + std::to_string(i)))) succeeded++;
      headers[i] = Headers(job);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded, kEngines);
  for (int i = 0; i < kEngines; i++)
    EXPECT_NE(headers[i].find("X-Page-Mark: page-t" + std::to_string(i) + "\r\n"), std::string::npos) << headers[i];
}

}  // namespace
