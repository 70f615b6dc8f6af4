// The rendering control under pages that misbehave: one that never finishes, a script that never
// ends, an alert while the page loads, and a browser that dies. No call may outlive its deadline, and
// the next job works.
#include <gtest/gtest.h>

#include "browser_pool.h"
#include "control_harness.h"
#include "test_server.h"

using namespace velloc;
using namespace velloc::test;

namespace {

TestServer& Server() {
  static TestServer* server = new TestServer(std::string(VELLOC_TEST_PAGES) + "/control");
  return *server;
}

// Runs call and returns how long it took.
template <class F>
std::chrono::milliseconds Timed(F&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The control's longest single call wait, plus slack for the machine.
constexpr std::chrono::milliseconds kCallBound{13000};

}  // namespace

TEST(ControlRobust, NeverFinishingPageStopsAndCloses) {
  Server().Route("/hang", [](const TestRequest&, TestResponse& r) { r.NeverAnswer(); });
  Server().Route("/half", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><head><title>Half</title></head><body>text<img src='/hang'></body></html>", "text/html");
  });
  for (const char* path : {"/hang", "/half"}) {
    SCOPED_TRACE(path);
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url(path)), S_OK);
    EXPECT_FALSE(h.WaitComplete(std::chrono::milliseconds(1500)));
    READYSTATE state;
    ASSERT_EQ(h.browser->get_ReadyState(&state), S_OK);
    EXPECT_NE(state, READYSTATE_COMPLETE);
    // The document of a loading page still answers.
    EXPECT_LT(Timed([&] { ComPtr<IHTMLDocument2> d = h.Document(); }), kCallBound);
    EXPECT_LT(Timed([&] { h.browser->Stop(); h.Pump(std::chrono::milliseconds(200)); }), kCallBound);
    EXPECT_LT(Timed([&] { h.Close(); }), kCallBound);
  }
}

// A script that never ends holds the page: the first call that runs out ends it and stops the
// page's own scripts, so that call and every later one answer, and the page can still be drawn.
TEST(ControlRobust, EndlessScriptIsEndedAndThePageAnswersAgain) {
  Server().Route("/spin", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><body style='background:#00ff00'><p>spin</p>"
              "<script>setInterval(function() { for (;;) {} }, 200);</script></body></html>",
              "text/html");
  });
  ControlHarness h(800, 600);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/spin")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  h.Pump(std::chrono::milliseconds(500));
  ComPtr<IHTMLDocument2> doc = h.Document();
  ASSERT_TRUE(doc);
  HRESULT hr = E_FAIL;
  ComPtr<IHTMLElement> body;
  EXPECT_LT(Timed([&] { hr = doc->get_body(body.Put()); }), kCallBound);
  EXPECT_EQ(hr, S_OK);
  // The interval would spin again at once if the page's scripts still ran.
  h.Pump(std::chrono::milliseconds(500));
  ScopedBstr title;
  EXPECT_LT(Timed([&] { hr = doc->get_title(title.Put()); }), std::chrono::seconds(1));
  EXPECT_EQ(hr, S_OK);
  std::vector<uint8_t> pixels(800 * 3 * 600);
  DrawSurface surface{nullptr, pixels.data(), 800, 600, 800 * 3, nullptr};
  RECT bounds{0, 0, 800, 600};
  EXPECT_LT(Timed([&] { hr = OleDraw(doc.Get(), DVASPECT_CONTENT, &surface, &bounds); }), std::chrono::seconds(10));
  EXPECT_EQ(hr, S_OK);
  const uint8_t* pixel = DrawSurface_Row(&surface, 500) + 400 * 3;
  EXPECT_EQ(pixel[1], 255);  // green
  EXPECT_EQ(pixel[2], 0);
  EXPECT_LT(Timed([&] { h.Close(); }), kCallBound);
}

TEST(ControlRobust, AlertWhileLoadingDoesNotBlockCalls) {
  Server().Route("/slowalert", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><head><title>Alerting</title></head><body><p>x</p>"
              "<script>setTimeout(function() { alert('late'); document.title = 'answered'; }, 100);</script>"
              "<img src='/slowimg'></body></html>",
              "text/html");
  });
  Server().Route("/slowimg", [](const TestRequest&, TestResponse& r) {
    r.Delay(std::chrono::milliseconds(1500));
    r.SetBody("x", "image/png");
  });
  ControlHarness h;
  h.events.answerDialogs = false;  // nobody presses the control's dialog window
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/slowalert")), S_OK);
  // A call made while the alert is open answers it and returns.
  h.Pump(std::chrono::milliseconds(400));
  ScopedBstr title;
  EXPECT_LT(Timed([&] {
              ComPtr<IHTMLDocument2> doc = h.Document();
              ASSERT_TRUE(doc);
              EXPECT_EQ(doc->get_title(title.Put()), S_OK);
            }),
            kCallBound);
  ASSERT_TRUE(h.WaitComplete());
  title.Put();
  h.Document()->get_title(title.Put());
  EXPECT_EQ(BstrToUtf8(title.Get()), "answered");
}

TEST(ControlRobust, CrashedBrowserGivesAClearErrorAndTheNextJobWorks) {
  {
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/inner.html")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    Server().Route("/hang2", [](const TestRequest&, TestResponse& r) { r.NeverAnswer(); });
    ASSERT_EQ(h.Navigate(Server().Url("/hang2")), S_OK);
    h.Pump(std::chrono::milliseconds(300));
    for (auto& b : BrowserPool::Instance().Browsers()) b->KillForTest();
    ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_NAVIGATEERROR) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(h.events.Find(DISPID_NAVIGATEERROR)->number, static_cast<LONG>(VELLOC_E_BROWSER_LOST));
    bool said = false;
    for (auto& e : h.events.events) said |= e.id == DISPID_STATUSTEXTCHANGE && e.text.rfind("Browser failed: ", 0) == 0;
    EXPECT_TRUE(said);
    // Calls fail at once instead of waiting.
    ComPtr<IDispatch> doc;
    EXPECT_LT(Timed([&] { EXPECT_TRUE(FAILED(h.browser->get_Document(doc.Put()))); }), std::chrono::seconds(2));
  }
  ControlHarness next;
  ASSERT_TRUE(next.Open());
  ASSERT_EQ(next.Navigate(Server().Url("/inner.html")), S_OK);
  EXPECT_TRUE(next.WaitComplete());
}
