// The library's COM server entry points: the class object, the unload test, and registration of the
// automation object "Velloc (IE)" in the registry with the library's full path.
#include "vellocdll.h"

#include <atomic>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "classfactory.h"
#include "com_objects.h"
#include "registry.h"
#include "velloc.h"

// {89D5F397-FD70-4E5E-A930-200C368A5ED8}
const CLSID CLSID_Velloc = {0x89D5F397, 0xFD70, 0x4E5E, {0xA9, 0x30, 0x20, 0x0C, 0x36, 0x8A, 0x5E, 0xD8}};

namespace {

// A key or value of the registration could not be written or removed.
const HRESULT kRegistrationFailed = HR(0x80040201);  // SELFREG_E_CLASS

std::atomic<LONG> g_references{0};
char g_libraryPath[PATH_MAX];  // plain storage: filled before any constructor of this file runs

// The library's own file, stored when it is loaded into a process. It is found from an object of this
// file that no other copy of the library can stand in for, so a second copy loaded from another path
// registers its own path.
__attribute__((constructor)) void StoreModule() {
  Dl_info info;
  char resolved[PATH_MAX];
  if (dladdr(static_cast<const void*>(&g_references), &info) != 0 && info.dli_fname != nullptr) {
    const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    snprintf(g_libraryPath, sizeof(g_libraryPath), "%s", path);
  }
}

std::u16string ClassIdText() {
  char16_t text[40] = {};
  StringFromGUID2(CLSID_Velloc, text, 40);
  return text;
}

LONG SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Creates one key with its default value (and one more named value when given); false when any
// part could not be written.
bool WriteKey(const std::u16string& path, const std::u16string& defaultValue, const char16_t* name = nullptr,
              const std::u16string& value = u"") {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool written = SetText(key, nullptr, defaultValue) == ERROR_SUCCESS;
  if (name != nullptr) written = SetText(key, name, value) == ERROR_SUCCESS && written;
  RegCloseKey(key);
  return written;
}

bool LibraryPath(std::u16string* path) {
  if (g_libraryPath[0] == 0) return false;
  *path = velloc::Utf8ToUtf16(g_libraryPath);
  return true;
}

}  // namespace

void VellocDll_AddRef() { g_references++; }
void VellocDll_Release() { g_references--; }
LONG VellocDll_GetReferences() { return g_references.load(); }

extern "C" {

HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid == nullptr || iid == nullptr || *clsid != CLSID_Velloc) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = nullptr;
  if (FAILED(ClassFactory_Create(&factory))) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT asked = factory->QueryInterface(*iid, object);
  // The caller holds the reference it asked for; the creation's own is given back.
  factory->Release();
  return SUCCEEDED(asked) ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow(void) { return g_references.load() <= 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer(void) {
  const std::u16string name = VELLOC_DISPLAY_NAME;
  const std::u16string classId = ClassIdText();
  bool complete = WriteKey(name, name);
  complete = WriteKey(name + u"\\CLSID", classId) && complete;
  complete = WriteKey(u"CLSID\\" + classId, name) && complete;
  std::u16string library;
  if (!LibraryPath(&library)) return kRegistrationFailed;
  complete = WriteKey(u"CLSID\\" + classId + u"\\InprocServer32", library, u"ThreadingModel", u"Apartment") &&
             complete;
  return complete ? S_OK : kRegistrationFailed;
}

HRESULT DllUnregisterServer(void) {
  const std::u16string name = VELLOC_DISPLAY_NAME;
  const std::u16string classId = ClassIdText();
  const std::u16string keys[] = {name + u"\\CLSID", name, u"CLSID\\" + classId + u"\\InprocServer32",
                                 u"CLSID\\" + classId};
  bool complete = true;
  for (const std::u16string& key : keys) {
    const LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    complete = complete && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
  }
  return complete ? S_OK : kRegistrationFailed;
}

}  // extern "C"
