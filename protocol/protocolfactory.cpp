// The protocol factory: one per scheme, registered with the internet session. Each request the
// platform makes for the scheme gets a fresh protocol object over the platform's own handler.
#include <atomic>

#include "protocol.h"
#include "tarn-core.h"
#include "tracked_record.h"

// The value CheckFactory requires in the Tag field. DestroyFactory clears Tag before freeing, so a
// record that has already been destroyed no longer carries it.
const char* const PROTOCOL_FACTORY_TAG = "ProtocolFactoryStruct (protocolfactory)";

namespace {

// Taken by factories and by requests on several download threads at once.
std::atomic<uint32_t> g_requestCounter{0};

// Every public method of the factory calls this first, before touching any field.
void CheckFactory(const ProtocolFactoryStruct* factory) {
  TARN_CHECK_POINTER(factory);
  TARN_CHECK_HANDLE(&factory->Tag, PROTOCOL_FACTORY_TAG);
}

// The LockServer(FALSE) undoes the LockServer(TRUE) taken in ProtocolFactory_Create, and it must
// come before the Release that drops the factory's reference. A factory made without a real
// handler skips both.
void DestroyFactory(ProtocolFactoryStruct* factory) {
  if (factory->RealFactory != nullptr) {
    factory->RealFactory->LockServer(FALSE);
    factory->RealFactory->Release();
    factory->RealFactory = nullptr;
  }
  factory->Tag = nullptr;
  TRACKED_DELETE(factory);
}

}  // namespace

// Pre-increment, so the first number handed out is 1. Factories and protocol objects draw from
// this one counter, so their numbers never repeat between the two kinds until the counter wraps.
uint32_t Protocol_NextRequestNumber() {
  return ++g_requestCounter;
}

ProtocolFactoryStruct* ProtocolFactory_Create(REFCLSID classId) {
  ProtocolFactoryStruct* factory = TRACKED_NEW(ProtocolFactoryStruct);
  if (factory == nullptr) return nullptr;
  factory->Serial = Protocol_NextRequestNumber();
  factory->ClassId = &classId;
  // CoGetClassObject may leave the out pointer unset on failure, so the else branch nulls it. That
  // null is what makes CreateInstance refuse and LockServer count locally.
  if (SUCCEEDED(CoGetClassObject(classId, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory->RealFactory))) &&
      factory->RealFactory != nullptr) {
    factory->RealFactory->LockServer(TRUE);
  } else {
    factory->RealFactory = nullptr;
  }
  return factory;
}

HRESULT ProtocolFactoryStruct::QueryInterface(REFIID riid, void** object) {
  CheckFactory(this);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IClassFactory*>(this);
  return S_OK;
}

ULONG ProtocolFactoryStruct::AddRef() {
  CheckFactory(this);
  return static_cast<ULONG>(++ReferenceCount);
}

ULONG ProtocolFactoryStruct::Release() {
  CheckFactory(this);
  const int32_t count = --ReferenceCount;
  if (count == 0) {
    DestroyFactory(this);
    return 0;
  }
  return static_cast<ULONG>(count);
}

HRESULT ProtocolFactoryStruct::CreateInstance(IUnknown*, REFIID riid, void** object) {
  CheckFactory(this);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // With no platform handler behind the scheme there is nothing to wrap, so every request is
  // refused.
  if (RealFactory == nullptr) return E_NOINTERFACE;
  // The outer object is ignored. All three accepted identifiers get the same main part, because
  // IInternetProtocolEx derives from both IInternetProtocol and IInternetProtocolRoot.
  if (riid != IID_IInternetProtocol && riid != IID_IInternetProtocolRoot && riid != IID_IUnknown) {
    return E_NOINTERFACE;
  }
  // The number is drawn before creation, so a creation that fails still uses up a number.
  const uint32_t number = Protocol_NextRequestNumber();
  ProtocolStruct* protocol = Protocol_Create(RealFactory);
  if (protocol == nullptr) return E_NOINTERFACE;
  protocol->RequestNumber = number;
  // Protocol_Create returns the record with a count of 0, so this reference is the one handed back
  // to the caller.
  Protocol_AddRef(protocol);
  // Every one of the three is the protocol part.
  *object = static_cast<IInternetProtocolEx*>(static_cast<ProtocolMainPart*>(protocol));
  return S_OK;
}

HRESULT ProtocolFactoryStruct::LockServer(BOOL lock) {
  CheckFactory(this);
  // Without a real factory, a lock is counted on the factory's own reference count and keeps it
  // alive. Unlocking lowers the count directly, without going through Release.
  if (RealFactory != nullptr) return RealFactory->LockServer(lock);
  if (lock) {
    ++ReferenceCount;
  } else {
    --ReferenceCount;
  }
  return S_OK;
}
