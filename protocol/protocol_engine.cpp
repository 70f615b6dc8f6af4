// Which engine a request belongs to. The platform's objects of the request are asked for a window
// (the rendering control's, a child of the engine window); failing that, the engine window
// registered under the calling thread's id is taken. The answer is kept for the request's life.
#include <cstdio>

#include "mshtml.h"
#include "protocol.h"
#include "script_dispatcher.h"
#include "tarn-core.h"
#include "window.h"

namespace {

using velloc::ComPtr;

const HWND kInvalidWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

template <class Interface>
ComPtr<Interface> Service(IServiceProvider* provider, REFIID riid) {
  ComPtr<Interface> object;
  if (provider != nullptr && FAILED(provider->QueryService(riid, riid, object.PutVoid()))) object.Reset();
  return object;
}

// The window of a security manager that also answers as an in-place frame.
HWND FrameWindowOf(const ComPtr<IInternetSecurityManager>& manager) {
  ComPtr<IOleInPlaceFrame> frame;
  HWND window = nullptr;
  if (SUCCEEDED(manager.As(IID_IOleInPlaceFrame, frame)) && frame && FAILED(frame->GetWindow(&window)))
    window = nullptr;
  return window;
}

// The window for binding dialogs, asked for security first and credentials second.
HWND BindingWindowOf(IServiceProvider* provider) {
  ComPtr<IWindowForBindingUI> binding = Service<IWindowForBindingUI>(provider, IID_IWindowForBindingUI);
  if (!binding) return nullptr;
  HWND window = nullptr;
  if (FAILED(binding->GetWindow(IID_IHttpSecurity, &window))) {
    window = nullptr;
    if (FAILED(binding->GetWindow(IID_IAuthenticate, &window))) window = nullptr;
  }
  return window == kInvalidWindow ? nullptr : window;
}

// The platform's objects of the request, in the order they are asked.
HWND WindowFromPlatform(IInternetProtocolSink* sink) {
  ComPtr<IServiceProvider> provider;
  if (FAILED(sink->QueryInterface(IID_IServiceProvider, provider.PutVoid())) || !provider) return nullptr;
  HWND window = nullptr;
  Service<IUnknown>(provider.Get(), IID_IHTMLWindow2);  // asked for, decides nothing
  if (ComPtr<IHttpNegotiate> negotiate = Service<IHttpNegotiate>(provider.Get(), IID_IHttpNegotiate)) {
    ComPtr<IServiceProvider> negotiateProvider;
    if (SUCCEEDED(negotiate.As(IID_IServiceProvider, negotiateProvider)))
      Service<IUnknown>(negotiateProvider.Get(), IID_IInternetSecurityManager);  // asked for, decides nothing
    ComPtr<IInternetSecurityManager> manager;
    if (SUCCEEDED(negotiate.As(IID_IInternetSecurityManager, manager)) && manager) window = FrameWindowOf(manager);
  }
  if (ComPtr<IInternetSecurityManager> manager =
          Service<IInternetSecurityManager>(provider.Get(), IID_IInternetSecurityManager)) {
    if (HWND found = FrameWindowOf(manager)) window = found;
  }
  if (window == nullptr) window = BindingWindowOf(provider.Get());
  if (window == nullptr && Service<IHttpSecurity>(provider.Get(), IID_IHttpSecurity)) {
    ComPtr<IServiceProvider> fresh;
    if (SUCCEEDED(sink->QueryInterface(IID_IServiceProvider, fresh.PutVoid())) && fresh)
      window = BindingWindowOf(fresh.Get());
  }
  return window;
}

VellocStruct* EngineOfWindow(HWND engineWindow) {
  if (engineWindow == nullptr) return nullptr;
  return reinterpret_cast<VellocStruct*>(GetWindowLongPtrW(engineWindow, GWLP_USERDATA));
}

}  // namespace

HRESULT Protocol_FindWindow(ProtocolStruct* protocol) {
  Protocol_Check(protocol);
  if (protocol->RealSink == nullptr) return S_FALSE;
  if (protocol->Window != nullptr) return S_OK;

  HWND window = WindowFromPlatform(protocol->RealSink);
  VellocStruct* engine = nullptr;
  if (window != nullptr) {
    // The control's window: the engine window is its parent.
    engine = EngineOfWindow(GetParent(window));
  } else {
    char name[12];
    std::snprintf(name, sizeof(name), "%d", static_cast<int>(GetCurrentThreadId()));
    HWND engineWindow = nullptr;
    if (ScriptDispatcher_Lookup(name, &engineWindow) && engineWindow != nullptr && IsWindow(engineWindow)) {
      window = engineWindow;
      engine = EngineOfWindow(engineWindow);
    }
  }
  if (window == nullptr) return E_FAIL;
  protocol->Window = window;
  protocol->VellocHandle = engine;
  return S_OK;
}

HRESULT Protocol_GetEngine(ProtocolStruct* protocol, VellocStruct** engine) {
  Protocol_Check(protocol);
  TARN_CHECK_POINTER(engine);
  *engine = nullptr;
  if (protocol->Window == nullptr) Protocol_FindWindow(protocol);
  // A request that outlives its job must not reach an engine whose window is gone.
  if (protocol->Window == nullptr || !IsWindow(protocol->Window)) return E_FAIL;
  if (!Velloc_IsValid(protocol->VellocHandle)) return E_FAIL;
  *engine = protocol->VellocHandle;
  return S_OK;
}
