// Modules and the lock name derived from the path of the module that holds the code; time conversions.
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "diag_log_fixture.h"

namespace {

// Converts with the library's own converter into a 4096-byte buffer, so paths can be compared as
// std::string.
std::string Utf8(const char16_t* text) {
  char buffer[4096];
  Str_WideToUtf8(buffer, text, sizeof(buffer));
  return buffer;
}

}  // namespace

// The code is linked into this test program (the shared library exports the public functions
// only), so the program is the module that holds it.
TEST(DiagModule, SelfIsTheModuleHoldingTheCodeAndPathsEndInASlash) {
  MODULE self = nullptr;
  ASSERT_EQ(Module_GetSelf(&self), 1);
  char16_t file[4096], directory[4096], current[4096];
  ASSERT_EQ(Module_GetFilename(self, file, 4096), 1);
  ASSERT_EQ(Module_GetDirectory(directory, 4096), 1);
  ASSERT_EQ(Module_GetCurrentDirectory(current, 4096), 1);
  std::string path = Utf8(file), folder = Utf8(directory);
  // The module file name is the resolved path of the running program.
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  // The directory is the file name up to and including its last slash.
  EXPECT_EQ(folder, path.substr(0, path.rfind('/') + 1));
  EXPECT_EQ(Utf8(current).back(), '/');
  char16_t tiny[4];
  // Four units cannot hold the path, so the call fails instead of handing out a cut path.
  EXPECT_EQ(Module_GetFilename(self, tiny, 4), 0) << "a path is never handed out cut";

  void* function = nullptr;
  EXPECT_EQ(Module_GetProcAddress(self, "No_SuchFunction", &function), 0);
  MODULE again = nullptr;
  // Looking a module up by its file name gives back the same handle.
  ASSERT_EQ(Module_GetHandleFromPath(file, &again), 1);
  EXPECT_EQ(again, self);

  uint32_t version = 0;
  ASSERT_EQ(Os_GetVersion(&version), 1);
  // The test asks only that the value be at least 768, which is 3 * 256.
  EXPECT_GE(version, 3u * 256);
}

TEST_F(DiagLogTest, ModuleLoadFailureIsReported) {
  StartLog(DEBUG_FLAG_FILE);
  MODULE module = nullptr;
  std::string missing = directory_ + "/missing.so";
  EXPECT_EQ(Module_Load(DiagWide(missing).c_str(), &module), 0);
  // The report has a Sys line, a line with errno 2 (no such file) and its text, and then the path
  // that failed.
  EXPECT_EQ(Log(), "Error @ Module_Load\n  Sys 00000000 / \n"
                   "  Win32 00000002 / No such file or directory\n  Path: " + missing + "\n");
  // A system library loads by its bare name, and one of its exports can be found.
  ASSERT_EQ(Module_LoadFromSystemDirectory(u"libz.so.1", &module), 1);
  void* function = nullptr;
  EXPECT_EQ(Module_GetProcAddress(module, "crc32", &function), 1);
  // Freeing succeeds and clears the caller's handle.
  EXPECT_EQ(Module_Free(&module), 1);
  EXPECT_EQ(module, nullptr);
}

// Every process that loads the same library file locks the same file, named after the CRC of
// the library's path.
TEST_F(DiagLogTest, LogLockIsNamedAfterTheLibraryPath) {
  MODULE self = nullptr;
  char16_t file[4096];
  ASSERT_EQ(Module_GetSelf(&self), 1);
  ASSERT_EQ(Module_GetFilename(self, file, 4096), 1);
  uint32_t crc = 0;
  // The lock name ends in the CRC-32 of the module path, written as eight upper-case hex digits.
  Str_Crc32(file, &crc);
  char lockFile[128];
  // In snprintf "%%" gives one "%", so the expected name carries "%5C" where the name has a
  // backslash.
  snprintf(lockFile, sizeof(lockFile), "/tmp/velloc-locks/Global%%5CTarnLibDebug@%08X", crc);
  StartLog(DEBUG_FLAG_FILE);
  // The lock file is checked only after a line has been written under the lock.
  DEBUG_LOG("locked\n");
  struct stat info;
  ASSERT_EQ(stat(lockFile, &info), 0) << lockFile;
  EXPECT_EQ(info.st_mode & 0777, 0666u) << "open to every user";
}

TEST(DiagTime, Conversions) {
  // Each case ties a calendar date to seconds since 1970 and to 100-nanosecond file time counted
  // from 1601. Zero seconds gives 11644473600 s × 10^7 = 116444736000000000, and 951827696 s gives
  // 9518276960000000 + 116444736000000000 = 125963012960000000.
  struct Case {
    TimeDateStruct date;
    double seconds;
    uint64_t fileTime;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, 116444736000000000ULL},
      {{2000, 2, 29, 12, 34, 56}, 951827696, 125963012960000000ULL},
      {{2038, 1, 19, 3, 14, 8}, 2147483648.0, 137919572480000000ULL},
  };
  // Every case is converted both ways and must give back exactly the same value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    double seconds = -1;
    ASSERT_EQ(Time_FromDate(&c.date, &seconds), 1);
    EXPECT_EQ(seconds, c.seconds);
    TimeDateStruct date;
    ASSERT_EQ(Time_ToDate(c.seconds, &date), 1);
    EXPECT_EQ(memcmp(&date, &c.date, sizeof(date)), 0);
    uint64_t fileTime = 0;
    ASSERT_EQ(Time_ToFileTime(c.seconds, &fileTime), 1);
    EXPECT_EQ(fileTime, c.fileTime);
    ASSERT_EQ(Time_FromFileTime(c.fileTime, &seconds), 1);
    EXPECT_EQ(seconds, c.seconds);
  }
  TimeDateStruct early = {1969, 12, 31, 23, 59, 59};
  double seconds = 0;
  // The conversion refuses any date before the start of 1970.
  EXPECT_EQ(Time_FromDate(&early, &seconds), 0) << "1970 is the earliest year";

  // Packed stamps keep even seconds and round-trip through local time.
  uint16_t dosDate = 0, dosTime = 0;
  // This moment falls on 12:34:56. Since 56 is even, the packed stamp loses nothing and the round
  // trip is exact.
  ASSERT_EQ(Time_ToDosDateTime(951827696, &dosDate, &dosTime), 1);
  ASSERT_EQ(Time_FromDosDateTime(dosDate, dosTime, &seconds), 1);
  EXPECT_EQ(seconds, 951827696);

  double now = 0, precise = 0;
  Time_Now(&now);
  Time_NowPrecise(&precise);
  // Time_Now gives whole seconds, while the precise reading may carry a fraction.
  EXPECT_EQ(now, (double)(int64_t)now);
  EXPECT_NEAR(precise, now, 2.0);
  char text[32];
  ASSERT_EQ(Time_GetDateTimeString(text, sizeof(text)), 1);
  // Two-digit groups in the form "nn/nn/nn nn:nn:nn".
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"))) << text;
}
