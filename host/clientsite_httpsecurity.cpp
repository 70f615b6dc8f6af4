// The HTTP security part: certificate and redirect warnings of the control's downloads.
#include "clientsite_record.h"

HRESULT HttpSecurityPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_IHttpSecurity, nullptr};
  return ClientSite_AnswerOwn(static_cast<IHttpSecurity*>(this), riid, own, object);
}

HRESULT HttpSecurityPart::GetWindow(REFGUID, HWND*) {
  return E_NOTIMPL;
}

HRESULT HttpSecurityPart::OnSecurityProblem(DWORD) {
  return E_NOTIMPL;
}
