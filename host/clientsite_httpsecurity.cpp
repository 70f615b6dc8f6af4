// The HTTP security part: certificate and redirect warnings of the control's downloads are logged
// and waved through; only a request for a client certificate is not.
#include "clientsite_record.h"
#include "response_rules.h"

HRESULT HttpSecurityPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IHttpSecurity*>(this), riid, object, {&IID_IHttpSecurity});
}

HRESULT HttpSecurityPart::GetWindow(REFGUID, HWND* window) {
  VellocStruct* engine = Engine();
  if (engine == nullptr || window == nullptr) return S_FALSE;
  Velloc_GetWindow(engine, window);
  return S_OK;
}

HRESULT HttpSecurityPart::OnSecurityProblem(DWORD problem) {
  const SecurityProblemAnswer answer = Protocol_AnswerSecurityProblem(problem);
  DEBUG_LOG("Client http security problem [%s / %d]\n", answer.Text, static_cast<int>(problem));
  return answer.Result;
}
