// The sink part (what the real handler reports to), and the service provider part (where the
// real handler looks for negotiation, certificate answers and credentials). The reports are passed
// on to the platform's sink; on the way the MIME type and the redirects of the page are looked at.
#include "protocol.h"
#include "response_rules.h"
#include "tarn-core.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "window.h"

namespace {

VellocStruct* EngineOf(ProtocolStruct* protocol) {
  VellocStruct* engine = nullptr;
  return SUCCEEDED(Protocol_GetEngine(protocol, &engine)) ? engine : nullptr;
}

// Stops the job. The control belongs to the engine thread, so from any other thread the stop is
// asked for through the engine window's queue, as Velloc_Stop itself finishes it.
void StopEngine(VellocStruct* engine) {
  HWND window = nullptr;
  Velloc_GetWindow(engine, &window);
  if (window == nullptr || GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    Velloc_Stop(engine);
    return;
  }
  engine->StopRequested = 1;
  DEBUG_LOG("Stopping web browser\n");
  PostMessageW(window, WM_VELLOC_STOPPED, 0, 0);
}

// BINDSTATUS_MIMETYPEAVAILABLE: S_OK to pass the report on, E_FAIL when the request was refused.
HRESULT InspectContentType(ProtocolStruct* protocol, const char16_t* type) {
  if (Protocol_IsBlockedContentType(type)) {
    if (VellocStruct* engine = EngineOf(protocol)) {
      Velloc_SetError(engine, u"Application mime type not supported [%s]", type);
      StopEngine(engine);
    }
    static_cast<ProtocolMainPart*>(protocol)->Abort(INET_E_CANNOT_LOAD_DATA, 0);
    return E_FAIL;
  }
  if (Protocol_IsFlashContentType(type)) {
    if (VellocStruct* engine = EngineOf(protocol)) Velloc_SetFlashDetected(engine, 1);
  }
  return S_OK;
}

// BINDSTATUS_REDIRECTING: only the page's own request is recorded.
void InspectRedirect(ProtocolStruct* protocol, const char16_t* target) {
  if (target == nullptr) return;
  VellocStruct* engine = EngineOf(protocol);
  if (engine == nullptr) return;
  const char16_t* navigated = nullptr;
  Velloc_GetNavigatedUrlPtr(engine, &navigated);
  if (Protocol_IsPageRequest(protocol->AbsoluteUri.c_str(), navigated)) {
    Velloc_OnRedirect(engine, target, u"ReportProgress");
  }
}

}  // namespace

// ---- Sink part ---------------------------------------------------------------------------------
HRESULT ProtocolSinkPart::QueryInterface(REFIID riid, void** object) {
  ProtocolStruct* protocol = Record();
  if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink) {
    return velloc::QuerySingleInterface(static_cast<IInternetProtocolSink*>(this), riid, object,
                                        {&IID_IInternetProtocolSink});
  }
  return Protocol_QueryInterface(protocol, riid, object);
}

HRESULT ProtocolSinkPart::Switch(PROTOCOLDATA* data) {
  ProtocolStruct* protocol = Record();
  return protocol->RealSink != nullptr ? protocol->RealSink->Switch(data) : E_UNEXPECTED;
}

HRESULT ProtocolSinkPart::ReportProgress(ULONG status, LPCOLESTR text) {
  ProtocolStruct* protocol = Record();
  if (protocol->RealSink == nullptr) return E_UNEXPECTED;
  if (status == BINDSTATUS_MIMETYPEAVAILABLE && FAILED(InspectContentType(protocol, text))) return E_FAIL;
  if (status == BINDSTATUS_REDIRECTING) InspectRedirect(protocol, text);
  return protocol->RealSink->ReportProgress(status, text);
}

HRESULT ProtocolSinkPart::ReportData(DWORD flags, ULONG progress, ULONG progressMax) {
  ProtocolStruct* protocol = Record();
  return protocol->RealSink != nullptr ? protocol->RealSink->ReportData(flags, progress, progressMax) : E_UNEXPECTED;
}

HRESULT ProtocolSinkPart::ReportResult(HRESULT result, DWORD error, LPCOLESTR text) {
  ProtocolStruct* protocol = Record();
  if (protocol->RealSink == nullptr) return E_UNEXPECTED;
  if (result == INET_E_REDIRECT_FAILED && text != nullptr) {
    if (VellocStruct* engine = EngineOf(protocol)) Velloc_OnRedirect(engine, text, u"ReportResult");
  }
  return protocol->RealSink->ReportResult(result, error, text);
}

// ---- Service provider part ---------------------------------------------------------------------
HRESULT ProtocolServicePart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IServiceProvider*>(this), riid, object, {&IID_IServiceProvider});
}

HRESULT ProtocolServicePart::QueryService(REFGUID, REFIID riid, void** object) {
  ProtocolStruct* protocol = Record();
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IUnknown* part = nullptr;
  if (riid == IID_IHttpNegotiate || riid == IID_IHttpNegotiate2) {
    part = static_cast<ProtocolNegotiatePart*>(protocol);
  } else if (riid == IID_IHttpSecurity) {
    part = static_cast<ProtocolHttpSecurityPart*>(protocol);
  } else if (riid == IID_IAuthenticate) {
    part = static_cast<ProtocolAuthenticationPart*>(protocol);
  }
  if (part == nullptr) return E_NOINTERFACE;
  Protocol_AddRef(protocol);
  *object = part;
  return S_OK;
}
