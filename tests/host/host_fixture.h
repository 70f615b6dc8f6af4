// A real engine instance with its host objects and a real engine window whose queue the tests read,
// plus the browser objects a control would pass in its events: a browser with a ready state and,
// when asked for, a document with a window.
#pragma once

#include "test_window.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_objects.h"
#include "host_objects.h"
#include "velloc_driver.h"
#include "velloc_instance.h"
#include "webbrowser_base.h"

namespace host_test {

// A document as the control hands it out: only its window is known.
class StubDocument final : public IHTMLDocument2, public IOleWindow {
 public:
  HWND window = nullptr;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLDocument2)
      *object = static_cast<IHTMLDocument2*>(this);
    else if (riid == IID_IOleWindow)
      *object = static_cast<IOleWindow*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT get_Script(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_all(IHTMLElementCollection**) override { return E_NOTIMPL; }
  HRESULT get_body(IHTMLElement**) override { return E_NOTIMPL; }
  HRESULT get_readyState(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_frames(IHTMLFramesCollection2**) override { return E_NOTIMPL; }
  HRESULT get_title(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_URL(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_domain(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_cookie(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_charset(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_parentWindow(IHTMLWindow2**) override { return E_NOTIMPL; }
  HRESULT GetWindow(HWND* out) override {
    *out = window;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
};

// A browser object (the page's or a frame's) with a ready state and an optional document.
class StubBrowser final : public velloc::WebBrowserBase {
 public:
  READYSTATE readyState = READYSTATE_LOADING;
  StubDocument* document = nullptr;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2) {
      *object = static_cast<IWebBrowser2*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT get_ReadyState(READYSTATE* state) override {
    *state = readyState;
    return S_OK;
  }
  HRESULT get_Document(IDispatch** out) override {
    *out = document;
    return document != nullptr ? S_OK : E_FAIL;
  }
  IDispatch* Dispatch() { return static_cast<IWebBrowser2*>(this); }
};

// The engine instance as the host objects see it during a job, with a window of its own.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, Velloc_Create(&velloc_));
    ASSERT_TRUE(velloc::test::RegisterTestWindowClass(u"VellocHostTest"));
    window_ = CreateWindowExW(0, u"VellocHostTest", u"", 0, 10, 20, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    velloc_->Window = window_;
  }

  void TearDown() override {
    velloc_->Window = nullptr;
    DestroyWindow(window_);
    Velloc_Destroy(&velloc_);
  }

  // Takes the engine window's queued messages of one kind.
  int TakeMessages(UINT message) {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, window_, message, message, PM_REMOVE)) ++count;
    return count;
  }

  std::u16string ErrorText() { return velloc_->ErrorText; }

  VellocStruct* velloc_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace host_test
