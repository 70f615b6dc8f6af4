// The focus guard part: the control asks it before a page takes the focus; the hidden window may
// always have it.
#include "clientsite_record.h"

HRESULT FocusGuardPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IProtectFocus*>(this), riid, object, {&IID_IProtectFocus});
}

HRESULT FocusGuardPart::AllowFocusChange(BOOL* allow) {
  if (allow != nullptr) *allow = TRUE;
  return S_OK;
}
