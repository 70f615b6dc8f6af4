// Pages that fight the capture: each job must end well inside its page time-out with the true
// reason, whatever the page does (refreshing itself, moving on by script, loads the browser aborts,
// never completing, a crashed renderer, a killed browser, a renderer that eats the machine's
// memory, thousands of alerts).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../integration_engine/engine_job_harness.h"
#include "browser_pool.h"

using namespace engine_test;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string Html(const std::string& title, const std::string& head, const std::string& body) {
  return "<!DOCTYPE html><html><head><title>" + title + "</title>" + head +
         "</head><body style='margin:0'><div style='height:400px;background:#2a8'></div>" + body + "</body></html>";
}

// Ten levels of ten references each: a few kilobytes that the renderer expands into 10^10 shapes.
std::string SvgUseBomb() {
  std::string svg = "<svg width='800' height='600'><defs><g id='l0'><rect width='4' height='4' fill='red'/></g>";
  for (int level = 1; level <= 10; ++level) {
    svg += "<g id='l" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) {
      svg += "<use href='#l" + std::to_string(level - 1) + "' x='" + std::to_string(i) + "' y='" + std::to_string(i) + "'/>";
    }
    svg += "</g>";
  }
  return svg + "</defs><use href='#l10'/></svg>";
}

void ServePages() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto page = [](std::string text) {
      return [text](const TestRequest&, TestResponse& r) { r.SetBody(text, "text/html"); };
    };
    Server().Route("/plain", page(Html("Arrived", "", "")));
    Server().Route("/refresh0", page(Html("Refresh 0", "<meta http-equiv='refresh' content='0'>", "")));
    Server().Route("/refresh1", page(Html("Refresh 1", "<meta http-equiv='refresh' content='1'>", "")));
    for (const char* delay : {"200", "1500"}) {
      Server().Route(std::string("/moves") + delay,
                     page(Html("Moving", "",
                               "<script>onload=function(){setTimeout(function(){location='/plain'}," +
                                   std::string(delay) + ")}</script>")));
    }
    Server().Route("/nocontent", [](const TestRequest&, TestResponse& r) { r.SetStatus(204); });
    Server().Route("/attachment", [](const TestRequest&, TestResponse& r) {
      r.SetHeader("Content-Disposition", "attachment; filename=data.bin");
      r.SetBody(std::string(2000, 'x'), "application/octet-stream");
    });
    Server().Route("/document.pdf", [](const TestRequest&, TestResponse& r) {
      r.SetBody("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n", "application/pdf");
    });
    Server().Route("/hang", [](const TestRequest&, TestResponse& r) { r.NeverAnswer(); });
    Server().Route("/unfinished", page(Html("Never finished", "", "<img src='/hang'>")));
    Server().Route("/svgbomb", page(Html("Bomb", "", SvgUseBomb())));
    for (int count : {100, 3000}) {
      Server().Route("/alerts" + std::to_string(count),
                     page(Html("Alerts", "",
                               "<script>for (var i = 0; i < " + std::to_string(count) +
                                   "; i++) alert('Alert number ' + i);</script>")));
    }
  });
}

class HostilePages : public ::testing::Test {
 protected:
  void SetUp() override { ServePages(); }
  OutputFolder output;
};

// A page that reloads itself for ever (every second, or at once) is captured as it shows at the
// page time-out (5 s here), as the other loops are.
TEST_F(HostilePages, SelfRefreshingPageIsCapturedAtThePageTimeout) {
  for (const char* path : {"/refresh0", "/refresh1"}) {
    Job job;
    Velloc_SetPageTimeout(job.velloc, 5);
    job.SetOutput(output.Path("refresh.png"));
    EXPECT_TRUE(job.Run(Server().Url(path), std::chrono::seconds(30))) << path << "\n" << job.StatusDump();
    EXPECT_LT(job.ended, 15.0) << path << "\n" << job.StatusDump();
    EXPECT_TRUE(output.Has("refresh.png")) << path;
    std::filesystem::remove(output.Path("refresh.png"));
  }
}

// The document a page moves on to by script after its load event drives the job: it is captured
// promptly, not when the page time-out (20 s) runs out.
TEST_F(HostilePages, PageThatNavigatesItselfIsCapturedFromItsNewDocument) {
  for (const char* path : {"/moves200", "/moves1500"}) {
    Job job;
    job.SetOutput(output.Path("moved.png"));
    EXPECT_TRUE(job.Run(Server().Url(path))) << path << "\n" << job.StatusDump();
    EXPECT_LT(job.ended, 12.0) << path << "\n" << job.StatusDump();
    EXPECT_EQ(job.Title(), "Arrived") << path;
    EXPECT_TRUE(output.Has("moved.png")) << path;
  }
}

// Loads the browser aborts at once end the job at once with the navigation error text.
TEST_F(HostilePages, LoadsTheBrowserAbortsFailAtOnceWithTheirReason) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {Server().Url("/nocontent"), "Navigation error [" + Server().Url("/nocontent") + " (Net: Data not available)]. "},
      {"nosuchscheme://host/page", "Navigation error [nosuchscheme://host/page (Net: Unknown protocol)]. "},
      {"javascript:void(0)", "Navigation error [javascript:void(0) (Net: Invalid url)]. "},
      {Server().Url("/attachment"), "Active document is not a web page. "},
      // The protocol filter refuses a PDF by its type before the browser would take it for a download.
      {Server().Url("/document.pdf"), "Application mime type not supported [application/pdf]. "},
  };
  for (const Case& c : cases) {
    Job job;
    job.SetOutput(output.Path("aborted.png"));
    EXPECT_FALSE(job.Run(c.url)) << c.url;
    EXPECT_EQ(job.Error(), c.error) << c.url;
    EXPECT_LT(job.ended, 6.0) << c.url << "\n" << job.StatusDump();
  }
  EXPECT_TRUE(output.Files().empty());
}

// A page that never completes is captured after the page time-out with the title it already had.
TEST_F(HostilePages, NeverCompletingPageKeepsItsTitle) {
  Job job;
  Velloc_SetPageTimeout(job.velloc, 4);
  job.SetOutput(output.Path("unfinished.png"));
  ASSERT_TRUE(job.Run(Server().Url("/unfinished"))) << job.StatusDump();
  EXPECT_LT(job.ended, 12.0);
  char16_t title[VELLOC_TITLE_SIZE] = u"";
  Velloc_GetTitle(job.velloc, title, VELLOC_TITLE_SIZE);
  EXPECT_EQ(Narrow(title), "Never finished");
  EXPECT_TRUE(output.Has("unfinished.png"));
}

// A crashed renderer and a killed browser are named as such; the next job is captured.
TEST_F(HostilePages, CrashedRendererAndLostBrowserAreNamed) {
  {
    Job job;
    job.SetOutput(output.Path("crash.png"));
    EXPECT_FALSE(job.Run("chrome://crash"));
    EXPECT_NE(job.Error().find("The page's renderer crashed"), std::string::npos) << job.StatusDump();
    EXPECT_LT(job.ended, 6.0);
  }
  {
    Job job;
    job.SetOutput(output.Path("killed.png"));
    Velloc_SetPageTimeout(job.velloc, 20);
    std::atomic<bool> killed{false};
    // The browser goes while the page is still loading (its image never arrives).
    Velloc_SetStatusCallback(job.velloc, &killed, [](VellocStruct*, void* user, const char16_t* text) {
      auto* done = static_cast<std::atomic<bool>*>(user);
      const std::string said = Narrow(text);
      if (!*done && said.rfind("Opening page", 0) == 0 && said.find("unfinished") != std::string::npos) {
        *done = true;
        for (auto& browser : velloc::BrowserPool::Instance().Browsers()) browser->KillForTest();
      }
      return 1;
    });
    EXPECT_FALSE(job.Run(Server().Url("/unfinished")));
    EXPECT_TRUE(killed.load());
    EXPECT_NE(job.Error().find("The browser process was lost"), std::string::npos) << job.Error();
    EXPECT_LT(job.ended, 10.0);
    EXPECT_FALSE(output.Has("killed.png"));
  }
  Job next;
  next.SetOutput(output.Path("next.png"));
  EXPECT_TRUE(next.Run(Server().Url("/plain"))) << next.StatusDump();
  EXPECT_TRUE(output.Has("next.png"));
}

// An SVG <use> bomb grows its renderer without bound. Under a 2 GB budget the renderer is ended
// and the job fails with the memory text long before its page time-out (about 10 s on a quiet
// machine; the renderer grows only as fast as it gets the processor, so the bound leaves room for a
// busy one); without a budget the job fails soon after its time-out; the next job in the same
// browser is captured.
TEST_F(HostilePages, PageThatEatsMemoryIsEndedAtItsBudget) {
  {
    Job job;
    Velloc_SetPageMemory(job.velloc, 2048);
    Velloc_SetPageTimeout(job.velloc, 60);
    job.SetOutput(output.Path("bomb.png"));
    EXPECT_FALSE(job.Run(Server().Url("/svgbomb"), std::chrono::seconds(90)));
    EXPECT_LT(job.ended, 30.0) << job.StatusDump();
    EXPECT_NE(job.Error().find("The page used too much memory ["), std::string::npos) << job.Error();
    EXPECT_NE(job.Error().find(" MB, the budget is 2048 MB]"), std::string::npos) << job.Error();
    EXPECT_FALSE(output.Has("bomb.png"));
    std::printf("svg bomb under 2048 MB failed after %.1f s: %s\n", job.ended, job.Error().c_str());
  }
  {
    // Without a budget the page holds its renderer until the time-out (5 s) and answers nothing
    // after it: the job ends within 10 s of the time-out and says so.
    Job job;
    Velloc_SetPageMemory(job.velloc, 0);
    Velloc_SetPageTimeout(job.velloc, 5);
    job.SetOutput(output.Path("hung.png"));
    EXPECT_FALSE(job.Run(Server().Url("/svgbomb"), std::chrono::seconds(60)));
    EXPECT_LT(job.ended, 15.0) << job.StatusDump();
    EXPECT_EQ(job.Error(), "Page stopped answering after its timeout [5]. ") << job.StatusDump();
    std::printf("svg bomb without a budget failed after %.1f s: %s\n", job.ended, job.Error().c_str());
  }
  Job next;
  next.SetOutput(output.Path("next.png"));
  EXPECT_TRUE(next.Run(Server().Url("/plain"))) << next.StatusDump();
  EXPECT_TRUE(output.Has("next.png"));
}

// The folder a test runs in, holding its own rule file "vellocauto.xml" (found there first).
class RuleFolder {
 public:
  RuleFolder() : previous_(std::filesystem::current_path()) {
    char pattern[] = "/tmp/velloc-hostile-rules-XXXXXX";
    path_ = mkdtemp(pattern);
    std::filesystem::current_path(path_);
    std::ofstream(RulePath()) << "<VellocAutomation></VellocAutomation>\n";
  }
  ~RuleFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  std::string RulePath() const { return path_ + "/vellocauto.xml"; }
  size_t RuleCount() const {
    std::ifstream in(RulePath());
    std::stringstream text;
    text << in.rdbuf();
    size_t count = 0;
    for (size_t at = text.str().find("<MessageBox>"); at != std::string::npos; at = text.str().find("<MessageBox>", at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

// Every alert of a page is answered and learnt, within bounds: 3,000 distinct alerts keep 10 new
// rules, and the job takes about as long as one with 100 (the rule file is read once per job, not
// rewritten per alert). Rewriting the file per alert took 21.7 s against 2.6 s; the bound leaves
// room for a busy machine.
TEST_F(HostilePages, ThousandsOfAlertsKeepTenRulesAndTakeNoLongerThanAHundred) {
  // The library's log (EngineEnvironment) says why each rule beyond the tenth was not kept.
  auto notKept = [] {
    std::ifstream in("/tmp/velloc-engine-jobs-" + std::to_string(getpid()) + ".log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = "answered Ok; rule not kept (a job adds at most 10 rules)";
    size_t count = 0;
    for (size_t at = text.str().find(line); at != std::string::npos; at = text.str().find(line, at + 1)) ++count;
    return count;
  };
  double seconds[2] = {};
  const int counts[2] = {100, 3000};
  for (int i = 0; i < 2; ++i) {
    const size_t saidBefore = notKept();
    RuleFolder rules;
    Job job;
    job.SetOutput(output.Path("alerts.png"));
    EXPECT_TRUE(job.Run(Server().Url("/alerts" + std::to_string(counts[i])), std::chrono::seconds(60)))
        << job.StatusDump();
    seconds[i] = job.ended;
    EXPECT_EQ(rules.RuleCount(), 10u) << counts[i] << " alerts";
    EXPECT_EQ(notKept() - saidBefore, static_cast<size_t>(counts[i] - 10));
  }
  std::printf("100 alerts: %.1f s, 3000 alerts: %.1f s\n", seconds[0], seconds[1]);
  EXPECT_LT(seconds[1], 2 * seconds[0] + 2.0);
}

}  // namespace
