// The storage handed to the control when it is created. The control keeps nothing in it: only the
// class is accepted, every other request is refused.
#include "host_objects.h"
#include "tracked_record.h"

namespace {

// CheckStorage compares the instance's Tag with this text. Storage_Destroy clears Tag before the
// delete, so a live instance is recognised by carrying this value.
const char* const STORAGE_TAG = "StorageStruct (storage)";

}  // namespace

// The interface table first, then the tag. The instance owns it: references count nothing.
struct StorageStruct final : IStorage {
  const char* Tag = STORAGE_TAG;

  // Only IUnknown and IStorage are answered, both with the same pointer. *object is nulled first,
  // so a caller gets null with E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IStorage) return E_NOINTERFACE;
    *object = static_cast<IStorage*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
  HRESULT OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
  HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override { return E_NOTIMPL; }
  HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override { return E_NOTIMPL; }
  HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
  HRESULT DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override {
    return E_NOTIMPL;
  }
  // The class id is dropped: nothing stores it, and Stat, which could report it, is refused.
  HRESULT SetClass(REFCLSID) override { return S_OK; }
  HRESULT SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
};

namespace {

void CheckStorage(StorageStruct* storage) {
  TARN_CHECK_POINTER(storage);
  TARN_CHECK_HANDLE(&storage->Tag, STORAGE_TAG);
}

}  // namespace

// On success the caller owns the instance and must end it with Storage_Destroy, since Release
// frees nothing. A null from TRACKED_NEW gives E_OUTOFMEMORY with *handle left null.
HRESULT Storage_Create(StorageStruct** handle) {
  TARN_CHECK_POINTER(handle);
  *handle = TRACKED_NEW(StorageStruct);
  return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Storage_Destroy(StorageStruct** handle) {
  TARN_CHECK_POINTER(handle);
  StorageStruct* storage = *handle;
  CheckStorage(storage);
  // Clearing Tag before the delete means the freed instance no longer carries the value
  // CheckStorage looks for.
  storage->Tag = nullptr;
  TRACKED_DELETE(storage);
  *handle = nullptr;
  return S_OK;
}

// The instance itself is handed out, without AddRef. The pointer stays usable only until
// Storage_Destroy, whatever the receiver does with Release.
HRESULT Storage_GetStorage(StorageStruct* storage, IStorage** istorage) {
  CheckStorage(storage);
  TARN_CHECK_POINTER(istorage);
  *istorage = storage;
  return S_OK;
}
