// A test fixture for the engine's page operations: one engine instance wired to one control
// hosted on the test thread, as the engine window would wire them, and the pages the tests load.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../integration/control_harness.h"
#include "tarn-str.h"
#include "test_server.h"
#include "velloc.h"
#include "velloc_driver.h"
#include "velloc_instance.h"
#include "velloc_page.h"

namespace velloc::test {


// Wraps a body in a full document with a title and no body margin, so blocks start at the page's
// corner and the measured sizes are the block sizes.
inline std::string Html(const std::string& body) {
  return "<!DOCTYPE html><html><head><title>t</title></head><body style='margin:0'>" + body + "</body></html>";
}

// A div of fixed pixel size and colour with inner markup nested in it. For example, Block(200,
// 1000, blue) inside a 1200 by 1000 red block gives a blue strip at the left.
inline std::string Block(int width, int height, const std::string& color, const std::string& inner = "") {
  return "<div style='width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
         "px;background:" + color + "'>" + inner + "</div>";
}

inline TestServer& Server() {
  // The server is built on the first call, with every route below already registered, and is never
  // deleted. Tests may add further routes later through Route.
  static TestServer* server = [] {
    auto* s = new TestServer();
    auto page = [s](const std::string& path, std::string html) {
      // Each handler keeps its own copy of the html, so a route answers the same text on every
      // request.
      s->Route(path, [html](const TestRequest&, TestResponse& r) { r.SetBody(html, "text/html"); });
    };
    page("/plain", Html(Block(1500, 4000, "#eee")));
    page("/narrow", Html(Block(600, 2000, "#eee")));
    page("/short", Html(Block(600, 300, "#eee")));
    page("/iframes", Html("<iframe src='/frame/a' style='display:block;border:0;width:300px;height:200px'></iframe>" +
                          Block(800, 3000, "#eee")));
    page("/frame/a", Html(Block(180, 900, "#fcc")));
    page("/frame/b", Html(Block(1000, 700, "#cfc")));
    page("/frame/half", Html(Block(1100, 600, "#ccf")));
    // Frame sets get no doctype and are not passed through Html, because a frameset takes the
    // place of a body.
    page("/cols", "<html><frameset cols='200,*'><frame src='/frame/a'><frame src='/frame/b'></frameset></html>");
    page("/rows", "<html><frameset rows='50%,50%'><frame src='/frame/half'><frame src='/frame/half'></frameset></html>");
    page("/nested", "<html><frameset rows='100,*'><frame src='/frame/a'>"
                    "<frameset cols='300,*'><frame src='/frame/a'><frame src='/frame/b'></frameset></frameset></html>");
    // Red above with a blue strip at the left, green below.
    page("/colours", Html(Block(1200, 1000, "rgb(200,30,30)", Block(200, 1000, "rgb(30,30,200)")) +
                          Block(1200, 1000, "rgb(30,160,60)")));
    return s;
  }();
  return *server;
}

// One engine instance wired to one hosted control, as the engine window would wire them.
class PagePass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness_ = new ControlHarness(1024, 768);
    // If Open fails, the assertion only returns from here. Each SetUp then checks the browser, so
    // every test fails instead of using a broken harness.
    ASSERT_TRUE(harness_->Open());
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(harness_ && harness_->browser);
    // Puts the view back to 1024 by 768, since a test may leave it at another size.
    harness_->Resize(1024, 768);
    ASSERT_EQ(Velloc_Create(&velloc_), 1);
    velloc_->Window = harness_->host;
    velloc_->OleObject = harness_->ole.Get();
    velloc_->WebBrowser = harness_->browser.Get();
    // The engine borrows the harness's window and interfaces; TearDown sets them back to null
    // before destroying the engine.
    velloc_->TopDispatch = harness_->events.topBrowser;
  }
  void TearDown() override {
    // Empties the shared queue, so that messages from this test never reach the next test's Drain.
    Drain();
    velloc_->Window = nullptr;
    velloc_->OleObject = nullptr;
    velloc_->WebBrowser = nullptr;
    velloc_->TopDispatch = nullptr;
    Velloc_Destroy(&velloc_);
  }

  void Load(const std::string& path) {
    // Clears the recorded events, so a test sees only the events of this navigation.
    harness_->events.events.clear();
    ASSERT_EQ(harness_->Navigate(Server().Url(path)), S_OK);
    ASSERT_TRUE(harness_->WaitComplete()) << path;
  }
  // Takes the engine window's messages off the queue; the size of WM_VELLOC_FINAL_SIZE when posted.
  std::pair<int, int> Drain() {
    // Stays -1,-1 if no final size was posted; if several were posted, the last one wins.
    std::pair<int, int> finalSize{-1, -1};
    MSG message;
    while (PeekMessageW(&message, harness_->host, 0, 0, PM_REMOVE)) {
      if (message.message == WM_VELLOC_FINAL_SIZE) {
        finalSize = {static_cast<int>(message.wParam), static_cast<int>(message.lParam)};
      }
      posted_.push_back(message.message);
    }
    return finalSize;
  }
  ComPtr<IHTMLDocument2> Document() { return harness_->Document(); }
  std::string Title() {
    ScopedBstr title;
    Document()->get_title(title.Put());
    return BstrToUtf8(title.Get());
  }
  std::string Error() {
    // Allows three UTF-8 bytes for each wide character of the error text.
    char text[VELLOC_ERROR_SIZE * 3] = {};
    Str_WideToUtf8(text, velloc_->ErrorText, sizeof text);
    return text;
  }

  // Static, so one harness serves every test in the suite.
  static inline ControlHarness* harness_ = nullptr;
  VellocStruct* velloc_ = nullptr;
  // Message ids in the order they arrived, gathered over every Drain call of one test.
  std::vector<UINT> posted_;
};

}  // namespace velloc::test
