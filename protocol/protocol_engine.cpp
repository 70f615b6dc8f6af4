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

const HWND kInvalidWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

template <class Interface>
struct Held {
  Interface* Pointer = nullptr;
  ~Held() {
    if (Pointer != nullptr) Pointer->Release();
  }
  void** Put() { return reinterpret_cast<void**>(&Pointer); }
};

HRESULT Service(IServiceProvider* provider, REFIID riid, void** object) {
  *object = nullptr;
  if (provider == nullptr) return E_NOINTERFACE;
  HRESULT result = provider->QueryService(riid, riid, object);
  if (FAILED(result)) *object = nullptr;
  return result;
}

// The window of a security manager that also answers as an in-place frame.
HWND FrameWindowOf(IUnknown* manager) {
  if (manager == nullptr) return nullptr;
  Held<IOleInPlaceFrame> frame;
  HWND window = nullptr;
  if (SUCCEEDED(manager->QueryInterface(IID_IOleInPlaceFrame, frame.Put())) && frame.Pointer != nullptr) {
    if (FAILED(frame.Pointer->GetWindow(&window))) window = nullptr;
  }
  return window;
}

// The window for binding dialogs, asked for security first and credentials second.
HWND BindingWindowOf(IServiceProvider* provider) {
  Held<IWindowForBindingUI> binding;
  if (FAILED(Service(provider, IID_IWindowForBindingUI, binding.Put())) || binding.Pointer == nullptr) return nullptr;
  HWND window = nullptr;
  if (FAILED(binding.Pointer->GetWindow(IID_IHttpSecurity, &window))) {
    window = nullptr;
    if (FAILED(binding.Pointer->GetWindow(IID_IAuthenticate, &window))) window = nullptr;
  }
  return window == kInvalidWindow ? nullptr : window;
}

// The platform's objects of the request, in the order they are asked.
HWND WindowFromPlatform(IInternetProtocolSink* sink) {
  Held<IServiceProvider> provider;
  if (FAILED(sink->QueryInterface(IID_IServiceProvider, provider.Put())) || provider.Pointer == nullptr) return nullptr;
  HWND window = nullptr;
  {
    Held<IUnknown> htmlWindow;  // asked for, decides nothing
    Service(provider.Pointer, IID_IHTMLWindow2, htmlWindow.Put());
  }
  {
    Held<IHttpNegotiate> negotiate;
    if (SUCCEEDED(Service(provider.Pointer, IID_IHttpNegotiate, negotiate.Put())) && negotiate.Pointer != nullptr) {
      Held<IServiceProvider> negotiateProvider;
      if (SUCCEEDED(negotiate.Pointer->QueryInterface(IID_IServiceProvider, negotiateProvider.Put()))) {
        Held<IUnknown> manager;
        Service(negotiateProvider.Pointer, IID_IInternetSecurityManager, manager.Put());
      }
      Held<IInternetSecurityManager> manager;
      if (SUCCEEDED(negotiate.Pointer->QueryInterface(IID_IInternetSecurityManager, manager.Put()))) {
        window = FrameWindowOf(manager.Pointer);
      }
    }
  }
  {
    Held<IInternetSecurityManager> manager;
    if (SUCCEEDED(Service(provider.Pointer, IID_IInternetSecurityManager, manager.Put()))) {
      if (HWND found = FrameWindowOf(manager.Pointer)) window = found;
    }
  }
  if (window == nullptr) window = BindingWindowOf(provider.Pointer);
  if (window == nullptr) {
    Held<IHttpSecurity> security;
    if (SUCCEEDED(Service(provider.Pointer, IID_IHttpSecurity, security.Put())) && security.Pointer != nullptr) {
      Held<IServiceProvider> fresh;
      if (SUCCEEDED(sink->QueryInterface(IID_IServiceProvider, fresh.Put())) && fresh.Pointer != nullptr) {
        window = BindingWindowOf(fresh.Pointer);
      }
    }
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
