// An engine instance driven by hand: a stepped clock, a stand-in window that keeps the driver's
// posted messages for the test to read, recorded status texts, and a browser object that counts
// the calls made on it. No real browser runs here.
#pragma once

#include "test_window.h"
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "com_objects.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_driver_clock.h"
#include "webbrowser_base.h"

namespace driver_test {

// The control's command target: records the commands it runs.
class RecordingCommandTarget final : public IOleCommandTarget {
 public:
  std::vector<std::pair<DWORD, LONG>> commands;  // (command, VT_I4 argument)
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT Exec(const GUID* group, DWORD id, DWORD, VARIANT* in, VARIANT*) override {
    if (group == nullptr && in != nullptr && in->vt == VT_I4) commands.emplace_back(id, in->lVal);
    return S_OK;
  }
};

// The browser object the engine talks to, recording what it was asked.
class CountingBrowser final : public velloc::WebBrowserBase {
 public:
  RecordingCommandTarget commandTarget;
  int stops = 0;
  int quits = 0;
  HRESULT navigateResult = S_OK;
  std::u16string url;
  LONG flags = -1;
  VARTYPE frameType = 0xFFFF;
  std::u16string headers;
  bool hasBody = false;
  std::string body;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2) {
      *object = static_cast<IWebBrowser2*>(this);
      return S_OK;
    }
    if (riid == IID_IOleCommandTarget) {
      *object = &commandTarget;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Stop() override {
    stops++;
    return S_OK;
  }
  HRESULT Quit() override {
    quits++;
    return S_OK;
  }
  HRESULT put_Left(LONG) override { return S_OK; }
  HRESULT put_Top(LONG) override { return S_OK; }
  HRESULT put_Width(LONG) override { return S_OK; }
  HRESULT put_Height(LONG) override { return S_OK; }
  HRESULT put_Silent(VARIANT_BOOL) override { return S_OK; }
  HRESULT Navigate2(VARIANT* target, VARIANT* navigateFlags, VARIANT* frame, VARIANT* post,
                    VARIANT* extra) override {
    url = target->bstrVal;
    flags = navigateFlags->lVal;
    frameType = frame->vt;
    headers = extra->vt == VT_BSTR ? std::u16string(extra->bstrVal) : u"";
    hasBody = post->vt == (VT_ARRAY | VT_UI1);
    if (hasBody) {
      body.assign(static_cast<const char*>(post->parray->pvData), post->parray->rgsabound[0].cElements);
    }
    return navigateResult;
  }
};

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Posted& other) const {
    return message == other.message && wParam == other.wParam && lParam == other.lParam;
  }
};

inline void PrintTo(const Posted& p, std::ostream* os) {
  *os << "{0x" << std::hex << p.message << std::dec << ", " << p.wParam << ", " << p.lParam << "}";
}

class DriverTest : public ::testing::Test {
 protected:
  static inline double now_ = 0;
  static int SteppedClock(double* seconds) {
    *seconds = now_;
    return 1;
  }

  VellocStruct* velloc = nullptr;
  HWND window = nullptr;
  std::vector<std::pair<int, std::string>> statuses;  // (tick, text)
  int tick = 0;
  int exitAnswer = 0;
  int exitCalls = 0;

  void SetUp() override {
    ASSERT_TRUE(velloc::test::RegisterTestWindowClass(u"DriverTestWindow"));
    now_ = 1.7e9;
    Velloc_SetDriverClock(SteppedClock);
    ASSERT_EQ(Velloc_Create(&velloc), 1);
    window = CreateWindowExW(0, u"DriverTestWindow", u"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The window stands in for the engine window: the driver posts to it and its procedure is
    // called by hand with the instance in the user data, as the real window does.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(velloc));
    velloc->Window = window;
    Velloc_SetStatusCallback(velloc, this, [](VellocStruct*, void* user, const char16_t* text) {
      auto* self = static_cast<DriverTest*>(user);
      self->statuses.emplace_back(self->tick, velloc::Utf16ToUtf8(std::u16string(text)));
      return 1;
    });
  }

  void TearDown() override {
    if (velloc != nullptr) {
      velloc->WebBrowser = nullptr;
      velloc->Window = nullptr;
      Velloc_Destroy(&velloc);
    }
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    Drain();
    Velloc_SetDriverClock(nullptr);
  }

  void UseExitCallback() {
    Velloc_SetExitCallback(velloc, this, [](void* user) -> int32_t {
      auto* self = static_cast<DriverTest*>(user);
      self->exitCalls++;
      return self->exitAnswer;
    });
  }

  // Puts the instance into the waiting state as navigation leaves it, with the clock at the start.
  void EnterWaitState() {
    Velloc_SetState(velloc, 5);
    velloc->StateTime = now_;
    velloc->StartTime = now_;
    Signal_Set(velloc->PageTimerSignal, 1);
  }

  // One driver pass a little over a second after the previous tick.
  int Tick() {
    tick++;
    now_ += 1.001;
    return Velloc_Process(velloc);
  }

  // The messages posted to the window since the last call, in order.
  std::vector<Posted> Drain() {
    std::vector<Posted> posted;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message >= WM_APP) posted.push_back({msg.message, msg.wParam, msg.lParam});
    }
    return posted;
  }

  LRESULT Deliver(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return Velloc_WindowProc(window, message, wParam, lParam);
  }

  static bool IsSet(SIGNAL signal) {
    int state = 0;
    Signal_Get(signal, &state);
    return state != 0;
  }

  std::string Error() { return velloc::Utf16ToUtf8(std::u16string(velloc->ErrorText)); }
};

}  // namespace driver_test
