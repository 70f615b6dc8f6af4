// The DevTools connection and the browser pool against a real headless browser and the test server:
// calls, sessions and their events, typed errors (protocol, time-out, lost connection), crash
// recovery, the pool's least-loaded leasing, and browsers never outliving their process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "browser_pool.h"
#include "cdp.h"
#include "control_host.h"
#include "test_server.h"

extern char** environ;

namespace velloc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::TestRequest;
using test::TestResponse;
using test::TestServer;

// Collects a session's events; tests wait for the ones they expect.
class EventLog {
 public:
  // The returned handler captures this, so the log must outlive its subscription; the fixture
  // unsubscribes in TearDown before its log is destroyed. Each event is appended under the lock,
  // and notify_all wakes every WaitFor, which then rescans the whole list.
  CdpEventHandler Handler() {
    return [this](const std::string& method, json&& params) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(method, std::move(params));
      arrived_.notify_all();
    };
  }

  // The first event of that method whose params satisfy the predicate; null json on time-out.
  json WaitFor(const std::string& method, std::function<bool(const json&)> matches = nullptr,
               std::chrono::milliseconds timeout = 10s) {
    // The predicate scans all logged events from the start, so an event that arrived before the
    // call is found at once. The first match in arrival order wins. If nothing matches before the
    // time-out, found stays a null json.
    std::unique_lock<std::mutex> lock(mutex_);
    json found;
    arrived_.wait_for(lock, timeout, [&] {
      for (const auto& [name, params] : events_) {
        if (name == method && (!matches || matches(params))) {
          found = params;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // This is a snapshot copied under the lock, in arrival order, and holds only the events logged
  // so far.
  std::vector<json> All(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<json> all;
    for (const auto& [name, params] : events_) {
      if (name == method) all.push_back(params);
    }
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Events are never removed. The fixture builds a fresh log for each test, so one test's events
  // never reach the next.
  std::vector<std::pair<std::string, json>> events_;
};

// Width and height from a PNG's IHDR, after checking the signature.
bool ReadPngSize(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height) {
  // The IHDR chunk follows the 8-byte signature and a 4-byte length, so its type sits at offset 12
  // and its big-endian width and height at 16 and 20. That is why 24 bytes is the minimum. For
  // example, the bytes 00 00 02 80 at offset 16 give a width of 640.
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || memcmp(png.data(), signature, 8) != 0 || memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return false;
  }
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  width = be32(16);
  height = be32(20);
  return true;
}

// Signal 0 only probes whether the process exists: ESRCH means it is gone. When its stat file
// cannot be read, the process is also treated as gone.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return true;
  return state == "Z" || state == "X";  // killed, waiting for init to reap it
}

// True while a live process of the group remains (the browser's helpers share its group).
bool GroupHasLiveMembers(pid_t group) {
  // Entries of /proc that are not processes have no readable stat and are skipped. Fields are read
  // after the last ')' because the command name in parentheses may itself contain spaces or
  // parentheses. The +2 skips the ") " so that the next fields are state, parent and process
  // group, in that order.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = 0, processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != "Z" && state != "X") return true;
  }
  return false;
}

// The pid also serves as the group id here. So helpers are waited for only when they share a
// process group whose id is the browser's pid. Polling every 20 ms, this returns true only once
// the process and every live member of that group are gone.
bool WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ProcessGone(pid) || GroupHasLiveMembers(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Every browser of these tests uses profile slots in a temporary directory, removed at the end.
class TemporaryProfiles {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. The previous
  // value of VELLOC_PROFILE_DIR is kept so the destructor can restore it. The pool test checks
  // that profile directories start with this directory plus "/profile-".
  TemporaryProfiles() {
    char pattern[] = "/tmp/velloc-cdp-test-XXXXXX";
    directory_ = mkdtemp(pattern);
    const char* previous = getenv("VELLOC_PROFILE_DIR");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    setenv("VELLOC_PROFILE_DIR", directory_.c_str(), 1);
  }
  // The variable is restored (or unset when there was none) before the tree is removed. Removal
  // errors are ignored, so a profile still held open cannot throw from a destructor.
  ~TemporaryProfiles() {
    if (hadPrevious_) setenv("VELLOC_PROFILE_DIR", previous_.c_str(), 1);
    else unsetenv("VELLOC_PROFILE_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& Directory() const { return directory_; }

 private:
  std::string directory_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// One browser and one server for the whole suite; each test gets a fresh page target.
class CdpTest : public ::testing::Test {
 protected:
  // The suite state lives in static pointers and outlives the per-test fixture objects. If
  // StartBrowser throws, browser_ stays null, and SetUp then fails each test instead of
  // dereferencing it.
  static void SetUpTestSuite() {
    profiles_ = new TemporaryProfiles();
    server_ = new TestServer();
    browser_ = new std::shared_ptr<BrowserProcess>(BrowserPool::StartBrowser(CdpDeadlineIn(30s)));
  }
  // The browser reference is dropped first and the profiles last, so the profile directory is
  // removed only after the suite's browser reference has been released.
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
    delete server_;
    delete profiles_;
  }

  // ClearRequests keeps RequestsTo limited to this test's own traffic, which is why a single page
  // load is expected to count exactly one request. The subscription comes before Page.enable so
  // that no page event is missed.
  void SetUp() override {
    ASSERT_NE(browser_, nullptr);
    server_->ClearRequests();
    target_ = CdpOpenPageTarget(Connection(), false, CdpDeadlineIn(10s));
    Connection().Subscribe(target_.sessionId, events_.Handler());
    Page("Page.enable");
  }
  // Unsubscribing first stops the connection from calling into events_, which is destroyed with
  // this fixture object.
  void TearDown() override {
    Connection().Unsubscribe(target_.sessionId);
    CdpClosePageTarget(Connection(), target_, CdpDeadlineIn(5s));
  }

  static CdpConnection& Connection() { return *(*browser_)->Connection(); }
  // Each call gets a deadline computed from now, on this test's own page session.
  json Page(const std::string& method, const json& params = json::object(), std::chrono::milliseconds timeout = 10s) {
    return Connection().Call(target_.sessionId, method, params, CdpDeadlineIn(timeout));
  }
  // returnByValue brings the result back as JSON, and awaitPromise makes a promise resolve first,
  // as the fetch test needs. A result without a value field, such as undefined, yields a null
  // json.
  json Evaluate(const std::string& expression, std::chrono::milliseconds timeout = 10s) {
    json reply = Page("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                      timeout);
    return reply["result"].value("value", json());
  }
  // An errorText in the reply means the navigation itself failed. Because WaitFor also matches
  // events logged earlier, the load wait is meaningful only for the first navigation of a test.
  void NavigateAndWait(const std::string& url) {
    json reply = Page("Page.navigate", {{"url", url}});
    ASSERT_FALSE(reply.contains("errorText")) << reply.dump();
    ASSERT_FALSE(events_.WaitFor("Page.loadEventFired").is_null()) << "no load event for " << url;
  }

  // These statics are shared by the whole suite, while target_ and events_ are fresh for every
  // test.
  static TemporaryProfiles* profiles_;
  static TestServer* server_;
  static std::shared_ptr<BrowserProcess>* browser_;
  CdpPageTarget target_;
  EventLog events_;
};

TemporaryProfiles* CdpTest::profiles_ = nullptr;
TestServer* CdpTest::server_ = nullptr;
std::shared_ptr<BrowserProcess>* CdpTest::browser_ = nullptr;


TEST_F(CdpTest, NavigatesEvaluatesAndCapturesThroughItsSession) {
  NavigateAndWait(server_->Url("/cdp/basic.html"));
  EXPECT_EQ(Evaluate("document.title"), "Basic page");
  EXPECT_EQ(Evaluate("document.getElementById('greeting').textContent"), "Hello from the test server");
  // Exactly one request is expected because SetUp cleared the server's log and this page was
  // loaded once.
  ASSERT_EQ(server_->RequestsTo("/cdp/basic.html").size(), 1u);
  EXPECT_EQ(server_->RequestsTo("/cdp/basic.html")[0].method, "GET");

  // The session's own events arrived, naming the page it loaded.
  json navigated = events_.WaitFor("Page.frameNavigated");
  ASSERT_FALSE(navigated.is_null());
  EXPECT_EQ(navigated["frame"].value("url", ""), server_->Url("/cdp/basic.html"));

  // A scale factor of 1 makes the PNG's pixel size equal the CSS viewport, so the capture is
  // exactly 640 by 480.
  Page("Emulation.setDeviceMetricsOverride", {{"width", 640}, {"height", 480}, {"deviceScaleFactor", 1}, {"mobile", false}});
  json shot = Page("Page.captureScreenshot", {{"format", "png"}});
  std::vector<uint8_t> png;
  ASSERT_TRUE(CdpDecodeBase64(shot.value("data", ""), png));
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(ReadPngSize(png, width, height));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  // Replies of megabytes (screenshots of long pages) arrive whole.
  json large = Evaluate("'ab'.repeat(1 << 20) + 'end'");
  ASSERT_TRUE(large.is_string());
  // 'ab'.repeat(1 << 20) is 2,097,152 characters, and adding 'end' makes 2,097,155, which is (2 <<
  // 20) + 3. The substring starting two characters before the repeat ends is the final "ab" plus
  // "end", giving "abend".
  EXPECT_EQ(large.get<std::string>().size(), (2u << 20) + 3);
  EXPECT_EQ(large.get<std::string>().substr((2u << 20) - 2), "abend");
}

TEST_F(CdpTest, EventsReachOnlyTheirOwnSession) {
  // The second page gets its own log and subscription. Its navigation is not awaited until after
  // the main page's load, so the loads of the two sessions overlap.
  CdpPageTarget other = CdpOpenPageTarget(Connection(), true, CdpDeadlineIn(10s));
  EventLog otherEvents;
  Connection().Subscribe(other.sessionId, otherEvents.Handler());
  Connection().Call(other.sessionId, "Page.enable", json::object(), CdpDeadlineIn(10s));
  Connection().Call(other.sessionId, "Page.navigate", {{"url", server_->Url("/cdp/other.html")}}, CdpDeadlineIn(10s));
  NavigateAndWait(server_->Url("/cdp/basic.html"));
  ASSERT_FALSE(otherEvents.WaitFor("Page.loadEventFired").is_null());

  for (const json& event : events_.All("Page.frameNavigated")) {
    EXPECT_EQ(event["frame"].value("url", ""), server_->Url("/cdp/basic.html"));
  }
  for (const json& event : otherEvents.All("Page.frameNavigated")) {
    EXPECT_EQ(event["frame"].value("url", ""), server_->Url("/cdp/other.html"));
  }
  // Without this check, the loop over the other session's events above could pass vacuously if it
  // saw no events at all.
  EXPECT_FALSE(otherEvents.All("Page.frameNavigated").empty());
  Connection().Unsubscribe(other.sessionId);
  CdpClosePageTarget(Connection(), other, CdpDeadlineIn(5s));
}

TEST_F(CdpTest, ProtocolErrorsNameTheMethodAndTheBrowsersText) {
  // messagePart is a substring the browser's error text must contain. The session "page" stands
  // for the test's real session id, and "ession" matches either capitalisation.
  struct Case {
    std::string session;
    std::string method;
    json params;
    std::string messagePart;
  };
  const Case cases[] = {
      {"page", "Page.noSuchMethod", json::object(), "wasn't found"},
      {"page", "Runtime.evaluate", json::object(), "expression"},  // required parameter missing
      {"unknown-session", "Runtime.evaluate", {{"expression", "1"}}, "ession"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " on " + c.session);
    try {
      // A call that returns normally means no error was raised, which is recorded as a failure.
      // The catch then checks the kind, the method, the browser's own text, and that what() names
      // the method.
      Connection().Call(c.session == "page" ? target_.sessionId : c.session, c.method, c.params, CdpDeadlineIn(5s));
      ADD_FAILURE() << "no error";
    } catch (const CdpError& error) {
      EXPECT_EQ(error.Kind(), CdpErrorKind::Protocol);
      EXPECT_EQ(error.Method(), c.method);
      EXPECT_NE(error.Message().find(c.messagePart), std::string::npos) << error.Message();
      EXPECT_NE(std::string(error.what()).find(c.method), std::string::npos) << error.what();
    }
  }
  // The connection still works after errors.
  EXPECT_EQ(Evaluate("6 * 7"), 42);
}

// An open alert blocks the page's script, so every later call on this session waits. The first
// call's callback records either its value or the error text, and it is answered only after the
// dialog is handled.
TEST_F(CdpTest, CallsToAPageBlockedByAnAlertTimeOut) {
  NavigateAndWait(server_->Url("/cdp/basic.html"));
  std::promise<std::string> alertAnswered;
  Connection().CallAsync(target_.sessionId, "Runtime.evaluate", {{"expression", "alert('stop'); 'after'"}},
                         CdpDeadlineIn(20s), [&](json&& result, const CdpError* error) {
                           alertAnswered.set_value(error ? error->what() : result["result"].value("value", ""));
                         });
  json dialog = events_.WaitFor("Page.javascriptDialogOpening");
  ASSERT_FALSE(dialog.is_null());
  EXPECT_EQ(dialog.value("message", ""), "stop");

  // Synchronous: fails at its deadline with a time-out, not later.
  const auto start = std::chrono::steady_clock::now();
  // A 500 ms deadline must produce a Timeout no earlier than 450 ms and well under 3 s. This shows
  // the call fails at its own deadline rather than waiting for the alert.
  try {
    Evaluate("1 + 1", 500ms);
    ADD_FAILURE() << "the call was answered while the alert was open";
  } catch (const CdpError& error) {
    EXPECT_EQ(error.Kind(), CdpErrorKind::Timeout) << error.what();
    EXPECT_EQ(error.Method(), "Runtime.evaluate");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 450ms);
  EXPECT_LT(waited, 3s);

  // Asynchronous: the callback gets the time-out.
  std::promise<CdpErrorKind> asyncOutcome;
  // Protocol stands in for "no error" here, so an unexpected answer makes the kind comparison
  // fail.
  Connection().CallAsync(target_.sessionId, "Runtime.evaluate", {{"expression", "2"}}, CdpDeadlineIn(300ms),
                         [&](json&&, const CdpError* error) {
                           asyncOutcome.set_value(error ? error->Kind() : CdpErrorKind::Protocol);
                         });
  auto outcome = asyncOutcome.get_future();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), CdpErrorKind::Timeout);

  // Answering the dialog releases the page; the late answers of the timed-out calls are dropped.
  Page("Page.handleJavaScriptDialog", {{"accept", true}});
  // The dialog is handled through the same session, which unblocks the first call, so it now
  // delivers "after". Calls that timed out earlier must not disturb later replies, as the final 3
  // + 4 shows.
  auto answered = alertAnswered.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "after");
  EXPECT_EQ(Evaluate("3 + 4"), 7);
}

TEST_F(CdpTest, ACrashedPageFailsItsOwnCallsOnly) {
  NavigateAndWait(server_->Url("/cdp/basic.html"));
  std::promise<std::string> pending;
  Connection().CallAsync(target_.sessionId, "Runtime.evaluate", {{"expression", "alert('wait')"}}, CdpDeadlineIn(20s),
                         [&](json&&, const CdpError* error) {
                           pending.set_value(error ? CdpErrorKindName(error->Kind()) : "answered");
                         });
  ASSERT_FALSE(events_.WaitFor("Page.javascriptDialogOpening").is_null());
  // The crash call has no callback, since the crashing page may never answer it.
  Connection().CallAsync(target_.sessionId, "Page.crash", json::object(), CdpDeadlineIn(5s), nullptr);
  auto outcome = pending.get_future();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  // The pending call fails with the kind named "session closed", not a time-out, well before its
  // 20 s deadline.
  EXPECT_EQ(outcome.get(), std::string("session closed"));
  EXPECT_FALSE(events_.WaitFor("Inspector.targetCrashed").is_null());
  // The browser and its other pages carry on.
  EXPECT_TRUE(Connection().IsConnected());
  // A new page on the same connection still answers, showing that the crash stayed inside its own
  // target.
  CdpPageTarget other = CdpOpenPageTarget(Connection(), false, CdpDeadlineIn(10s));
  json reply = Connection().Call(other.sessionId, "Runtime.evaluate", {{"expression", "'alive'"}}, CdpDeadlineIn(10s));
  EXPECT_EQ(reply["result"].value("value", ""), "alive");
  CdpClosePageTarget(Connection(), other, CdpDeadlineIn(5s));
}

TEST_F(CdpTest, ClosingAPageClosesTheWindowsItOpenedAndTheirsInTurn) {
  // This builds a route handler that serves an HTML page running the given script.
  auto page = [](const std::string& script) {
    return [script](const TestRequest&, TestResponse& response) {
      response.SetBody("<html><body><script>" + script + "</script></body></html>", "text/html");
    };
  };
  server_->Route("/cdp/opener.html", page("window.open('/cdp/opened.html', 'one')"));
  server_->Route("/cdp/opened.html", page("window.open('/cdp/opened-in-turn.html', 'two')"));
  server_->Route("/cdp/opened-in-turn.html", page("setInterval(() => fetch('/cdp/still-running'), 100)"));
  // Target.getTargets is sent on the browser-level session (empty id), so it lists the popups as
  // well as the page.
  auto open = [&](const std::string& path) {
    const json targets = Connection().Call("", "Target.getTargets", json::object(), CdpDeadlineIn(5s));
    for (const json& info : targets["targetInfos"])
      if (info.value("url", "") == server_->Url(path)) return true;
    return false;
  };
  NavigateAndWait(server_->Url("/cdp/opener.html"));
  // Polling every 50 ms for up to 10 s allows for the popups to load one after the other.
  ASSERT_TRUE(test::PumpUntil([&] { return open("/cdp/opened.html") && open("/cdp/opened-in-turn.html"); }, 10s, 50ms));

  CdpClosePageTarget(Connection(), target_, CdpDeadlineIn(5s));
  EXPECT_TRUE(test::PumpUntil([&] { return !open("/cdp/opened.html") && !open("/cdp/opened-in-turn.html"); }, 5s, 50ms));
  // Nothing of the page runs on once it is gone.
  const size_t calls = server_->RequestsTo("/cdp/still-running").size();
  // The last page fetches every 100 ms, so about five more requests would arrive during this pause
  // if it were still running.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server_->RequestsTo("/cdp/still-running").size(), calls);
}

TEST_F(CdpTest, TheServersRedirectsCookiesAndPostsReachTheBrowser) {
  // The cookie is set on the redirect response itself, so the browser must keep it while following
  // the 302.
  server_->Route("/cdp/login", [](const TestRequest&, TestResponse& response) {
    response.AddCookie("session=abc; Path=/");
    response.Redirect(302, "/cdp/basic.html?from=login");
  });
  server_->Route("/cdp/echo", [](const TestRequest& request, TestResponse& response) {
    response.SetBody("<title>" + request.method + " " + request.body + "</title>", "text/html");
  });
  NavigateAndWait(server_->Url("/cdp/login"));
  EXPECT_EQ(Evaluate("location.search"), "?from=login");
  EXPECT_EQ(Evaluate("document.cookie"), "session=abc");
  auto landed = server_->RequestsTo("/cdp/basic.html");
  ASSERT_FALSE(landed.empty());
  EXPECT_EQ(landed.back().query, "from=login");
  // The server sees both the query kept through the redirect and the cookie sent back on the
  // landing request.
  EXPECT_EQ(landed.back().Header("cookie"), "session=abc");

  // The promise from fetch is awaited by Evaluate, so the value compared is the echoed body text.
  EXPECT_EQ(Evaluate("fetch('/cdp/echo', {method: 'POST', body: 'a=1&b=2'}).then(r => r.text())"),
            "<title>POST a=1&b=2</title>");
  auto posts = server_->RequestsTo("/cdp/echo");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "a=1&b=2");
}

// ---- The pool ----------------------------------------------------------------------------------

class CdpPoolTest : public ::testing::Test {
 protected:
  // The pool is a shared singleton, so any browsers left by other suites are shut down and the
  // size is set before each test. profiles_ is constructed before SetUp runs, so browsers started
  // here use its directory.
  void SetUp() override {
    BrowserPool::Instance().Shutdown();  // start from no browsers (other suites share the pool)
    BrowserPool::Instance().SetSize(2);
  }
  // The default size is restored only after Shutdown, which leaves no browsers behind for the next
  // suite.
  void TearDown() override {
    BrowserPool::Instance().Shutdown();
    BrowserPool::Instance().SetSize(BrowserPool::DefaultSize());
  }
  TemporaryProfiles profiles_;
};

// With a size of 2, the first two leases each start their own browser with a separate pid and
// profile directory.
TEST_F(CdpPoolTest, SpreadsLeasesOverItsBrowsersAndClosesThemAtShutdown) {
  BrowserPool& pool = BrowserPool::Instance();
  BrowserLease first = pool.Acquire();
  BrowserLease second = pool.Acquire();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Browser().Pid(), second.Browser().Pid());
  EXPECT_NE(first.Browser().ProfileDirectory(), second.Browser().ProfileDirectory());
  EXPECT_EQ(first.Browser().ProfileDirectory().rfind(profiles_.Directory() + "/profile-", 0), 0u);
  EXPECT_EQ(pool.Browsers().size(), 2u);

  // Full: a third lease shares, and the next one goes to the less loaded browser.
  BrowserLease third = pool.Acquire();
  // The pool is full, so the third lease reuses one of the two browsers instead of starting
  // another.
  EXPECT_EQ(pool.Browsers().size(), 2u);
  BrowserProcess& shared = third.Browser();
  BrowserLease fourth = pool.Acquire();
  EXPECT_NE(fourth.Browser().Pid(), shared.Pid());
  // Four leases spread over two browsers give loads of 2 and 2, so the loads sum to the number of
  // leases.
  EXPECT_EQ(first.Browser().Load() + second.Browser().Load(), 4);

  // Both answer on their own pipes.
  for (BrowserLease* lease : {&first, &second}) {
    // Each lease's connection is called on its browser-level session, proving that both browsers
    // answer on their own connections.
    json version = lease->Connection().Call("", "Browser.getVersion", json::object(), CdpDeadlineIn(5s));
    EXPECT_NE(version.value("product", "").find("Chrome"), std::string::npos);
  }

  const pid_t pids[] = {first.Browser().Pid(), second.Browser().Pid()};
  // After Shutdown, each browser and its process group must be gone within 3 s. Calls through a
  // lease still held must then fail with a CdpError.
  pool.Shutdown();
  for (pid_t pid : pids) EXPECT_TRUE(WaitUntilGone(pid, 3s)) << pid;
  EXPECT_FALSE(first.Browser().IsAlive());
  EXPECT_THROW(first.Connection().Call("", "Browser.getVersion", json::object(), CdpDeadlineIn(1s)), CdpError);
}

TEST_F(CdpPoolTest, AKilledBrowserFailsItsPendingCallsAndIsReplaced) {
  BrowserPool& pool = BrowserPool::Instance();
  // A size of 1 makes the next Acquire after the kill either reuse the dead browser or replace it,
  // and the test expects a replacement.
  pool.SetSize(1);
  BrowserLease lease = pool.Acquire();
  CdpConnection& connection = lease.Connection();
  CdpPageTarget page = CdpOpenPageTarget(connection, false, CdpDeadlineIn(10s));
  EventLog events;
  connection.Subscribe(page.sessionId, events.Handler());
  connection.Call(page.sessionId, "Page.enable", json::object(), CdpDeadlineIn(10s));

  // Two calls left hanging by an open alert: one asynchronous, one synchronous on another thread.
  std::promise<CdpErrorKind> asyncOutcome;
  // The alert keeps this call open until the kill, and its 30 s deadline is far longer than the 5
  // s wait below, so a Timeout cannot be mistaken for a lost connection.
  connection.CallAsync(page.sessionId, "Runtime.evaluate", {{"expression", "alert('hang')"}}, CdpDeadlineIn(30s),
                       [&](json&&, const CdpError* error) {
                         asyncOutcome.set_value(error ? error->Kind() : CdpErrorKind::Protocol);
                       });
  ASSERT_FALSE(events.WaitFor("Page.javascriptDialogOpening").is_null());
  // The synchronous call blocks its own thread. Its outcome text combines the kind name and
  // what(), so both can be checked.
  auto syncOutcome = std::async(std::launch::async, [&] {
    try {
      connection.Call(page.sessionId, "Runtime.evaluate", {{"expression", "1"}}, CdpDeadlineIn(30s));
      return std::string("answered");
    } catch (const CdpError& error) {
      return std::string(CdpErrorKindName(error.Kind())) + ": " + error.what();
    }
  });
  // The pause gives the other thread time to send its call before the kill.
  std::this_thread::sleep_for(200ms);

  const pid_t killed = lease.Browser().Pid();
  const auto killedAt = std::chrono::steady_clock::now();
  lease.Browser().KillForTest();
  auto asyncFuture = asyncOutcome.get_future();
  ASSERT_EQ(asyncFuture.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asyncFuture.get(), CdpErrorKind::ConnectionLost);
  ASSERT_EQ(syncOutcome.wait_for(5s), std::future_status::ready);
  const std::string syncText = syncOutcome.get();
  // The text starts with the kind name and must also name the method, taken from what().
  EXPECT_EQ(syncText.rfind("connection lost: ", 0), 0u) << syncText;
  EXPECT_NE(syncText.find("Runtime.evaluate"), std::string::npos) << syncText;
  // Both pending calls fail within 3 s of the kill, far sooner than their own deadlines.
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 3s);

  // Later calls fail at once; the pool replaces the browser on the next lease.
  EXPECT_FALSE(connection.IsConnected());
  // Once the connection is down, a new call fails with ConnectionLost rather than waiting for its
  // deadline.
  try {
    connection.Call("", "Browser.getVersion", json::object(), CdpDeadlineIn(5s));
    ADD_FAILURE() << "a dead connection answered";
  } catch (const CdpError& error) {
    EXPECT_EQ(error.Kind(), CdpErrorKind::ConnectionLost);
  }
  connection.Unsubscribe(page.sessionId);
  lease.Release();

  // Because the only browser is dead, the next lease gets a new process. The killed one, along
  // with its group, must be gone within 3 s.
  BrowserLease replacement = pool.Acquire();
  EXPECT_NE(replacement.Browser().Pid(), killed);
  EXPECT_TRUE(replacement.Browser().IsAlive());
  EXPECT_TRUE(WaitUntilGone(killed, 3s));
  CdpPageTarget fresh = CdpOpenPageTarget(replacement.Connection(), false, CdpDeadlineIn(10s));
  json value = replacement.Connection().Call(fresh.sessionId, "Runtime.evaluate", {{"expression", "5 * 5"}},
                                             CdpDeadlineIn(10s));
  EXPECT_EQ(value["result"].value("value", 0), 25);
  ASSERT_EQ(pool.Browsers().size(), 1u);
  EXPECT_EQ(pool.Browsers()[0]->Pid(), replacement.Browser().Pid());
}

TEST_F(CdpPoolTest, ABrowserReleasedInsideItsOwnEventHandlerClosesCleanly) {
  // The last owner of a page (and of its browser) may go away while handling that page's event.
  auto browser = BrowserPool::StartBrowser(CdpDeadlineIn(30s));
  // The browser is started outside the pool, so the shared_ptrs held here are the only references
  // to it.
  const pid_t pid = browser->Pid();
  auto connection = browser->Connection();
  CdpPageTarget page = CdpOpenPageTarget(*connection, false, CdpDeadlineIn(10s));
  std::promise<void> released;
  // The browser is moved into a shared box that the handler also holds. This lets the handler drop
  // the last reference from inside its own call.
  auto owner = std::make_shared<std::shared_ptr<BrowserProcess>>(std::move(browser));
  connection->Subscribe(page.sessionId, [owner, page, &released](const std::string& method, json&&) {
    // The empty check makes later load events do nothing, so the promise is set only once.
    if (method != "Page.loadEventFired" || !*owner) return;
    CdpClosePageTarget(*(*owner)->Connection(), page, CdpDeadlineIn(5s));
    owner->reset();  // the browser object goes away on the reader thread
    released.set_value();
  });
  connection->Call(page.sessionId, "Page.enable", json::object(), CdpDeadlineIn(10s));
  connection->Call(page.sessionId, "Page.navigate", {{"url", "about:blank#x"}}, CdpDeadlineIn(10s));
  // Navigating to a fragment and then reloading produces the load events the handler waits for.
  connection->Call(page.sessionId, "Page.reload", json::object(), CdpDeadlineIn(10s));
  ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
  // The process must exit even though its owner was released on the reader thread.
  EXPECT_TRUE(WaitUntilGone(pid, 10s));
  // The test's own connection reference is dropped last, after the browser process is gone.
  connection.reset();
}

// The helper run by the next test in a child process: starts a browser, reports its pid, waits to die.
TEST(CdpPoolHelper, HoldsABrowserUntilKilled) {
  // This test runs only when the parent test sets the report variable, and is skipped in ordinary
  // runs.
  const char* report = getenv("VELLOC_CDP_HELPER_REPORT");
  if (report == nullptr) GTEST_SKIP() << "runs only as the child of BrowsersDieWithTheirProcess";
  auto browser = BrowserPool::StartBrowser(CdpDeadlineIn(30s));
  {
    // The scope closes the file and endl flushes the pid, so the parent can read a complete
    // number.
    std::ofstream out(report);
    out << browser->Pid() << std::endl;
  }
  // The sleep keeps the browser held until the parent kills this process, long before it ends.
  std::this_thread::sleep_for(60s);
}

TEST_F(CdpPoolTest, BrowsersDieWithTheirProcess) {
  const std::string report = profiles_.Directory() + "/helper.pid";
  // /proc/self/exe names the running test binary, and the filter limits the child to the helper
  // test.
  std::string filter = "--gtest_filter=CdpPoolHelper.HoldsABrowserUntilKilled";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  // The child gets this process's environment plus the report path, which is what makes the helper
  // run instead of skip.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("VELLOC_CDP_HELPER_REPORT=" + report);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to /dev/null, so its test output does not mix with this run's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  pid_t browser = -1;
  // The report is polled up to 300 times at 50 ms each, 15 s in all. A failed read sets browser to
  // 0, so the loop goes on until a positive pid is read.
  for (int i = 0; i < 300 && browser <= 0; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(report);
    in >> browser;
  }
  ASSERT_GT(browser, 0) << "the helper did not report its browser";
  EXPECT_FALSE(ProcessGone(browser));
  // SIGKILL gives the helper no chance to clean up, so only what its browser does on its own can
  // make it exit. waitpid reaps the helper first.
  kill(helper, SIGKILL);
  int status = 0;
  waitpid(helper, &status, 0);
  EXPECT_TRUE(WaitUntilGone(browser, 5s)) << "browser " << browser << " outlived its process";
}

// ---- The test server on its own ----------------------------------------------------------------

// Sends raw bytes to the server and reads the answer until the server closes or the time runs out.
std::string Exchange(int port, const std::string& request, std::chrono::milliseconds timeout = 5s) {
  // Every request and reply goes over IPv4 loopback to the given port.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    // A failed connect returns text that matches no expected answer, so the checking test fails.
    return "connect failed";
  }
  // The milliseconds are split into seconds and microseconds: 5000 ms becomes 5 s and 0 µs, and
  // 1500 ms becomes 1 s and 500000 µs.
  timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  // The receive limit bounds each recv call, not the whole exchange.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reading stops on close (0) or on an error or receive time-out (-1).
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

TEST(CdpTestServer, RecordsRequestsAndStreamsChunks) {
  TestServer server;
  // Each part is sent as one chunk with a 20 ms pause, so the parts leave the server separately.
  server.Route("/stream", [](const TestRequest&, TestResponse& response) {
    response.SetContentType("text/plain");
    ASSERT_TRUE(response.StartChunked());
    for (const char* part : {"one ", "two ", "three"}) {
      response.SendChunk(part);
      response.Sleep(20ms);
    }
  });
  const std::string body = "name=value";
  // Content-Length lets the server read the body, and Connection: close makes it end the
  // connection so Exchange returns.
  std::string answer = Exchange(server.Port(), "POST /stream?x=1 HTTP/1.1\r\nHost: t\r\nX-Test: yes\r\nContent-Length: " +
                                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // The chunk sizes are written in hex (4, 4, 5), followed by a zero-size chunk that ends the
  // body.
  EXPECT_NE(answer.find("\r\n\r\n4\r\none \r\n4\r\ntwo \r\n5\r\nthree\r\n0\r\n\r\n"), std::string::npos) << answer;

  auto requests = server.RequestsTo("/stream");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "x=1");
  // The header is looked up by the lower-case form of the X-Test name that was sent.
  EXPECT_EQ(requests[0].Header("x-test"), "yes");
  EXPECT_EQ(requests[0].body, body);

  // A path that climbs above the root with .. must get 400, and an unknown file 404. Only the
  // status line prefix is compared.
  EXPECT_EQ(Exchange(server.Port(), "GET /cdp/../../etc/passwd HTTP/1.1\r\nConnection: close\r\n\r\n").substr(0, 12),
            "HTTP/1.1 400");
  EXPECT_EQ(Exchange(server.Port(), "GET /cdp/missing.html HTTP/1.1\r\nConnection: close\r\n\r\n").substr(0, 12),
            "HTTP/1.1 404");
}

TEST(CdpTestServer, StopsWithoutWaitingForHangingRequests) {
  auto server = std::make_unique<TestServer>();
  // Each route stays busy in a different way: never answering, delaying for a minute, or streaming
  // without end.
  server->Route("/never", [](const TestRequest&, TestResponse& response) { response.NeverAnswer(); });
  server->Route("/slow", [](const TestRequest&, TestResponse& response) { response.Delay(60s); });
  server->Route("/endless", [](const TestRequest&, TestResponse& response) {
    // SendChunk returning false ends the endless loop once the chunk can no longer be sent.
    response.StartChunked();
    while (response.SendChunk(std::string(4096, 'x'))) response.Sleep(1ms);
  });
  const int port = server->Port();
  std::vector<std::thread> clients;
  for (const char* path : {"/never", "/slow", "/endless"}) {
    // These requests omit Connection: close and give the client 30 s, so only the server closing
    // the connection can make them return sooner.
    clients.emplace_back([port, path] { Exchange(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n", 30s); });
  }
  // Waiting until all three requests are recorded means Stop is tested while each handler is in
  // progress.
  ASSERT_TRUE(server->WaitForRequests("/never", 1, 5s));
  ASSERT_TRUE(server->WaitForRequests("/slow", 1, 5s));
  ASSERT_TRUE(server->WaitForRequests("/endless", 1, 5s));
  const auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (auto& client : clients) client.join();  // the server closed their connections
  // Clients are joined well within their own 30 s limit, showing that Stop closed their
  // connections.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace velloc
