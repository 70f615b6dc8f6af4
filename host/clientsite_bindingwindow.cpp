// The binding window part: the window any binding dialog would belong to is the engine window.
#include "clientsite_record.h"

HRESULT BindingWindowPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IWindowForBindingUI*>(this), riid, object,
                                      {&IID_IWindowForBindingUI});
}

HRESULT BindingWindowPart::GetWindow(REFGUID, HWND* window) {
  VellocStruct* engine = Engine();
  if (engine == nullptr || window == nullptr) return S_FALSE;
  Velloc_GetWindow(engine, window);
  return S_OK;
}
