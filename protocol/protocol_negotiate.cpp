// The negotiate part: the platform's own negotiation answers every call; the first response's
// headers of a job are handed to its engine on the way.
#include "protocol.h"
#include "response_rules.h"
#include "velloc_browser.h"

namespace {

// The platform's negotiation for the request, with a reference, or null.
IHttpNegotiate* RealNegotiate(ProtocolStruct* protocol) {
  if (protocol->RealSink == nullptr) return nullptr;
  IServiceProvider* provider = nullptr;
  if (FAILED(protocol->RealSink->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider))) ||
      provider == nullptr) {
    return nullptr;
  }
  IHttpNegotiate* negotiate = nullptr;
  if (FAILED(provider->QueryService(IID_IHttpNegotiate, IID_IHttpNegotiate, reinterpret_cast<void**>(&negotiate)))) {
    negotiate = nullptr;
  }
  provider->Release();
  return negotiate;
}

// A 3xx response is followed by the handler itself and never becomes a document of its own: the
// redirect its Location header announced must not hold back the one document complete that comes
// (with no page time-out the job would wait for ever). The header still counts as a redirect.
void TakeBackServerRedirect(VellocStruct* engine, DWORD code, int32_t pendingBefore) {
  if (code < 300 || code > 399) return;
  int32_t pending = 0;
  Velloc_GetRedirectPending(engine, &pending);
  if (pending > pendingBefore) Velloc_SetRedirectPending(engine, pending - 1);
}

}  // namespace

HRESULT ProtocolNegotiatePart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IHttpNegotiate2*>(this), riid, object,
                                      {&IID_IHttpNegotiate, &IID_IHttpNegotiate2});
}

HRESULT ProtocolNegotiatePart::BeginningTransaction(LPCOLESTR url, LPCOLESTR headers, DWORD reserved,
                                                    LPOLESTR* additionalHeaders) {
  ProtocolStruct* protocol = Record();
  if (additionalHeaders != nullptr) *additionalHeaders = nullptr;
  IHttpNegotiate* real = RealNegotiate(protocol);
  if (real == nullptr) return E_NOTIMPL;
  const HRESULT result = real->BeginningTransaction(url, headers, reserved, additionalHeaders);
  real->Release();
  return result;
}

HRESULT ProtocolNegotiatePart::OnResponse(DWORD code, LPCOLESTR responseHeaders, LPCOLESTR requestHeaders,
                                          LPOLESTR* additionalRequestHeaders) {
  ProtocolStruct* protocol = Record();
  if (additionalRequestHeaders != nullptr) *additionalRequestHeaders = nullptr;
  IHttpNegotiate* real = RealNegotiate(protocol);
  if (real == nullptr) return E_NOTIMPL;
  const HRESULT result = real->OnResponse(code, responseHeaders, requestHeaders, additionalRequestHeaders);
  real->Release();
  VellocStruct* engine = nullptr;
  if (responseHeaders != nullptr && SUCCEEDED(Protocol_GetEngine(protocol, &engine)) &&
      Protocol_TakesResponseHeaders(engine)) {
    int32_t pendingBefore = 0;
    Velloc_GetRedirectPending(engine, &pendingBefore);
    Velloc_SetResponseHeaders(engine, responseHeaders);
    TakeBackServerRedirect(engine, code, pendingBefore);
  }
  return result;
}

HRESULT ProtocolNegotiatePart::GetRootSecurityId(BYTE* securityId, DWORD* size, DWORD_PTR reserved) {
  ProtocolStruct* protocol = Record();
  IHttpNegotiate* real = RealNegotiate(protocol);
  if (real == nullptr) return E_NOTIMPL;
  IHttpNegotiate2* real2 = nullptr;
  HRESULT result = E_NOTIMPL;
  if (SUCCEEDED(real->QueryInterface(IID_IHttpNegotiate2, reinterpret_cast<void**>(&real2))) && real2 != nullptr) {
    result = real2->GetRootSecurityId(securityId, size, reserved);
    real2->Release();
  }
  real->Release();
  return result;
}
