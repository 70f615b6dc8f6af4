// Whole capture jobs in headless Chromium: the settle time after the page reports complete, the
// waits between images, pages that never answer or never finish loading, HTTP errors and refused
// connections, canceled navigations, jobs abandoned by the caller, redirects, and engines on
// several threads at once.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine_job_harness.h"
#include "urlmon_internal.h"

using namespace engine_test;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

const char kPage[] =
    "<!DOCTYPE html><html><head><title>Engine page</title></head>"
    "<body style='margin:0'><div style='height:600px;background:#3070c0'></div></body></html>";

void ServePages() {
  static std::once_flag once;
  std::call_once(once, [] {
    Server().Route("/page", [](const TestRequest&, TestResponse& r) { r.SetBody(kPage, "text/html"); });
    Server().Route("/hang", [](const TestRequest&, TestResponse& r) { r.NeverAnswer(); });
    // The document arrives but one of its images never does, so the page never completes.
    Server().Route("/unfinished", [](const TestRequest&, TestResponse& r) {
      r.SetBody("<html><head><title>Unfinished</title></head><body><p>text</p><img src='/hang'></body></html>",
                "text/html");
    });
    Server().Route("/missing", [](const TestRequest&, TestResponse& r) {
      r.SetStatus(404);
      r.SetBody("<html><head><title>Not here</title></head><body><h1>404</h1></body></html>", "text/html");
    });
    Server().Route("/canceled", [](const TestRequest&, TestResponse& r) {
      r.SetBody("<html><head><title>navigation canceled</title></head><body>x</body></html>", "text/html");
    });
    Server().Route("/meta", [](const TestRequest&, TestResponse& r) {
      r.SetBody("<html><head><title>Meta page</title><meta http-equiv='refresh' content='0; url=/page'></head>"
                "<body>moving</body></html>",
                "text/html");
    });
    Server().Route("/prompt", [](const TestRequest&, TestResponse& r) {
      r.SetBody("<html><head><title>Asking</title></head><body><script>"
                "document.title = prompt('Your name?', 'nobody');</script></body></html>",
                "text/html");
    });
    Server().Route("/moved", [](const TestRequest&, TestResponse& r) { r.Redirect(302, "/page"); });
  });
}

// A port on this machine with nobody listening on it.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

class EngineJobs : public ::testing::Test {
 protected:
  void SetUp() override { ServePages(); }
  OutputFolder output;
};

}  // namespace

// The handler runs DocumentWait + 2 ticks after the top-level document complete started the
// document wait; ticks are at least a second apart.
TEST_F(EngineJobs, DocumentWaitSettlesTwoTicksBeyondTheConfiguredWait) {
  for (int wait : {0, 5}) {
    SCOPED_TRACE(wait);
    Job job;
    job.SetOutput(output.Path("wait" + std::to_string(wait) + ".png"));
    Velloc_SetDocumentWait(job.velloc, wait);
    ASSERT_TRUE(job.Run(Server().Url("/page"))) << job.StatusDump();
    ASSERT_FALSE(job.documentEvents.empty());
    ASSERT_GE(job.documentWaitTick, 0);
    ASSERT_GE(job.handlerTick, 0);
    EXPECT_EQ(job.handlerTick - job.documentWaitTick, (wait + 2) * 1000) << job.StatusDump();
    EXPECT_GT(job.handlerRan - job.documentEvents.back(), wait + 1.0) << job.StatusDump();
    const TimedText* waiting = job.FindStatus("Waiting 5.0 seconds for document to load");
    const TimedText* reached = job.FindStatus("Document wait time of 5.0s has been reached");
    if (wait == 5) {
      ASSERT_NE(waiting, nullptr) << job.StatusDump();
      ASSERT_NE(reached, nullptr) << job.StatusDump();
      EXPECT_EQ(waiting->tickMs - job.documentWaitTick, 3000) << job.StatusDump();  // on the third tick
      EXPECT_EQ(reached->tickMs - job.documentWaitTick, 7000) << job.StatusDump();
    } else {
      EXPECT_EQ(waiting, nullptr);
      EXPECT_EQ(job.FindStatus("Document wait time"), nullptr);
    }
    EXPECT_TRUE(output.Has("wait" + std::to_string(wait) + ".png"));
    EXPECT_EQ(job.Title(), "Engine page");
    EXPECT_EQ(job.statuses.back().text, "Complete.");
  }
}

TEST_F(EngineJobs, ImageLoopTakesOneFilePerImageAfterEachWait) {
  Job job;
  job.SetOutput(output.Path("shot.png"));
  Velloc_SetImageWaitLoop(job.velloc, 3);
  Velloc_SetImageWait(job.velloc, 2);
  ASSERT_TRUE(job.Open(Server().Url("/page"))) << job.StatusDump();
  EXPECT_EQ(output.Files(), (std::vector<std::string>{"shot-1.png", "shot-2.png", "shot-3.png"}));
  // Each image waits two ticks: the wait's first status on its first tick, the image on its second.
  std::vector<std::string> loops;
  std::vector<int32_t> waitTicks;
  for (const TimedText& s : job.statuses) {
    if (s.text.rfind("Waiting 2.0 seconds for before creating image", 0) == 0) {
      loops.push_back(s.text);
      waitTicks.push_back(s.tickMs);
    } else if (s.text == "Image creation wait time of 2.0s has been reached" && !waitTicks.empty()) {
      EXPECT_EQ(s.tickMs - waitTicks.back(), 1000) << job.StatusDump();
    }
  }
  EXPECT_EQ(loops, (std::vector<std::string>{"Waiting 2.0 seconds for before creating image (loop 0/3)",
                                             "Waiting 2.0 seconds for before creating image (loop 1/3)",
                                             "Waiting 2.0 seconds for before creating image (loop 2/3)"}));
}

// Also a second job on the same instance counts its images from the start again.
TEST_F(EngineJobs, ImageLoopWithoutAWaitStillTakesEveryImage) {
  Job job;
  job.SetOutput(output.Path("quick.png"));
  Velloc_SetImageWaitLoop(job.velloc, 2);
  ASSERT_TRUE(job.Open(Server().Url("/page"))) << job.StatusDump();
  EXPECT_EQ(output.Files(), (std::vector<std::string>{"quick-1.png", "quick-2.png"}));
  job.SetOutput(output.Path("again.png"));
  ASSERT_TRUE(job.Open(Server().Url("/page"))) << job.StatusDump();
  EXPECT_EQ(output.Files(),
            (std::vector<std::string>{"again-1.png", "again-2.png", "quick-1.png", "quick-2.png"}));
}

// The page timer fires once; what follows depends on whether the page's browser object was seen.
// Here the document arrived but an image never does: the page is captured as it stands.
TEST_F(EngineJobs, PageTimeoutCapturesAPageThatNeverCompletes) {
  Job job;
  job.SetOutput(output.Path("unfinished.png"));
  Velloc_SetPageTimeout(job.velloc, 2);
  ASSERT_TRUE(job.Run(Server().Url("/unfinished"))) << job.StatusDump();
  const TimedText* fired = job.FindStatus("Page timeout of 2.0s has been reached");
  ASSERT_NE(fired, nullptr) << job.StatusDump();
  EXPECT_EQ(fired->tickMs - job.waitStateTick, 2000) << job.StatusDump();
  EXPECT_GT(fired->seconds, 2.0) << job.StatusDump();
  // The document wait that follows the time-out: two ticks.
  EXPECT_EQ(job.handlerTick - fired->tickMs, 2000) << job.StatusDump();
  EXPECT_TRUE(job.documentEvents.empty());
  EXPECT_TRUE(output.Has("unfinished.png"));
  EXPECT_EQ(job.Title(), "Unfinished");
}

// A server that never answers: the browser object is known (it names itself before the request
// goes out) but no document ever arrives, so the time-out fails the job at once.
TEST_F(EngineJobs, PageTimeoutEndsAJobWhoseServerNeverAnswers) {
  Job job;
  job.SetOutput(output.Path("hang.png"));
  Velloc_SetPageTimeout(job.velloc, 2);
  job.Run(Server().Url("/hang"), std::chrono::seconds(60));
  const TimedText* fired = job.FindStatus("Page timeout of 2.0s has been reached");
  ASSERT_NE(fired, nullptr) << job.StatusDump();
  EXPECT_EQ(fired->tickMs - job.waitStateTick, 2000) << job.StatusDump();
  EXPECT_EQ(job.Error(), "Page load timeout [2]. ") << job.StatusDump();
  EXPECT_FALSE(output.Has("hang.png"));
  EXPECT_LT(job.ended, 15.0) << job.StatusDump();
}

// An ignored error lets the job go on to its image, but the error text stays for the caller, so
// the job still reports failure.
TEST_F(EngineJobs, HttpErrorsStopTheJobUnlessIgnored) {
  for (int ignore : {0, 1}) {
    SCOPED_TRACE(ignore);
    Job job;
    const std::string file = "missing" + std::to_string(ignore) + ".png";
    job.SetOutput(output.Path(file));
    Velloc_SetIgnoreErrors(job.velloc, ignore);
    const bool ok = job.Open(Server().Url("/missing"));
    int32_t code = 0;
    Velloc_GetHttpCode(job.velloc, &code);
    EXPECT_EQ(code, 404);
    EXPECT_FALSE(ok);
    EXPECT_EQ(output.Has(file), ignore == 1) << job.StatusDump();
    EXPECT_EQ(job.Error().rfind("Navigation error [" + Server().Url("/missing") + " (404", 0), 0u) << job.StatusDump();
  }
}

TEST_F(EngineJobs, RefusedConnectionFailsTheJob) {
  Job job;
  job.SetOutput(output.Path("refused.png"));
  EXPECT_FALSE(job.Open("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
  EXPECT_FALSE(job.Error().empty());
  EXPECT_FALSE(output.Has("refused.png"));
  EXPECT_LT(job.ended, 10.0);
}

TEST_F(EngineJobs, APageTitledNavigationCanceledFailsTheJob) {
  Job job;
  job.SetOutput(output.Path("canceled.png"));
  EXPECT_FALSE(job.Open(Server().Url("/canceled")));
  EXPECT_NE(job.Error().find("Navigation canceled. "), std::string::npos) << job.StatusDump();
  EXPECT_FALSE(output.Has("canceled.png"));
}

TEST_F(EngineJobs, ExitCallbackAbandonsTheJob) {
  Job job;
  job.SetOutput(output.Path("abandoned.png"));
  job.SetExit([](int) { return 1; });
  job.Open(Server().Url("/page"));
  EXPECT_LT(job.ended, 5.0) << job.StatusDump();
  EXPECT_FALSE(output.Has("abandoned.png"));
  EXPECT_GE(job.exitCalls, 1);
}

// The control's own prompt window is found by the dialog watchdog and answered with its text.
TEST_F(EngineJobs, ScriptPromptIsAnsweredByTheWatchdog) {
  Job job;
  job.SetOutput(output.Path("prompt.png"));
  ASSERT_TRUE(job.Open(Server().Url("/prompt"))) << job.StatusDump();
  EXPECT_EQ(job.Title(), "B mtjh jun");
  EXPECT_LT(job.ended, 8.0);
}

TEST_F(EngineJobs, MetaRefreshIsWaitedThroughOnce) {
  Job job;
  job.SetOutput(output.Path("meta.png"));
  Velloc_SetRedirectMaximum(job.velloc, 1);
  ASSERT_TRUE(job.Open(Server().Url("/meta"))) << job.StatusDump();
  EXPECT_EQ(job.Title(), "Engine page");
  EXPECT_EQ(job.velloc->RedirectCount, 1);
  EXPECT_EQ(job.RedirectUrl(), Server().Url("/page"));
  EXPECT_TRUE(output.Has("meta.png"));
}

// The redirect is recorded by the protocol filter (its Location header, then the redirect itself).
TEST_F(EngineJobs, ServerRedirectIsCountedAndItsTargetKept) {
  if (!velloc::Urlmon_FactoryFor("http")) GTEST_SKIP() << "no protocol filter registered in this build";
  Job job;
  job.SetOutput(output.Path("moved.png"));
  ASSERT_TRUE(job.Open(Server().Url("/moved"))) << job.StatusDump();
  EXPECT_EQ(job.velloc->RedirectCount, 2);
  EXPECT_EQ(job.RedirectUrl(), Server().Url("/page"));
  EXPECT_EQ(job.Title(), "Engine page");
}

TEST_F(EngineJobs, CustomHeadersCookiesAndPostReachTheServer) {
  Server().ClearRequests();
  Job job;
  job.SetOutput(output.Path("post.png"));
  Velloc_SetCustomHeaders(job.velloc, u"X-Engine: one||Cookie: session=abc");
  Velloc_SetPostData(job.velloc, u"a=1&b=\u00e9");
  Velloc_SetUserAgent(job.velloc, u"EngineTest/1.0");
  ASSERT_TRUE(job.Open(Server().Url("/page"))) << job.StatusDump();
  auto requests = Server().RequestsTo("/page");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1&b=\xc3\xa9");
  EXPECT_EQ(requests[0].Header("X-Engine"), "one");
  EXPECT_EQ(requests[0].Header("User-Agent"), "EngineTest/1.0");
  EXPECT_NE(requests[0].Header("Cookie").find("session=abc"), std::string::npos);
}

// Each thread runs its own engine; the window registry names each engine window by its thread.
TEST_F(EngineJobs, EnginesOnSeveralThreadsEachCaptureTheirOwnPage) {
  for (int count : {2, 4}) {
    SCOPED_TRACE(count);
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    std::atomic<int> foundByThread{0};
    for (int i = 0; i < count; i++) {
      threads.emplace_back([&, i] {
        Job job;
        const std::string file = "engine" + std::to_string(count) + "-" + std::to_string(i) + ".png";
        job.SetOutput(output.Path(file));
        Velloc_SetDocumentCallback(job.velloc, &foundByThread, [](VellocStruct* velloc, void* user, IHTMLDocument2*) {
          HWND window = nullptr;
          if (ScriptDispatcher_Lookup(std::to_string(GetCurrentThreadId()).c_str(), &window) &&
              window == velloc->Window)
            ++*static_cast<std::atomic<int>*>(user);
          return 1;
        });
        HWND left = nullptr;
        if (job.Open(Server().Url("/page?n=" + std::to_string(i))) && output.Has(file) &&
            job.Title() == "Engine page" &&
            !ScriptDispatcher_Lookup(std::to_string(GetCurrentThreadId()).c_str(), &left))
          succeeded++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded, count);
    EXPECT_GE(foundByThread, count);
  }
}

// Without a size or a minimum a fluid page is laid out at desktop width, not wrapped at its
// longest word in a one-pixel view; with a minimum it starts from that. A fluid page fills its view,
// as wide as the browser's own screenshot of that view.
TEST_F(EngineJobs, AFluidPageTakesTheDesktopWidthOrTheMinimum) {
  for (int minimum : {0, 800}) {
    SCOPED_TRACE(minimum);
    Job job;
    job.SetOutput(output.Path("fluid" + std::to_string(minimum) + ".png"));
    Velloc_SetBrowserWidthMinimum(job.velloc, minimum);
    ASSERT_TRUE(job.Open(Server().Url("/page"))) << job.StatusDump();
    EXPECT_EQ(job.velloc->CurrentBrowserWidth, minimum ? minimum : 1024);
    EXPECT_EQ(job.velloc->CurrentBrowserHeight, 600);
  }
}
