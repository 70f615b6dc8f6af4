// The new window manager part: the control asks it before it opens a window.
#include "clientsite_record.h"

HRESULT NewWindowManagerPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_INewWindowManager, nullptr};
  return ClientSite_AnswerOwn(static_cast<INewWindowManager*>(this), riid, own, object);
}

HRESULT NewWindowManagerPart::EvaluateNewWindow(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, BOOL, DWORD, DWORD) {
  return E_NOTIMPL;
}
