// The debug log: what each print operation writes, the prefixes, the error report, the start
// (delete or append), per-thread files and the length limit of one message.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "diag_log_fixture.h"

TEST_F(DiagLogTest, WritesOnlyAfterStartAndNothingForEmptyText) {
  // Before Debug_Init a print writes nothing and returns 0.
  EXPECT_EQ(DEBUG_LOG("before start\n"), 0);
  StartLog(DEBUG_FLAG_FILE);
  // Formatted text that comes out empty writes nothing, not even a line break.
  DEBUG_LOG("%s", "");
  DEBUG_LOG("line %d\n", 1);
  // Debug_PrintRaw adds no line break of its own, so the two calls form a single line.
  Debug_PrintRaw("raw ");
  Debug_PrintRaw("%s\n", "text");
  EXPECT_EQ(Log(), "line 1\nraw text\n");
}

TEST_F(DiagLogTest, DeletesAnExistingFileUnlessAppending) {
  // Writes an earlier log at the path before logging starts.
  std::ofstream(path_) << "old line\n";
  StartLog(DEBUG_FLAG_FILE | DEBUG_FLAG_APPEND);
  DEBUG_LOG("appended\n");
  EXPECT_EQ(Log(), "old line\nappended\n");
  Debug_Uninit();

  // Without APPEND the start deletes the file, so it reads back empty before anything is logged.
  StartLog(DEBUG_FLAG_FILE);
  EXPECT_EQ(Log(), "");
  DEBUG_LOG("fresh\n");
  EXPECT_EQ(Log(), "fresh\n");
}

TEST_F(DiagLogTest, PerThreadFilesCarryTheThreadIdBeforeTheExtension) {
  StartLog(DEBUG_FLAG_PERTHREAD | DEBUG_FLAG_FILE);
  uint32_t threadId = 0;
  std::thread writer([&threadId] {
    threadId = (uint32_t)gettid();
    DEBUG_LOG("from the thread\n");
  });
  writer.join();
  char name[64];
  // The thread's file gets a dash and the thread id, in at least four upper-case hex digits,
  // before the extension: thread 0x1A2B writes debug-1A2B.log.
  snprintf(name, sizeof(name), "/debug-%04X.log", threadId);
  EXPECT_EQ(DiagReadFile(directory_ + name), "from the thread\n");
  struct stat info;
  EXPECT_NE(stat(path_.c_str(), &info), 0) << "nothing goes to the shared file";

  Debug_Uninit();
  std::string plain = directory_ + "/dir.d/debuglog";  // a dot in a folder is not an extension
  ASSERT_EQ(mkdir((directory_ + "/dir.d").c_str(), 0755), 0);
  StartLog(DEBUG_FLAG_PERTHREAD | DEBUG_FLAG_FILE, plain);
  DEBUG_LOG("no extension\n");
  EXPECT_EQ(DiagReadFile(plain), "no extension\n");
}

TEST_F(DiagLogTest, PrefixesAndIndentation) {
  StartLog(DEBUG_FLAG_FILE | DEBUG_FLAG_VERBOSE | DEBUG_FLAG_DATE);
  DEBUG_LOG("prefixed\n");
  Debug_PrintRaw("raw\n");
  Debug_PrintIndented(0, "level 0\n");
  Debug_PrintIndented(2, "level 2\n");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  char ids[32];
  // Expected prefix: date and time, then the process and thread ids in hex followed by a colon,
  // then a number and a space; raw output gets no prefix, and level 2 adds three spaces after the
  // prefix.
  snprintf(ids, sizeof(ids), "%04X%04X:", (unsigned)getpid(), (unsigned)gettid());
  std::string prefix = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )" + std::string(ids) + R"(\d+ )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "prefixed"))) << lines[0];
  EXPECT_EQ(lines[1], "raw");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + "level 0"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + "   level 2"))) << lines[3];
}

TEST_F(DiagLogTest, LongMessageIsCutToTheBuffer) {
  StartLog(DEBUG_FLAG_FILE);
  std::string text(5000, 'x');
  DEBUG_LOG("%s", text.c_str());
  // Only 4094 of the 5000 characters are written, and no line break is added to the cut text.
  EXPECT_EQ(Log(), std::string(4094, 'x'));
}

TEST_F(DiagLogTest, ErrorReport) {
  StartLog(DEBUG_FLAG_FILE);
  errno = 0;
  // With errno 0 and a code of 0 nothing is written, yet the call still returns 1.
  EXPECT_EQ(Debug_Error("Nowhere", 0, "not written\n"), 1);
  EXPECT_EQ(Log(), "");

  errno = EACCES;
  Debug_Error("Opening", 0, "Path: %s\n", "/x");
  errno = 0;
  // A non-zero code argument adds a Win32 line with its number and text after the Sys line; the
  // Sys line shows errno in eight hex digits, so EACCES, 13, appears as 0000000d.
  Debug_Error("Loading", ENOENT, "code only\n");
  errno = EDEADLK;
  Debug_Error("Waiting", 0, "deadlock\n");
  errno = ENAMETOOLONG;
  Debug_Error("Naming", 0, "other\n");
  EXPECT_EQ(Log(),
            "Error @ Opening\n"
            "  Sys 0000000d / Permission denied\n"
            "  Path: /x\n"
            "Error @ Loading\n"
            "  Sys 00000000 / \n"
            "  Win32 00000002 / No such file or directory\n"
            "  code only\n"
            "Error @ Waiting\n"
            "  Sys 00000024 / Resource deadlock would occur\n"
            "  deadlock\n"
            "Error @ Naming\n"
            "  Sys 00000024 / Unknown error\n"
            "  other\n");
}

TEST_F(DiagLogTest, HexDumpAndBits) {
  StartLog(DEBUG_FLAG_FILE);
  // The 18 bytes fill one 16-byte row and two bytes of a second, which is padded with zeros. In
  // the text column letters and digits show as themselves, while %, 0, 0x7F, 0xCC, the line feed
  // and the padding all become dots.
  const unsigned char bytes[] = {'A', 'b', '%', 0, 0x7F, 0xCC, '0', '1', '2', '3',
                                 '4', '5', '6', '7', '8',  '9',  'Z', 0x0A};
  Debug_HexDump(bytes, sizeof(bytes));
  // Prints the given number of low bits, most significant first: 0x5 over 4 bits gives 0101.
  Debug_PrintBits(0x5, 4);
  Debug_PrintBits(0x8000000000000001ULL, 64);
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "00000000: 41 62 25 00 7f cc 30 31 32 33 34 35 36 37 38 39 [ Ab....0123456789 ]");
  EXPECT_EQ(lines[1],
            "00000010: 5a 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 [ Z" + std::string(15, '.') +
                " ]");
  EXPECT_EQ(lines[2], "0101");
  EXPECT_EQ(lines[3], "1" + std::string(62, '0') + "1");
}

TEST_F(DiagLogTest, OptionWordsSetTheirFlags) {
  struct Case {
    const char16_t* line;
    uint32_t flags;
  } cases[] = {
      {u"prog /file /verbose", DEBUG_FLAG_FILE | DEBUG_FLAG_VERBOSE},
      {u"prog -perthread", DEBUG_FLAG_PERTHREAD | DEBUG_FLAG_FILE},
      {u"prog /WINDOW /Append -debug /memtest", DEBUG_FLAG_WINDOW | DEBUG_FLAG_APPEND |
                                                    DEBUG_FLAG_DEBUG | DEBUG_FLAG_MEMTEST},
      {u"prog /files /verb", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    uint32_t flags = 0;
    EXPECT_EQ(Debug_ParseOptions(&flags, c.line), 1);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(DiagLogTest, StandardOutputUnlessSuppressed) {
  testing::internal::CaptureStdout();
  // A null path and no NOSTDOUT flag send the log to standard output.
  ASSERT_EQ(Debug_Init(nullptr, DEBUG_FLAG_DEBUG), 1);
  DEBUG_LOG("to stdout\n");
  Debug_PrintConsole("console\n");
  // Setting NOSTDOUT after the start silences both the log and the console print.
  Debug_SetFlags(DEBUG_FLAG_DEBUG | DEBUG_FLAG_NOSTDOUT);
  DEBUG_LOG("suppressed\n");
  Debug_PrintConsole("suppressed\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\nconsole\n");
}

// A failure is logged with strerror(errno) in the same statement, so taking the log's lock (which
// may open its lock file for the first time) must leave errno alone.
TEST_F(DiagLogTest, LockingKeepsErrnoForTheMessage) {
  StartLog(DEBUG_FLAG_FILE);
  errno = ENOTDIR;
  DEBUG_LOG("reason [%s]\n", strerror(errno));
  EXPECT_EQ(Log(), "reason [Not a directory]\n");
}
