// The library as a COM server: the class object, the unload test and the registration.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "automation_fixture.h"
#include "registry.h"

namespace automation_test {
namespace {

// kClass is the class identifier that DllGetClassObject accepts; kOther is any other identifier,
// used to check that a request for a different class is refused.
const CLSID kClass = {0x89D5F397, 0xFD70, 0x4E5E, {0xA9, 0x30, 0x20, 0x0C, 0x36, 0x8A, 0x5E, 0xD8}};
const CLSID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ServerTest, ClassObjectOnlyForTheLibrarysClassAndFactoryInterfaces) {
  // Seeded with a non-null value so the check below proves that a refused request clears the out
  // pointer rather than leaving it untouched.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(DllGetClassObject(&kOther, &IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(0x1);
  // The right class asked for any interface but IClassFactory is refused with the same
  // class-not-available code, not with E_NOINTERFACE.
  EXPECT_EQ(DllGetClassObject(&kClass, &IID_IDispatch, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  velloc::ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(&kClass, &IID_IClassFactory, factory.PutVoid()), S_OK);
  // Any non-null outer object counts as a request for aggregation, so the factory's own pointer
  // serves as that outer object here.
  velloc::ComPtr<IUnknown> outer(factory.Get());
  void* created = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IDispatch, &created), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(created, nullptr);
  // Without aggregation, an interface the created object does not offer yields E_NOINTERFACE and a
  // null out pointer.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &created), E_NOINTERFACE);
  EXPECT_EQ(created, nullptr);
}

TEST(ServerTest, UnloadIsAllowedOnlyWhenNothingIsReferenced) {
  // The test needs a state in which nothing from the library is referenced, so a reference left
  // behind by an earlier test in the same process would make it fail here.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(&kClass, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // A live class factory alone is enough to refuse unloading.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  IDispatch* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  // The server lock is counted apart from the factory's references, so the Release below returns 1
  // rather than 0.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 1u);  // the lock holds it
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // the last reference of the factory
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);        // the object still lives
  IDispatch* second = nullptr;
  // A second pointer to the same object, taken through QueryInterface, adds a reference: releasing
  // the first pointer leaves 1, and only the second Release reaches 0 and lets unloading go ahead.
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The default value (or a named one) of a key of HKEY_CLASSES_ROOT; "<missing>" when absent.
std::u16string Read(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  // A key that cannot be opened reports "<missing>"; a key that opens but lacks the value, or
  // holds a type other than REG_SZ, reports "<no value>".
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  // Zeroed so the string built from it ends at a terminator as long as the stored value is shorter
  // than the buffer; size is counted in bytes, 2048 for 1024 UTF-16 units.
  char16_t data[1024] = {};
  DWORD size = sizeof(data), type = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<no value>";
}

// Returns the raw bytes of the file behind HKEY_CLASSES_ROOT, or an empty string when it cannot be
// opened; comparing two snapshots shows whether a registration changed anything that was stored.
std::string HiveText() {
  FILE* file = fopen(Registry_GetHivePath(HKEY_CLASSES_ROOT), "rb");
  if (!file) return "";
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
  fclose(file);
  return text;
}

TEST(ServerTest, RegisteringTwiceLeavesTheSameKeysAndUnregisteringRemovesThemAll) {
  const std::u16string clsid = u"{89D5F397-FD70-4E5E-A930-200C368A5ED8}";
  // The file that holds the entry point's code: this test program, which links the code itself.
  Dl_info code{};
  // dladdr maps the address of DllRegisterServer to the file that contains it, and realpath turns
  // that name into the absolute path that the InprocServer32 value must hold.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&DllRegisterServer), &code), 0);
  char library[PATH_MAX];
  ASSERT_NE(realpath(code.dli_fname, library), nullptr);

  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Read(u"Velloc (IE)"), u"Velloc (IE)");
  EXPECT_EQ(Read(u"Velloc (IE)\\CLSID"), clsid);
  EXPECT_EQ(Read(u"CLSID\\" + clsid), u"Velloc (IE)");
  EXPECT_EQ(Read(u"CLSID\\" + clsid + u"\\InprocServer32"), velloc::Utf8ToUtf16(library));
  // The path is spelled in lower case to check that opening a key ignores case.
  EXPECT_EQ(Read(u"clsid\\" + clsid + u"\\inprocserver32", u"ThreadingModel"), u"Apartment");
  // The second registration must leave the hive file the same byte for byte, so it neither adds
  // duplicate keys nor writes any value differently.
  const std::string once = HiveText();

  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(HiveText(), once);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  const std::u16string keys[] = {u"Velloc (IE)", u"Velloc (IE)\\CLSID", u"CLSID\\" + clsid,
                                 u"CLSID\\" + clsid + u"\\InprocServer32"};
  for (const std::u16string& key : keys) {
    EXPECT_EQ(Read(key), u"<missing>") << velloc::Utf16ToUtf8(key);
  }
  // Beyond the four keys checked above, no trace of the name may remain anywhere in the hive file.
  EXPECT_EQ(HiveText().find("Velloc"), std::string::npos) << HiveText();
  EXPECT_EQ(DllUnregisterServer(), S_OK);  // nothing left to remove is no failure
}

TEST(ServerTest, RegistrationThatCannotBeWrittenIsReported) {
  // Pointing XDG_CONFIG_HOME at a place under /proc, where nothing can be created, makes writing
  // fail, and registration must report the error instead of S_OK.
  const std::string saved = getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", "/proc/velloc-cannot-write-here", 1);
  EXPECT_EQ(DllRegisterServer(), HR(0x80040201));  // SELFREG_E_CLASS
  // The check above uses EXPECT rather than ASSERT, so this restore still runs when registration
  // returns another code and later tests use the usual location again.
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace automation_test
