// Process-wide start and stop of the engine: the support library under it (debug log, tracked
// memory, thread pool, image codecs) for hosts that load the library on its own, and the engine's
// own process state (module handle, COM, window registry, window class, internet setup).
#include "browser_pool.h"
#include "com.h"
#include "thread.h"
#include "script_dispatcher.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_instance.h"

namespace {

// The module handle every engine window is created with.
MODULE g_moduleInstance = nullptr;

const char16_t kEngineWindowClass[] = u"Velloc";

// ---- Steps of the engine start and stop, in the order they run ---------------------------------
// Each returns 1 on success.

// The window registry is created by both starts; only the first creates it.
int CreateWindowRegistry() {
  return ScriptDispatcher_Create();
}

// Freed by both stops; only the first frees it.
int FreeWindowRegistry() {
  return ScriptDispatcher_Destroy();
}

int RegisterEngineWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = Velloc_WindowProc;
  windowClass.hInstance = g_moduleInstance;
  windowClass.lpszClassName = kEngineWindowClass;
  if (RegisterClassExW(&windowClass) == 0) {
    DEBUG_LOG("Error: Unable to register velloc class\n");
    return 0;
  }
  return 1;
}

int UnregisterEngineWindowClass() {
  UnregisterClassW(kEngineWindowClass, g_moduleInstance);
  return 1;
}

int SetupInternet() {
  return Velloc_SetupInternet(g_moduleInstance);
}

int CleanupInternet() {
  return Velloc_CleanupInternet();
}

}  // namespace

void* Velloc_GetModuleInstance(void) {
  return g_moduleInstance;
}

int Velloc_DllInit(const char16_t* debugPath, uint32_t debugFlags) {
  MODULE self = nullptr;
  Module_GetSelf(&self);
  Debug_Init(debugPath, debugFlags);
  Memory_Init(0);
  ThreadPool_Init();
  // The image codec libraries need no process-wide start.
  CreateWindowRegistry();
  // Drops a COM start the loading host may hold on this thread (harmless when it holds none);
  // Velloc_Init starts COM for the engine.
  CoUninitialize();
  Velloc_Init(self);
  return 1;
}

int Velloc_Init(void* instance) {
  g_moduleInstance = instance;
  // The pool's waiter keeps the engine's window messages flowing.
  ThreadPool_SetMessagePump(&PumpOneMessage);
  CoInitialize(nullptr);
  CreateWindowRegistry();
  if (!RegisterEngineWindowClass()) {
    return 0;
  }
  return SetupInternet();
}

int Velloc_Uninit(void) {
  CleanupInternet();
  // No browser outlives the engine that started it.
  velloc::BrowserPool::Instance().Shutdown();
  UnregisterEngineWindowClass();
  FreeWindowRegistry();
  return 1;
}

int Velloc_DllUninit(void) {
  Velloc_Uninit();
  FreeWindowRegistry();
  ThreadPool_Uninit();
  Memory_Uninit();
  Debug_Uninit();
  return 1;
}
