// The authentication part: credentials for servers that ask the control for them.
#include "clientsite_record.h"

HRESULT AuthenticationPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_IAuthenticate, nullptr};
  return ClientSite_AnswerOwn(static_cast<IAuthenticate*>(this), riid, own, object);
}

HRESULT AuthenticationPart::Authenticate(HWND*, LPOLESTR*, LPOLESTR*) {
  return E_NOTIMPL;
}
