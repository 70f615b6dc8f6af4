// The target frame part: the control hosted here is a frame of nobody. Settings are accepted and
// forgotten, lookups find nothing, and frames scroll as their content needs.
#include "clientsite_record.h"

HRESULT TargetFramePart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<ITargetFrame2*>(this), riid, object, {&IID_ITargetFrame2});
}

HRESULT TargetFramePart::SetFrameName(LPCOLESTR) { return S_OK; }
HRESULT TargetFramePart::GetFrameName(LPOLESTR*) { return E_FAIL; }
HRESULT TargetFramePart::GetParentFrame(IUnknown**) { return E_FAIL; }
HRESULT TargetFramePart::SetFrameSrc(LPCOLESTR) { return S_OK; }
HRESULT TargetFramePart::GetFrameSrc(LPOLESTR*) { return E_FAIL; }
HRESULT TargetFramePart::GetFramesContainer(IOleContainer**) { return E_FAIL; }
HRESULT TargetFramePart::SetFrameOptions(DWORD) { return S_OK; }

HRESULT TargetFramePart::GetFrameOptions(DWORD* options) {
  if (options != nullptr) *options = FRAMEOPTIONS_SCROLL_AUTO;
  return S_OK;
}

HRESULT TargetFramePart::SetFrameMargins(DWORD, DWORD) { return S_OK; }
HRESULT TargetFramePart::GetFrameMargins(DWORD*, DWORD*) { return E_FAIL; }
HRESULT TargetFramePart::FindFrame(LPCOLESTR, DWORD, IUnknown**) { return E_FAIL; }
HRESULT TargetFramePart::GetTargetAlias(LPCOLESTR, LPOLESTR*) { return E_FAIL; }
