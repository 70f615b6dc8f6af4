// The engine's own host objects hosting the real rendering control: the client site and storage of
// an engine instance at creation, its event sink on the browser events, and what reaches the engine
// for a page of frames and for a missing page.
#include "test_window.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "com_objects.h"
#include "host_objects.h"
#include "test_server.h"
#include "velloc_driver.h"
#include "velloc_instance.h"
#include "webbrowser.h"

namespace {

using velloc::ComPtr;
using velloc::test::TestServer;
using Clock = std::chrono::steady_clock;

TestServer& Server() {
  static TestServer* server = new TestServer(std::string(VELLOC_TEST_PAGES) + "/control");
  return *server;
}

// An engine instance whose window stands in for the driver's: the completion messages the sink
// posts there are counted instead of handled.
class HostedControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, Velloc_Create(&velloc_));
    ASSERT_TRUE(velloc::test::RegisterTestWindowClass(u"VellocHostedControlTest"));
    window_ = CreateWindowExW(0, u"VellocHostedControlTest", u"", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 1024,
                              768, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    velloc_->Window = window_;
  }

  void TearDown() override {
    Close();
    velloc_->Window = nullptr;
    DestroyWindow(window_);
    Velloc_Destroy(&velloc_);
  }

  // Creation and wiring as the engine does it, with the instance's host objects.
  void Open() {
    IOleClientSite* site = nullptr;
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK, ClientSite_GetOleClientSite(velloc_->ClientSite, &site));
    ASSERT_EQ(S_OK, Storage_GetStorage(velloc_->Storage, &storage));
    ASSERT_EQ(S_OK, OleCreate(CLSID_WebBrowser, IID_IOleObject, OLERENDER_DRAW, nullptr, site, storage,
                              reinterpret_cast<void**>(&velloc_->OleObject)));
    ASSERT_EQ(S_OK, Events_Reset(velloc_->EventSink));
    IDispatch* sink = nullptr;
    ASSERT_EQ(S_OK, Events_GetDispatch(velloc_->EventSink, &sink));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, velloc_->OleObject->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_DWebBrowserEvents2, point_.Put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point_->Advise(sink, &cookie));
    velloc_->EventsCookie = cookie;
    RECT rect{};
    GetClientRect(window_, &rect);
    ASSERT_EQ(S_OK, velloc_->OleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, window_, &rect));
    ASSERT_EQ(S_OK, velloc_->OleObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&velloc_->WebBrowser)));
    ComPtr<IOleControl> control;
    ASSERT_EQ(S_OK, velloc_->OleObject->QueryInterface(IID_IOleControl, control.PutVoid()));
    control->OnAmbientPropertyChange(DISPID_AMBIENT_USERAGENT);
    control->OnAmbientPropertyChange(DISPID_AMBIENT_DLCONTROL);
  }

  void Close() {
    if (point_) point_->Unadvise(velloc_->EventsCookie);
    point_.Reset();
    if (velloc_->WebBrowser != nullptr) {
      velloc_->WebBrowser->Quit();
      velloc_->WebBrowser->Release();
      velloc_->WebBrowser = nullptr;
    }
    if (velloc_->OleObject != nullptr) {
      velloc_->OleObject->Close(OLECLOSE_NOSAVE);
      velloc_->OleObject->Release();
      velloc_->OleObject = nullptr;
    }
  }

  void Navigate(const std::string& url) {
    velloc::ScopedVariant target, flags, frame, body, headers;
    target.Get().vt = VT_BSTR;
    target.Get().bstrVal = velloc::Utf8ToBstr(url);
    ASSERT_EQ(S_OK, velloc_->WebBrowser->Navigate2(&target, &flags, &frame, &body, &headers));
  }

  // Runs the thread's messages until done() or the time is up, counting the completions.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == window_ && msg.message == WM_VELLOC_DOCUMENT)
          ++completions_;
        else
          DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (Clock::now() >= end) return false;
      WaitForMessage(10);
    }
  }

  VellocStruct* velloc_ = nullptr;
  HWND window_ = nullptr;
  ComPtr<IConnectionPoint> point_;
  int completions_ = 0;
};

TEST_F(HostedControl, FramesetCompletesOnceWithTheTopBrowser) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string url = Server().Url("/frames.html");
  Navigate(url);
  ASSERT_TRUE(Pump([&] { return completions_ > 0; }, std::chrono::seconds(20))) << velloc::Utf16ToUtf8(velloc_->ErrorText);
  // Later events of the page (status, progress) must not complete it again.
  Pump([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_EQ(1, completions_);

  int32_t code = 0;
  Velloc_GetHttpCode(velloc_, &code);
  EXPECT_EQ(200, code);
  IDispatch* top = nullptr;
  Velloc_GetTopDispatch(velloc_, &top);
  ComPtr<IDispatch> control;
  ASSERT_EQ(S_OK, velloc_->WebBrowser->QueryInterface(IID_IDispatch, control.PutVoid()));
  EXPECT_EQ(control.Get(), top);
  EXPECT_EQ(url, velloc::Utf16ToUtf8(velloc_->NavigatedUrl));
  EXPECT_EQ(0, velloc_->RedirectCount);  // the frames' navigations are no redirects
  EXPECT_EQ(std::u16string(u"Two frames"), std::u16string(velloc_->Title));
  EXPECT_EQ(std::u16string(), std::u16string(velloc_->ErrorText));
}

TEST_F(HostedControl, MissingPageFailsTheJobWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string url = Server().Url("/no-such-page.html");
  Navigate(url);
  ASSERT_TRUE(Pump([&] { return velloc_->StopRequested != 0; }, std::chrono::seconds(20)));
  int32_t code = 0;
  Velloc_GetHttpCode(velloc_, &code);
  EXPECT_EQ(404, code);
  EXPECT_EQ("Navigation error [" + url + " (404: Requested resource not found)]. ",
            velloc::Utf16ToUtf8(velloc_->ErrorText));
}

}  // namespace
