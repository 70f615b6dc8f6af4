// The new window manager part: the control asks it before it opens a window, and the answer is
// always no, so a hidden capture never grows pop-ups.
#include "clientsite_record.h"
#include "com_objects.h"

namespace {

std::string Narrow(LPCOLESTR text) {
  return text != nullptr ? velloc::Utf16ToUtf8(std::u16string(text)) : std::string();
}

}  // namespace

HRESULT NewWindowManagerPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<INewWindowManager*>(this), riid, object, {&IID_INewWindowManager});
}

HRESULT NewWindowManagerPart::EvaluateNewWindow(LPCOLESTR url, LPCOLESTR name, LPCOLESTR, LPCOLESTR features, BOOL,
                                                DWORD, DWORD) {
  DEBUG_LOG("New window manager [%s %s %s]\n", Narrow(name).c_str(), Narrow(url).c_str(), Narrow(features).c_str());
  return E_FAIL;
}
