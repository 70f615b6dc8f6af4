// The library as an in-process COM server: its class id, the module-wide count of outstanding
// references that decides when it may be unloaded, and the module handle stored at load.
#pragma once

#include <atomic>

#include "com.h"

// The class of the automation object "Velloc (IE)".
extern const CLSID CLSID_Velloc;
#define VELLOC_DISPLAY_NAME u"Velloc (IE)"

// Every reference taken on a dispatch object or a class factory adds one; every release subtracts one.
void VellocDll_AddRef();
void VellocDll_Release();
LONG VellocDll_GetReferences();

// An object's own reference count that also counts for the module; the last release deletes it.
class ModuleCountedRefs {
 public:
  explicit ModuleCountedRefs(ULONG initial) : refs_(initial) {}
  ULONG Add() {
    VellocDll_AddRef();
    return ++refs_;
  }
  template <class Object>
  ULONG Release(Object* self) {
    const ULONG count = --refs_;
    VellocDll_Release();
    if (count == 0) delete self;
    return count;
  }

 private:
  std::atomic<ULONG> refs_;
};
