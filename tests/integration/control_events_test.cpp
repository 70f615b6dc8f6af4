// The rendering control's browser events against a real browser: their order for a page of frames,
// navigation errors, title and status, new windows, downloads, dialogs and script errors. Every event
// must arrive on the thread that made the control.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "browser_pool.h"
#include "control_harness.h"
#include "test_server.h"

using namespace velloc;
using namespace velloc::test;

namespace {

// Names under .invalid never reach a resolver, so no test leaves the machine: the browser is started
// through a small script that adds the resolver rule (its value holds blanks, which the pool's extra
// flags cannot carry).
const bool offline = [] {
  // An explicit VELLOC_BROWSER is left alone, and this lambda then returns false. The lambda runs
  // once, during static initialization, so the variable is set before the tests reach the browser
  // pool.
  if (getenv("VELLOC_BROWSER")) return false;
  const std::string browser = BrowserPool::BrowserExecutable();
  if (browser.empty()) return false;
  // The process id keeps the scripts of test processes that run at the same time apart.
  const std::string script = "/tmp/velloc-offline-browser-" + std::to_string(getpid()) + ".sh";
  FILE* f = fopen(script.c_str(), "w");
  if (!f) return false;
  // The browser path goes inside single quotes, and the resolver rule is one quoted argument. "$@"
  // passes every other argument through unchanged.
  fprintf(f, "#!/bin/sh\nexec '%s' '--host-resolver-rules=MAP *.invalid ~NOTFOUND' \"$@\"\n", browser.c_str());
  fclose(f);
  chmod(script.c_str(), 0755);
  // The third argument is 1, but this line only runs when the check above found no VELLOC_BROWSER,
  // so it never replaces a value the user set.
  setenv("VELLOC_BROWSER", script.c_str(), 1);
  // atexit takes a plain function pointer, so the lambda below cannot capture; the path is kept in
  // a static that outlives main.
  static std::string remove = script;
  atexit([] { unlink(remove.c_str()); });
  return true;
}();

TestServer& Server() {
  // The server is created on first use and never deleted, so every test in the process shares one
  // server and its routes.
  static TestServer* server = new TestServer(std::string(VELLOC_TEST_PAGES) + "/control");
  return *server;
}

// A port with nobody listening on it.
int ClosedPort() {
  // The address is zeroed, so sin_port is 0 and bind lets the kernel choose a free loopback port.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  // getsockname reads back the chosen port. Closing the socket leaves that port with no listener
  // until something else takes it.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Builds the failure message for WaitComplete as a compact event trace: each event becomes its id
// followed by "T" (top) or "F" (frame). Progress, status and title events are dropped because they
// are too frequent to read.
std::string Order(const EventRecorder& r) {
  std::string s;
  for (auto& e : r.events) {
    if (e.id == DISPID_PROGRESSCHANGE || e.id == DISPID_STATUSTEXTCHANGE || e.id == DISPID_TITLECHANGE) continue;
    s += std::to_string(e.id) + (e.top ? "T " : "F ");
  }
  return s;
}

}  // namespace

TEST(ControlEvents, FramesCompleteBeforeTheTopDocumentOnTheHostThread) {
  ControlHarness h;
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/frames.html")), S_OK);
  ASSERT_TRUE(h.WaitComplete()) << Order(h.events);
  // Events arriving after the top DocumentComplete, such as the final status text, are collected
  // for 300 ms before the checks.
  h.Pump(std::chrono::milliseconds(300));
  const auto& ev = h.events.events;
  EXPECT_EQ(h.events.wrongThread, 0);

  // The first event is the top navigation; frames navigate after it and complete before the top.
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().id, DISPID_BEFORENAVIGATE2);
  EXPECT_TRUE(ev.front().top);
  size_t topComplete = 0, frameBefore = 0, frameComplete = 0;
  std::set<IDispatch*> frameBrowsers;
  // A single pass counts events in arrival order. Each top completion checks how many frame
  // completions came before it; each frame completion checks that the top has not completed yet.
  for (size_t i = 0; i < ev.size(); i++) {
    if (ev[i].id == DISPID_DOCUMENTCOMPLETE && ev[i].top) {
      topComplete++;
      EXPECT_EQ(ev[i].readyState, READYSTATE_COMPLETE);
      EXPECT_EQ(frameComplete, 3u) << "every frame completes before the top";
    }
    if (ev[i].id == DISPID_BEFORENAVIGATE2 && !ev[i].top) frameBefore++;
    if (ev[i].id == DISPID_DOCUMENTCOMPLETE && !ev[i].top) {
      frameComplete++;
      frameBrowsers.insert(ev[i].browser);
      // A frame that completes after the top document fails here, because topComplete is already
      // 1.
      EXPECT_EQ(topComplete, 0u);
    }
  }
  EXPECT_EQ(topComplete, 1u);
  EXPECT_EQ(frameBefore, 3u);
  EXPECT_EQ(frameComplete, 3u);
  // Frames are told apart by their pDisp pointer identity. Three distinct pointers mean each frame
  // sent its events through its own object.
  EXPECT_EQ(frameBrowsers.size(), 3u) << "each frame has its own browser object";
  EXPECT_EQ(h.events.Count(DISPID_NAVIGATEERROR), 0);

  // Title, progress and the final status.
  const RecordedEvent* title = h.events.Find(DISPID_TITLECHANGE);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text, "Two frames");
  EXPECT_GT(h.events.Count(DISPID_PROGRESSCHANGE), 0);
  std::string lastStatus;
  // Only the last status text counts; the earlier ones are overwritten on each pass.
  for (auto& e : ev)
    if (e.id == DISPID_STATUSTEXTCHANGE) lastStatus = e.text;
  EXPECT_EQ(lastStatus, "Done");

  // A frame's browser object leads to its document.
  ComPtr<IWebBrowser2> frame;
  // std::set orders by pointer value, so this picks an arbitrary frame; every frame must satisfy
  // the checks that follow.
  ASSERT_EQ((*frameBrowsers.begin())->QueryInterface(IID_IWebBrowser2, frame.PutVoid()), S_OK);
  READYSTATE state;
  frame->get_ReadyState(&state);
  EXPECT_EQ(state, READYSTATE_COMPLETE);
  ComPtr<IDispatch> doc;
  EXPECT_EQ(frame->get_Document(doc.Put()), S_OK);
  ASSERT_TRUE(doc);

  // The frame set as frame measurement walks it: body, columns, frame children, their documents.
  ComPtr<IHTMLElement> body;
  ASSERT_EQ(h.Document()->get_body(body.Put()), S_OK);
  ComPtr<IHTMLFrameSetElement> frameSet;
  ASSERT_EQ(body->QueryInterface(IID_IHTMLFrameSetElement, frameSet.PutVoid()), S_OK);
  ScopedBstr cols;
  frameSet->get_cols(cols.Put());
  EXPECT_EQ(BstrToUtf8(cols.Get()), "200,*");
  ComPtr<IDispatch> childrenDispatch;
  ComPtr<IHTMLElementCollection> children;
  ASSERT_EQ(body->get_children(childrenDispatch.Put()), S_OK);
  ASSERT_EQ(childrenDispatch->QueryInterface(IID_IHTMLElementCollection, children.PutVoid()), S_OK);
  LONG count = 0;
  children->get_length(&count);
  ASSERT_EQ(count, 2);
  std::vector<std::string> titles;
  for (LONG i = 0; i < count; i++) {
    // item() takes the index as a VT_I4 VARIANT and a second, empty VARIANT.
    VARIANT index, none;
    VariantInit(&index);
    VariantInit(&none);
    index.vt = VT_I4;
    index.lVal = i;
    ComPtr<IDispatch> child;
    ASSERT_EQ(children->item(index, none, child.Put()), S_OK);
    ComPtr<IHTMLFrameBase2> base;
    ASSERT_EQ(child->QueryInterface(IID_IHTMLFrameBase2, base.PutVoid()), S_OK);
    ComPtr<IHTMLFrameElement> plainFrame;
    // This is EXPECT, not ASSERT: the loop only needs IHTMLFrameBase2, but a frame element must
    // also answer to the plain frame interface.
    EXPECT_EQ(child->QueryInterface(IID_IHTMLFrameElement, plainFrame.PutVoid()), S_OK);
    ComPtr<IHTMLWindow2> window;
    ASSERT_EQ(base->get_contentWindow(window.Put()), S_OK);
    ComPtr<IHTMLDocument2> frameDoc;
    ASSERT_EQ(window->get_document(frameDoc.Put()), S_OK);
    ScopedBstr title;
    frameDoc->get_title(title.Put());
    titles.push_back(BstrToUtf8(title.Get()));
  }
  // The collection is in document order, so the left frame's title must come first.
  EXPECT_EQ(titles, (std::vector<std::string>{"Left", "Right"}));
}

TEST(ControlEvents, NavigateErrorCarriesStatusOrNetCode) {
  // The 404 response has an HTML body, so the error must come from the status code and not from an
  // empty reply.
  Server().Route("/missing", [](const TestRequest&, TestResponse& r) {
    r.SetStatus(404);
    r.SetBody("<html><body>gone</body></html>", "text/html");
  });
  const int closed = ClosedPort();
  struct Case {
    std::string url;
    LONG code;
  };
  // The server's status code is reported as the number itself; failures with no HTTP response
  // carry the platform's net error HRESULT instead.
  const Case cases[] = {
      {Server().Url("/missing"), 404},
      {"http://127.0.0.1:" + std::to_string(closed) + "/", static_cast<LONG>(INET_E_CANNOT_CONNECT)},
      {"http://nowhere.invalid/", static_cast<LONG>(INET_E_RESOURCE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets its own control, so Find sees only that case's error.
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(c.url), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_NAVIGATEERROR) > 0; }, std::chrono::seconds(20)));
    const RecordedEvent* e = h.events.Find(DISPID_NAVIGATEERROR);
    EXPECT_EQ(e->number, c.code);
    EXPECT_TRUE(e->top);
    // The recorder writes "<top>" when the frame-name argument is VT_EMPTY, so this checks that
    // the error names no frame.
    EXPECT_EQ(e->text, "<top>");
    EXPECT_EQ(e->url.rfind(c.url.substr(0, c.url.size() - 1), 0), 0u) << e->url;
  }
}

TEST(ControlEvents, CancelledNewWindowIsClosedAndDownloadIsReported) {
  Server().Route("/opener", [](const TestRequest&, TestResponse& r) {
    // The page opens /inner.html in a window named 'pop' while it loads, so NewWindow3 fires
    // during the first navigation.
    r.SetBody("<html><head><title>Opener</title></head><body><script>window.open('/inner.html', 'pop');</script>"
              "</body></html>",
              "text/html");
  });
  // The attachment disposition makes the control treat this response as a download rather than a
  // page.
  Server().Route("/file.bin", [](const TestRequest&, TestResponse& r) {
    r.SetHeader("Content-Disposition", "attachment; filename=file.bin");
    r.SetBody(std::string(2048, 'x'), "application/octet-stream");
  });
  // Asks every pooled browser for its target list over its connection. It returns true while any
  // target's URL contains /inner.html, whichever control opened it.
  auto popupOpen = [] {
    for (auto& b : BrowserPool::Instance().Browsers()) {
      auto targets = b->Connection()->Call("", "Target.getTargets", nlohmann::json::object());
      for (auto& t : targets["targetInfos"])
        if (t.value("url", std::string()).find("/inner.html") != std::string::npos) return true;
    }
    return false;
  };
  {
    // Allowed: the window exists until the control goes.
    ControlHarness h;
    // With the cancel flag left alone, the popup must appear in the browser and then disappear
    // once the control is closed.
    h.events.cancelNewWindow = false;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/opener")), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_NEWWINDOW3) > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(PumpUntil(popupOpen, std::chrono::seconds(5)));
    // The popup must be gone within 5 seconds of closing its control, not only when the harness is
    // destroyed at the end of the block.
    h.Close();
    EXPECT_TRUE(PumpUntil([&] { return !popupOpen(); }, std::chrono::seconds(5)));
  }
  // Refused: the new window goes away in the browser.
  ControlHarness h;
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/opener")), S_OK);
  // The wait also requires the top DocumentComplete, so the page is fully loaded before the
  // refused popup is checked.
  ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_NEWWINDOW3) > 0 && h.events.TopComplete(); },
                        std::chrono::seconds(20)));
  EXPECT_NE(h.events.Find(DISPID_NEWWINDOW3)->url.find("/inner.html"), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return !popupOpen(); }, std::chrono::seconds(5)));

  // The same control navigates a second time; the recorder keeps appending, so the counts below
  // include the events from the first page.
  ASSERT_EQ(h.Navigate(Server().Url("/file.bin")), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_FILEDOWNLOAD) > 0; }, std::chrono::seconds(20)));
  // number holds the event's active-document flag, and a plain file download must report
  // VARIANT_FALSE.
  EXPECT_EQ(h.events.Find(DISPID_FILEDOWNLOAD)->number, VARIANT_FALSE) << "not an active document";
  EXPECT_EQ(h.events.Count(DISPID_NAVIGATEERROR), 0);
}

TEST(ControlEvents, DialogsGoToTheHostOrToTheControlsOwnWindow) {
  Server().Route("/dialogs", [](const TestRequest&, TestResponse& r) {
    // The title is set to confirm's result and prompt's result joined by ':'. For example, a
    // cancelled confirm and a refused prompt give "false:null".
    r.SetBody("<html><head><script>alert('first'); document.title = String(confirm('sure?')) + ':' + "
              "prompt('name?', 'x');</script></head><body>after</body></html>",
              "text/html");
  });
  {
    // The host answers every dialog; a prompt it turns down gets no text.
    ControlHarness h;
    // The site handles every dialog itself and answers IDCANCEL, so confirm returns false and
    // prompt returns null.
    h.site.showMessageAnswer = S_OK;
    h.site.messageResult = IDCANCEL;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/dialogs")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    // All three dialogs reach ShowMessage in script order: the alert, the confirm and the prompt
    // texts.
    ASSERT_EQ(h.site.messages.size(), 3u);
    EXPECT_EQ(h.site.messages[0], "first");
    EXPECT_EQ(h.site.messages[1], "sure?");
    EXPECT_EQ(h.site.messages[2], "name?");
    h.Pump(std::chrono::milliseconds(300));
    ComPtr<IHTMLDocument2> doc = h.Document();
    ScopedBstr title;
    ASSERT_EQ(doc->get_title(title.Put()), S_OK);
    EXPECT_EQ(BstrToUtf8(title.Get()), "false:null");
  }
  {
    // A prompt the host accepts gets its text from the control's own prompt window.
    ControlHarness h;
    h.site.showMessageAnswer = S_OK;
    // With IDOK the confirm returns true, but the prompt text still comes from the control's own
    // prompt window.
    h.site.messageResult = IDOK;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/dialogs")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    EXPECT_EQ(h.site.messages.size(), 3u);
    // Exactly one window, the prompt, is left to the sweep; the other two dialogs are answered
    // through ShowMessage.
    EXPECT_EQ(h.events.sweptDialogs, 1);
    h.Pump(std::chrono::milliseconds(300));
    ComPtr<IHTMLDocument2> doc = h.Document();
    ScopedBstr title;
    ASSERT_EQ(doc->get_title(title.Put()), S_OK);
    EXPECT_EQ(BstrToUtf8(title.Get()), "true:typed answer");
  }
  {
    // A host without message boxes: every dialog is the control's window, answered by the sweep.
    ControlHarness h;
    // showMessageAnswer stays E_NOTIMPL, so the control opens its own window for each dialog. The
    // sweep runs on every recorded event and presses all three.
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/dialogs")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    EXPECT_EQ(h.events.sweptDialogs, 3);
    ComPtr<IHTMLDocument2> doc = h.Document();
    ScopedBstr title;
    ASSERT_EQ(doc->get_title(title.Put()), S_OK);
    EXPECT_EQ(BstrToUtf8(title.Get()), "true:typed answer");
  }
}

TEST(ControlEvents, ScriptErrorReachesTheCommandTargetWhichStopsScripts) {
  Server().Route("/error", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><head><title>before</title></head><body>\n<script>\nundefinedFunction();\n</script>"
              "<script>setTimeout(function() { document.title = 'still running'; }, 300);</script></body></html>",
              "text/html");
  });
  ControlHarness h;
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/error")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  ASSERT_TRUE(PumpUntil([&] { return !h.site.scriptErrors.empty(); }, std::chrono::seconds(5)));
  // Exec writes the error line as "<number>:" before the message, so "3:" checks the line number.
  EXPECT_NE(h.site.scriptErrors[0].find("3:"), std::string::npos) << h.site.scriptErrors[0];
  EXPECT_NE(h.site.scriptErrors[0].find("undefinedFunction"), std::string::npos) << h.site.scriptErrors[0];
  // 800 ms is longer than the 300 ms timer, so a script that survived the error would have changed
  // the title by now.
  h.Pump(std::chrono::milliseconds(800));
  ScopedBstr title;
  ASSERT_EQ(h.Document()->get_title(title.Put()), S_OK);
  EXPECT_EQ(BstrToUtf8(title.Get()), "before") << "scripts stopped after the error";
}

TEST(ControlEvents, ControlsOnTwoThreadsEachHearOnlyTheirOwnPage) {
  // These counters are atomic because both job threads add to them.
  std::atomic<int> completed{0}, wrongThread{0}, foreign{0};
  auto job = [&](const std::string& path, const std::string& title) {
    ControlHarness h;
    // A job that fails to open or to complete returns without counting, which the completed check
    // below catches.
    if (!h.Open()) return;
    if (h.Navigate(Server().Url(path)) != S_OK || !h.WaitComplete()) return;
    completed++;
    wrongThread += h.events.wrongThread;
    // A title event whose text is not this page's title would come from the other thread's
    // control.
    for (auto& e : h.events.events)
      if (e.id == DISPID_TITLECHANGE && e.text != title) foreign++;
  };
  // Each thread builds its own harness, so each event sink must hear its own events on its own
  // thread only.
  std::thread a(job, "/frames.html", "Two frames");
  std::thread b(job, "/document.html", "Document page");
  a.join();
  b.join();
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(foreign, 0);
}
