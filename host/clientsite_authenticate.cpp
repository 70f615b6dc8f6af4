// The authentication part: credentials for servers that ask the control for them, taken from the
// engine's settings; nobody is ever asked.
#include "clientsite_record.h"
#include "response_rules.h"

HRESULT AuthenticationPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IAuthenticate*>(this), riid, object, {&IID_IAuthenticate});
}

HRESULT AuthenticationPart::Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* password) {
  VellocStruct* engine = Engine();
  if (engine == nullptr) return E_NOTIMPL;
  if (userName == nullptr || password == nullptr) return E_ACCESSDENIED;
  if (window != nullptr) *window = nullptr;  // no dialog owner
  return Protocol_HandCredentials(engine, userName, password);
}
