// The focus guard part: the control asks it before a page takes the focus; the hidden window may
// always have it.
#include "clientsite_record.h"

HRESULT FocusGuardPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_IProtectFocus, nullptr};
  return ClientSite_AnswerOwn(static_cast<IProtectFocus*>(this), riid, own, object);
}

HRESULT FocusGuardPart::AllowFocusChange(BOOL* allow) {
  if (allow != nullptr) *allow = TRUE;
  return S_OK;
}
