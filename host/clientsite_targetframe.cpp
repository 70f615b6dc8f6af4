// The target frame part: what the control learns about the frame it is hosted in.
#include "clientsite_record.h"

HRESULT TargetFramePart::QueryInterface(REFIID riid, void** object) {
  static const IID* const own[] = {&IID_ITargetFrame2, nullptr};
  return ClientSite_AnswerOwn(static_cast<ITargetFrame2*>(this), riid, own, object);
}

HRESULT TargetFramePart::SetFrameName(LPCOLESTR) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetFrameName(LPOLESTR*) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetParentFrame(IUnknown**) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::SetFrameSrc(LPCOLESTR) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetFrameSrc(LPOLESTR*) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetFramesContainer(IOleContainer**) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::SetFrameOptions(DWORD) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetFrameOptions(DWORD*) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::SetFrameMargins(DWORD, DWORD) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetFrameMargins(DWORD*, DWORD*) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::FindFrame(LPCOLESTR, DWORD, IUnknown**) {
  return E_NOTIMPL;
}

HRESULT TargetFramePart::GetTargetAlias(LPCOLESTR, LPOLESTR*) {
  return E_NOTIMPL;
}
