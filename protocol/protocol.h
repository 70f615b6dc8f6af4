// The pass-through protocol filter: one factory per scheme registered with the internet session,
// and one protocol object per request that stands in front of the platform's own handler.
//
// The protocol object is one record with eleven parts, each an interface of its own; a part finds
// the record by a fixed downcast from its own address. Every part shares the record's reference
// count. The protocol part and the forwarding parts hand each call to the real handler (or to the
// platform's sink and bind information); the sink, service, negotiation, security and
// authentication parts look at the response on the way (response_rules.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "com.h"
#include "com_ole.h"
#include "urlmon.h"
#include "velloc_instance.h"

extern const char* const PROTOCOL_TAG;
extern const char* const PROTOCOL_FACTORY_TAG;

struct ProtocolStruct;

// ---- Factory -----------------------------------------------------------------------------------
struct ProtocolFactoryStruct final : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

  IClassFactory* RealFactory = nullptr;
  uint32_t Serial = 0;
  std::atomic<int32_t> ReferenceCount{0};
  const CLSID* ClassId = nullptr;
  const char* Tag = PROTOCOL_FACTORY_TAG;
};

// A factory over the platform handler of that class, its count at 0 (the first AddRef is the
// owner's). Returned even when the platform has no such handler; null only when out of memory.
ProtocolFactoryStruct* ProtocolFactory_Create(REFCLSID classId);

// The process-wide request counter: each factory and each protocol object takes the next number.
uint32_t Protocol_NextRequestNumber();

// ---- Protocol object ---------------------------------------------------------------------------
// A protocol object over the real factory, with no reference yet. Null only when out of memory.
ProtocolStruct* Protocol_Create(IClassFactory* realFactory);
ULONG Protocol_AddRef(ProtocolStruct* protocol);
ULONG Protocol_Release(ProtocolStruct* protocol);

// The engine of the request, found once from the platform's objects or the calling thread and then
// kept. E_FAIL when there is none or the engine is no longer live.
HRESULT Protocol_GetEngine(ProtocolStruct* protocol, VellocStruct** engine);
// Finds and keeps the window the request belongs to: S_FALSE before the request has started,
// S_OK once known, E_FAIL when none can be found.
HRESULT Protocol_FindWindow(ProtocolStruct* protocol);

// The parts share the record's count and find the record from their own address.
template <class Part, class Interface>
class ProtocolPart : public Interface {
 public:
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  ProtocolStruct* Record();
};

class ProtocolMainPart : public ProtocolPart<ProtocolMainPart, IInternetProtocolEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                HANDLE_PTR reserved) override;
  HRESULT Continue(PROTOCOLDATA* data) override;
  HRESULT Abort(HRESULT reason, DWORD options) override;
  HRESULT Terminate(DWORD options) override;
  HRESULT Suspend() override;
  HRESULT Resume() override;
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT LockRequest(DWORD options) override;
  HRESULT UnlockRequest() override;
  HRESULT StartEx(IUri* uri, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                  HANDLE_PTR reserved) override;
};

class ProtocolInfoPart : public ProtocolPart<ProtocolInfoPart, IInternetProtocolInfo> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT ParseUrl(LPCOLESTR url, PARSEACTION action, DWORD flags, LPOLESTR result, DWORD size, DWORD* written,
                   DWORD reserved) override;
  HRESULT CombineUrl(LPCOLESTR base, LPCOLESTR relative, DWORD flags, LPOLESTR result, DWORD size,
                     DWORD* written, DWORD reserved) override;
  HRESULT CompareUrl(LPCOLESTR url1, LPCOLESTR url2, DWORD flags) override;
  HRESULT QueryInfo(LPCOLESTR url, QUERYOPTION option, DWORD flags, void* buffer, DWORD size, DWORD* written,
                    DWORD reserved) override;
};

class ProtocolSinkPart : public ProtocolPart<ProtocolSinkPart, IInternetProtocolSink> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Switch(PROTOCOLDATA* data) override;
  HRESULT ReportProgress(ULONG status, LPCOLESTR text) override;
  HRESULT ReportData(DWORD flags, ULONG progress, ULONG progressMax) override;
  HRESULT ReportResult(HRESULT result, DWORD error, LPCOLESTR text) override;
};

class ProtocolServicePart : public ProtocolPart<ProtocolServicePart, IServiceProvider> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override;
};

class ProtocolNegotiatePart : public ProtocolPart<ProtocolNegotiatePart, IHttpNegotiate2> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT BeginningTransaction(LPCOLESTR url, LPCOLESTR headers, DWORD reserved,
                               LPOLESTR* additionalHeaders) override;
  HRESULT OnResponse(DWORD code, LPCOLESTR responseHeaders, LPCOLESTR requestHeaders,
                     LPOLESTR* additionalRequestHeaders) override;
  HRESULT GetRootSecurityId(BYTE* securityId, DWORD* size, DWORD_PTR reserved) override;
};

class ProtocolThreadSwitchPart : public ProtocolPart<ProtocolThreadSwitchPart, IInternetThreadSwitch> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Prepare() override;
  HRESULT Continue() override;
};

class ProtocolPriorityPart : public ProtocolPart<ProtocolPriorityPart, IInternetPriority> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT SetPriority(LONG priority) override;
  HRESULT GetPriority(LONG* priority) override;
};

class ProtocolHttpInfoPart : public ProtocolPart<ProtocolHttpInfoPart, IWinInetHttpInfo> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT QueryOption(DWORD option, void* buffer, DWORD* size) override;
  HRESULT QueryInfo(DWORD option, void* buffer, DWORD* size, DWORD* flags, DWORD* reserved) override;
};

class ProtocolHttpSecurityPart : public ProtocolPart<ProtocolHttpSecurityPart, IHttpSecurity> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetWindow(REFGUID reason, HWND* window) override;
  HRESULT OnSecurityProblem(DWORD problem) override;
};

class ProtocolAuthenticationPart : public ProtocolPart<ProtocolAuthenticationPart, IAuthenticate> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* password) override;
};

class ProtocolBindInfoPart : public ProtocolPart<ProtocolBindInfoPart, IInternetBindInfo> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) override;
  HRESULT GetBindString(ULONG kind, LPOLESTR* strings, ULONG count, ULONG* fetched) override;
};

// How much of a protocol handler the real one turned out to be.
enum class RealHandlerLevel { None, Root, Protocol, ProtocolEx };

// The record: the parts in field order, then the data.
struct ProtocolStruct final : ProtocolMainPart,
                              ProtocolInfoPart,
                              ProtocolSinkPart,
                              ProtocolServicePart,
                              ProtocolNegotiatePart,
                              ProtocolThreadSwitchPart,
                              ProtocolPriorityPart,
                              ProtocolHttpInfoPart,
                              ProtocolHttpSecurityPart,
                              ProtocolAuthenticationPart,
                              ProtocolBindInfoPart {
  IInternetProtocolRoot* RealBase = nullptr;  // counted; see RealLevel for what it answers
  RealHandlerLevel RealLevel = RealHandlerLevel::None;
  IInternetProtocolInfo* RealInfo = nullptr;           // counted
  IInternetProtocolSink* RealSink = nullptr;           // the platform's, not counted
  IInternetPriority* RealPriority = nullptr;           // counted
  IWinInetHttpInfo* RealHttpInfo = nullptr;            // counted
  IInternetBindInfo* RealBindInfo = nullptr;           // the platform's, not counted
  IInternetThreadSwitch* RealThreadSwitch = nullptr;   // counted
  IClassFactory* Factory = nullptr;                    // the real factory that made RealBase
  volatile int32_t ReferenceCount = 0;
  uint32_t RequestNumber = 0;
  std::u16string AbsoluteUri;
  HWND Window = nullptr;              // the window the request belongs to, once found
  VellocStruct* VellocHandle = nullptr;
  const char* Tag = PROTOCOL_TAG;
};

// Fatal unless the record carries its tag.
void Protocol_Check(const ProtocolStruct* protocol);

// The part that answers riid with a reference added (the protocol object's own QueryInterface).
HRESULT Protocol_QueryInterface(ProtocolStruct* protocol, REFIID riid, void** object);

// ---- Part to record ----------------------------------------------------------------------------
template <class Part, class Interface>
ProtocolStruct* ProtocolPart<Part, Interface>::Record() {
  ProtocolStruct* protocol = static_cast<ProtocolStruct*>(static_cast<Part*>(this));
  Protocol_Check(protocol);
  return protocol;
}

template <class Part, class Interface>
ULONG ProtocolPart<Part, Interface>::AddRef() {
  return Protocol_AddRef(Record());
}

template <class Part, class Interface>
ULONG ProtocolPart<Part, Interface>::Release() {
  return Protocol_Release(Record());
}
