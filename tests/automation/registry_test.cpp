// The registry over its XML hive files.
#include <string.h>

#include <fstream>
#include <thread>
#include <vector>

#include "automation_fixture.h"
#include "registry.h"

namespace automation_test {
namespace {

// The size includes the terminator, so u"ab" is written as 6 bytes and the empty text as 2.
LONG SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

std::u16string GetText(HKEY key, const char16_t* name) {
  DWORD size = 0, type = 0;
  // The first query passes no buffer and only asks for the size; a missing value gives a marker
  // text that no test value uses.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return u"<missing>";
  std::u16string text(size / sizeof(char16_t), u'\0');
  // A 2-byte buffer fits only the empty text with its terminator, so any longer value must give
  // ERROR_MORE_DATA.
  DWORD small = 2;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &small),
            size > 2 ? ERROR_MORE_DATA : ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size),
            ERROR_SUCCESS);
  // Building from c_str() cuts at the first null and so drops the stored terminator.
  return std::u16string(text.c_str());
}

// Keys are deleted innermost first because a key that still has subkeys is refused, as the second
// test shows; errors are ignored because a test may not have created every key.
class RegistryHiveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\VellocTest\\Inner");
    RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\VellocTest");
    RegDeleteKeyW(HKEY_CURRENT_USER, u"Software");
  }
};

TEST_F(RegistryHiveTest, ValuesSurviveTheFileWithTheirExactText) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The texts cover the empty text, blanks at both ends, XML markup characters and quotes,
  // characters outside ASCII including one beyond 16 bits, and a line break, all of which must
  // come back unchanged through the XML hive.
  const std::u16string texts[] = {u"", u"  blanks at both ends  ", u"<a href=\"x\">&amp; 'q'</a>",
                                  u"\u00e9\u4e2d\U0001F600", u"line\nbreak"};
  for (const std::u16string& text : texts) {
    ASSERT_EQ(SetText(key, u"Text", text), ERROR_SUCCESS);
    // The value is written as "Text" and read as "text", so value names are matched without regard
    // to case.
    EXPECT_EQ(GetText(key, u"text"), text);
  }
  // A value using nearly all 32 bits checks that a REG_DWORD comes back whole, with no sign change
  // or truncation.
  const DWORD number = 0xFFFFFFFEu;
  ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  DWORD read = 0, size = 4, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(read, number);
  EXPECT_EQ(RegDeleteValueW(key, u"Number"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Another handle on the same key, opened with other letter case, sees the same value.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\velloctest", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The loop above overwrote "Text" each time, so the last text it wrote is the one that remains.
  EXPECT_EQ(GetText(key, u"Text"), texts[4]);
  RegCloseKey(key);
}

TEST_F(RegistryHiveTest, KeysWithSubkeysStayAndMissingOrClosedOnesAreRefused) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Deleting a key that still has a subkey is refused and leaves both keys in place.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\VellocTest"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\VellocTest\\Inner"), ERROR_SUCCESS);
  // The handle's key is gone: writing through it fails instead of bringing it back.
  EXPECT_NE(SetText(key, u"Late", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A second close of the same handle is refused, and so is any later write through it.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(key, u"Closed", u"x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest\\Inner", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // A failed open also clears the output handle.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Nothing"), ERROR_FILE_NOT_FOUND);
  // A handle value the registry never handed out is refused rather than being treated as a key.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"Software", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryHiveTest, ADamagedHiveFileIsReadAsFarAsItGoes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  {
    // The cut-off XML is written straight into the hive file; the enclosing scope closes the
    // stream so the text is on disk before the registry reads it.
    std::ofstream file(Registry_GetHivePath(HKEY_CURRENT_USER), std::ios::trunc);
    file << "<Registry><Key Name=\"Software\"><Key Name=\"VellocTest\"><Value Name=\"A\" Type=\"REG_SZ\" "
            "Data=\"kept\"/><Key Name=\"Inner";
  }
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The value that appears before the cut is still read, even though the file ends partway through
  // the next key's name.
  EXPECT_EQ(GetText(key, u"A"), u"kept");
  RegCloseKey(key);
}

TEST_F(RegistryHiveTest, ChangesMadeAtOnceAreAllKept) {
  // Four writers with ten values each give 40 values, each named after its own data, for example
  // "v2_7".
  constexpr int kThreads = 4, kValues = 10;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; t++) {
    writers.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
                ERROR_SUCCESS);
      for (int v = 0; v < kValues; v++) {
        const std::u16string name = velloc::Utf8ToUtf16("v" + std::to_string(t) + "_" + std::to_string(v));
        EXPECT_EQ(SetText(key, name.c_str(), name), ERROR_SUCCESS);
      }
      RegCloseKey(key);
    });
  }
  for (std::thread& writer : writers) writer.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VellocTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Every one of the 40 values must be present after all writers have joined, so no concurrent
  // write may overwrite another's change.
  for (int t = 0; t < kThreads; t++) {
    for (int v = 0; v < kValues; v++) {
      const std::u16string name = velloc::Utf8ToUtf16("v" + std::to_string(t) + "_" + std::to_string(v));
      EXPECT_EQ(GetText(key, name.c_str()), name);
    }
  }
  RegCloseKey(key);
}

}  // namespace
}  // namespace automation_test
