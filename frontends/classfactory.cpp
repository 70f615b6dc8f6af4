// The class factory of the automation object: makes dispatch objects, and keeps the server loaded
// while a client holds a lock on it.
#include "classfactory.h"

#include <atomic>

#include "classdispatch.h"
#include "com_objects.h"
#include "tarn-core.h"
#include "vellocdll.h"

namespace {

const char kClassFactoryTag[] = "ClassFactoryStruct (classfactory)";

}  // namespace

struct ClassFactoryStruct final : public IClassFactory {
  const char* Tag = kClassFactoryTag;

  // The first reference counts for the module as any later one does.
  ClassFactoryStruct() { VellocDll_AddRef(); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return velloc::QuerySingleInterface<IClassFactory>(this, riid, object, {&IID_IClassFactory});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (riid != IID_IDispatch && riid != IID_IUnknown) return E_NOINTERFACE;
    IDispatch* created = ClassDispatch_New();
    return created->QueryInterface(riid, object);  // the object's first reference
  }

  // A lock is one more reference on the factory; an unlock without a lock changes nothing.
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      locks_++;
      AddRef();
    } else if (locks_ > 0) {
      locks_--;
      Release();
    }
    return S_OK;
  }

 private:
  ~ClassFactoryStruct() { Tag = nullptr; }
  friend class ::ModuleCountedRefs;  // deletes the object on its last release
  ModuleCountedRefs refs_{1};
  std::atomic<ULONG> locks_{0};
};

HRESULT ClassFactory_Create(IClassFactory** factory) {
  if (factory == nullptr) return E_POINTER;
  *factory = new ClassFactoryStruct();
  return S_OK;
}
