// The message box hook part: message boxes the control wants to show. Until they are answered
// here, the control shows its own dialog windows, which the engine's dialog sweep answers.
#include "clientsite_record.h"

HRESULT MessageBoxHookPart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_IDocHostShowUI, nullptr};
  return ClientSite_AnswerOwn(static_cast<IDocHostShowUI*>(this), riid, own, object);
}

HRESULT MessageBoxHookPart::ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT*) {
  return E_NOTIMPL;
}

HRESULT MessageBoxHookPart::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) {
  return E_NOTIMPL;
}
