// The forwarding parts: protocol information, thread switch, priority, HTTP information and bind
// information pass every call unchanged to the real handler's interface (bind information to the
// platform's). Without it they answer E_UNEXPECTED.
#include "protocol.h"

namespace {

// The lambdas capture the call's arguments by reference. That is sound only because Forward runs
// them before returning. The interface pointer is read from the record on each call, so a field
// that is set or cleared later takes effect on the next call.
template <class Interface, class Call>
HRESULT Forward(Interface* real, Call call) {
  // E_UNEXPECTED covers the case where the record holds no such interface, for example when the
  // real handler does not offer it.
  return real != nullptr ? call(real) : E_UNEXPECTED;
}

}  // namespace

// ---- Protocol information ----------------------------------------------------------------------
HRESULT ProtocolInfoPart::QueryInterface(REFIID riid, void** object) {
  // This part answers only the listed identifiers, each with this part's own pointer. Any other
  // interface must be obtained through the record's other parts.
  return velloc::QuerySingleInterface(static_cast<IInternetProtocolInfo*>(this), riid, object,
                                      {&IID_IInternetProtocolInfo});
}

// Record() checks the record's tag on every call. The arguments, including the caller's result
// buffer and size, reach the real handler untouched.
HRESULT ProtocolInfoPart::ParseUrl(LPCOLESTR url, PARSEACTION action, DWORD flags, LPOLESTR result, DWORD size,
                                   DWORD* written, DWORD reserved) {
  return Forward(Record()->RealInfo, [&](IInternetProtocolInfo* real) {
    return real->ParseUrl(url, action, flags, result, size, written, reserved);
  });
}

// Buffer sizing and any shortage are reported by the real handler as it sees fit.
HRESULT ProtocolInfoPart::CombineUrl(LPCOLESTR base, LPCOLESTR relative, DWORD flags, LPOLESTR result, DWORD size,
                                     DWORD* written, DWORD reserved) {
  return Forward(Record()->RealInfo, [&](IInternetProtocolInfo* real) {
    return real->CombineUrl(base, relative, flags, result, size, written, reserved);
  });
}

// No buffer is involved, so the lambda needs only the two URLs and the flags.
HRESULT ProtocolInfoPart::CompareUrl(LPCOLESTR url1, LPCOLESTR url2, DWORD flags) {
  return Forward(Record()->RealInfo,
                 [&](IInternetProtocolInfo* real) { return real->CompareUrl(url1, url2, flags); });
}

// Only the real handler knows which options it supports.
HRESULT ProtocolInfoPart::QueryInfo(LPCOLESTR url, QUERYOPTION option, DWORD flags, void* buffer, DWORD size,
                                    DWORD* written, DWORD reserved) {
  return Forward(Record()->RealInfo, [&](IInternetProtocolInfo* real) {
    return real->QueryInfo(url, option, flags, buffer, size, written, reserved);
  });
}

// ---- Thread switch -----------------------------------------------------------------------------
HRESULT ProtocolThreadSwitchPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IInternetThreadSwitch*>(this), riid, object,
                                      {&IID_IInternetThreadSwitch});
}

// Prepare and Continue go to the real handler's thread switch as separate calls, so their order is
// the caller's to keep.
HRESULT ProtocolThreadSwitchPart::Prepare() {
  return Forward(Record()->RealThreadSwitch, [](IInternetThreadSwitch* real) { return real->Prepare(); });
}

HRESULT ProtocolThreadSwitchPart::Continue() {
  return Forward(Record()->RealThreadSwitch, [](IInternetThreadSwitch* real) { return real->Continue(); });
}

// ---- Priority ----------------------------------------------------------------------------------
HRESULT ProtocolPriorityPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IInternetPriority*>(this), riid, object, {&IID_IInternetPriority});
}

// The priority is passed on unchanged, and the part keeps no copy of it.
HRESULT ProtocolPriorityPart::SetPriority(LONG priority) {
  return Forward(Record()->RealPriority, [&](IInternetPriority* real) { return real->SetPriority(priority); });
}

HRESULT ProtocolPriorityPart::GetPriority(LONG* priority) {
  return Forward(Record()->RealPriority, [&](IInternetPriority* real) { return real->GetPriority(priority); });
}

// ---- HTTP information --------------------------------------------------------------------------
HRESULT ProtocolHttpInfoPart::QueryInterface(REFIID riid, void** object) {
  // IWinInetHttpInfo derives from IWinInetInfo, so the one pointer serves both identifiers.
  // QueryOption is the member both share.
  return velloc::QuerySingleInterface(static_cast<IWinInetHttpInfo*>(this), riid, object,
                                      {&IID_IWinInetInfo, &IID_IWinInetHttpInfo});
}

HRESULT ProtocolHttpInfoPart::QueryOption(DWORD option, void* buffer, DWORD* size) {
  return Forward(Record()->RealHttpInfo,
                 [&](IWinInetHttpInfo* real) { return real->QueryOption(option, buffer, size); });
}

HRESULT ProtocolHttpInfoPart::QueryInfo(DWORD option, void* buffer, DWORD* size, DWORD* flags, DWORD* reserved) {
  return Forward(Record()->RealHttpInfo,
                 [&](IWinInetHttpInfo* real) { return real->QueryInfo(option, buffer, size, flags, reserved); });
}

// ---- Bind information --------------------------------------------------------------------------
HRESULT ProtocolBindInfoPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IInternetBindInfo*>(this), riid, object, {&IID_IInternetBindInfo});
}

// RealBindInfo is the platform's object and is not counted by the record. Whatever the platform
// writes into the caller's BINDINFO reaches the caller directly.
HRESULT ProtocolBindInfoPart::GetBindInfo(DWORD* flags, BINDINFO* info) {
  return Forward(Record()->RealBindInfo, [&](IInternetBindInfo* real) { return real->GetBindInfo(flags, info); });
}

// The strings the platform returns pass straight to the caller, who then owns them under the
// interface's usual rules.
HRESULT ProtocolBindInfoPart::GetBindString(ULONG kind, LPOLESTR* strings, ULONG count, ULONG* fetched) {
  return Forward(Record()->RealBindInfo,
                 [&](IInternetBindInfo* real) { return real->GetBindString(kind, strings, count, fetched); });
}
