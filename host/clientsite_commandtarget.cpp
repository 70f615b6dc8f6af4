// The command target part: commands the control asks its host to carry out. Until script errors
// are answered here, every command is left to the control.
#include "clientsite_record.h"

HRESULT CommandTargetPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_IOleCommandTarget, nullptr};
  return ClientSite_AnswerOwn(static_cast<IOleCommandTarget*>(this), riid, own, object);
}

HRESULT CommandTargetPart::QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) {
  return E_NOTIMPL;
}

HRESULT CommandTargetPart::Exec(const GUID*, DWORD, DWORD, VARIANT*, VARIANT*) {
  return E_NOTIMPL;
}
