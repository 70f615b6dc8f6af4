// Hosting the rendering control as a container does, for the integration tests and the benchmarks
// alike (no test framework here): a host window of the calling thread, the control created, wired to
// an event sink and activated in place, navigation, sizing and closing, and a message pump with a
// deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "com_objects.h"
#include "mshtml.h"
#include "webbrowser.h"
#include "window.h"

namespace velloc::test {

using Clock = std::chrono::steady_clock;

// Dispatches this thread's messages until done() or the time is up; true when done.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    if (Clock::now() >= end) return false;
    WaitForMessage(static_cast<DWORD>(step.count()));
  }
}

// A browser event sink that lives as long as its owner: the owner's Invoke gets the events.
class BrowserEventSink : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_DWebBrowserEvents2) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

// The smallest client site: a container that offers nothing beyond being one. A richer site derives
// from it and answers for its other interfaces in its own QueryInterface.
class BareClientSite : public IOleClientSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleClientSite) return E_NOINTERFACE;
    *object = static_cast<IOleClientSite*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return E_NOTIMPL; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// One control in a host window of this thread.
class HostedControl {
 public:
  HWND host = nullptr;
  ComPtr<IOleObject> ole;
  ComPtr<IWebBrowser2> browser;
  DWORD cookie = 0;

  HostedControl() = default;
  ~HostedControl() { Close(); }
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  // Creates the control with the site, its events going to the sink, and activates it in place; the
  // first step's failure, else S_OK.
  HRESULT Open(IOleClientSite* site, IDispatch* sink, int width, int height) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"VellocTestHost";
      RegisterClassExW(&wc);
    });
    host = CreateWindowExW(0, u"VellocTestHost", u"", WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, width, height,
                           nullptr, nullptr, nullptr, nullptr);
    if (!host) return E_FAIL;
    HRESULT hr = OleCreate(CLSID_WebBrowser, IID_IOleObject, OLERENDER_DRAW, nullptr, site, nullptr, ole.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = ole->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) ||
        FAILED(hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put())) ||
        FAILED(hr = point->Advise(sink, &cookie)))
      return hr;
    RECT r{0, 0, width, height};
    if (FAILED(hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &r))) return hr;
    return ole->QueryInterface(IID_IWebBrowser2, browser.PutVoid());
  }

  // The control's own dispatch identity, as events name it (not counted).
  IDispatch* TopIdentity() const {
    IDispatch* identity = nullptr;
    if (browser) browser->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&identity));
    if (identity) identity->Release();
    return identity;
  }

  HRESULT Navigate(const std::string& url, LONG navigateFlags, const std::string& headers = "",
                   const std::string& post = "") {
    ScopedVariant target, flags, frame, body, extra;
    target.Get().vt = VT_BSTR;
    target.Get().bstrVal = Utf8ToBstr(url);
    flags.Get().vt = VT_I4;
    flags.Get().lVal = navigateFlags;
    if (!headers.empty()) {
      extra.Get().vt = VT_BSTR;
      extra.Get().bstrVal = Utf8ToBstr(headers);
    }
    if (!post.empty()) {
      SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(post.size()));
      std::copy(post.begin(), post.end(), static_cast<char*>(bytes->pvData));
      body.Get().vt = VT_ARRAY | VT_UI1;
      body.Get().parray = bytes;
    }
    return browser->Navigate2(&target, &flags, &frame, &body, &extra);
  }

  HRESULT Resize(int width, int height) {
    ComPtr<IOleInPlaceObject> inPlace;
    HRESULT hr = ole->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid());
    if (FAILED(hr)) return hr;
    RECT r{0, 0, width, height};
    return inPlace->SetObjectRects(&r, &r);
  }

  void Close() {
    if (ole) {
      ComPtr<IConnectionPointContainer> container;
      ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(ole->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) &&
          SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put())))
        point->Unadvise(cookie);
      if (browser) browser->Quit();
      ole->Close(OLECLOSE_NOSAVE);
    }
    browser.Reset();
    ole.Reset();
    if (host) DestroyWindow(host);
    host = nullptr;
  }
};

}  // namespace velloc::test
