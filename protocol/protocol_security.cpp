// The HTTP security and authentication parts: certificate and redirect problems are answered from
// the problem table without asking anyone; credentials are the engine's user name and password.
#include "protocol.h"
#include "response_rules.h"
#include "tarn-core.h"

HRESULT ProtocolHttpSecurityPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IHttpSecurity*>(this), riid, object, {&IID_IHttpSecurity});
}

HRESULT ProtocolHttpSecurityPart::GetWindow(REFGUID, HWND*) {
  return E_NOTIMPL;
}

HRESULT ProtocolHttpSecurityPart::OnSecurityProblem(DWORD problem) {
  Record();
  const SecurityProblemAnswer answer = Protocol_AnswerSecurityProblem(problem);
  DEBUG_LOG("Protocol http security problem [%s / %d]\n", answer.Text, static_cast<int>(problem));
  return answer.Result;
}

HRESULT ProtocolAuthenticationPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IAuthenticate*>(this), riid, object, {&IID_IAuthenticate});
}

HRESULT ProtocolAuthenticationPart::Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* password) {
  TARN_CHECK_POINTER(window);
  VellocStruct* engine = nullptr;
  if (FAILED(Protocol_GetEngine(Record(), &engine))) return E_NOTIMPL;
  if (userName == nullptr || password == nullptr) return E_ACCESSDENIED;
  *window = nullptr;  // no dialog owner: nobody is asked
  return Protocol_HandCredentials(engine, userName, password);
}
