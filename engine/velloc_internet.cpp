// The process-wide internet set-up of the engine, done once by Velloc_Init: the feature controls
// of the URL moniker layer, and the protocol filter for "http" and "https" unless the process was
// started with "noapp".
#include "protocol.h"
#include "tarn-core.h"
#include "urlmon.h"
#include "velloc_browser.h"

namespace {

struct FeatureSetting {
  INTERNETFEATURELIST Feature;
  BOOL Enabled;
};

// In the order they are set.
constexpr FeatureSetting kFeatureSettings[] = {
    {FEATURE_WEBOC_POPUPMANAGEMENT, TRUE},     {FEATURE_ADDON_MANAGEMENT, FALSE},
    {FEATURE_RESTRICT_FILEDOWNLOAD, TRUE},     {FEATURE_RESTRICT_ACTIVEXINSTALL, TRUE},
    {FEATURE_DISABLE_NAVIGATION_SOUNDS, TRUE}, {FEATURE_TABBED_BROWSING, FALSE},
    {FEATURE_BLOCK_INPUT_PROMPTS, TRUE},       {FEATURE_SSLUX, TRUE},
};

// The session and the two factories the filter is registered with; kept until the cleanup.
IInternetSession* g_session = nullptr;
IClassFactory* g_httpFactory = nullptr;
IClassFactory* g_httpsFactory = nullptr;

// The pass-through protocol filter's factory over the platform's handler of that class. The
// reference returned is this module's own; the session adds its own while the factory is registered.
IClassFactory* CreatePassThroughFactory(REFCLSID platformHandler) {
  ProtocolFactoryStruct* factory = ProtocolFactory_Create(platformHandler);
  if (factory == nullptr) {
    return nullptr;
  }
  factory->AddRef();
  return factory;
}

void ReleaseFactory(IClassFactory*& factory) {
  if (factory != nullptr) {
    factory->Release();
    factory = nullptr;
  }
}

bool CommandLineSaysNoApp() {
  const char16_t* line = nullptr;
  return Module_GetCommandLine(&line) && line != nullptr && Args_HasSwitch(line, u"noapp");
}

void RegisterProtocolFilter() {
  if (g_httpFactory == nullptr || g_httpsFactory == nullptr) {
    return;
  }
  if (FAILED(CoInternetGetSession(0, &g_session, 0)) || g_session == nullptr) {
    g_session = nullptr;
    return;
  }
  g_session->RegisterNameSpace(g_httpFactory, GUID_NULL, u"http", 0, nullptr, 0);
  g_session->RegisterNameSpace(g_httpsFactory, GUID_NULL, u"https", 0, nullptr, 0);
}

}  // namespace

int Velloc_SetupInternet(void* instance) {
  (void)instance;
  if (g_httpFactory == nullptr) {
    g_httpFactory = CreatePassThroughFactory(CLSID_HttpProtocol);
  }
  if (g_httpsFactory == nullptr) {
    g_httpsFactory = CreatePassThroughFactory(CLSID_HttpSProtocol);
  }
  for (const FeatureSetting& setting : kFeatureSettings) {
    CoInternetSetFeatureEnabled(setting.Feature, SET_FEATURE_ON_PROCESS, setting.Enabled);
  }
  if (!CommandLineSaysNoApp() && g_session == nullptr) {
    RegisterProtocolFilter();
  }
  return 1;
}

int Velloc_CleanupInternet(void) {
  if (g_session != nullptr) {
    g_session->UnregisterNameSpace(g_httpsFactory, u"https");
    g_session->UnregisterNameSpace(g_httpFactory, u"http");
    g_session->Release();
    g_session = nullptr;
  }
  ReleaseFactory(g_httpsFactory);
  ReleaseFactory(g_httpFactory);
  return 1;
}
