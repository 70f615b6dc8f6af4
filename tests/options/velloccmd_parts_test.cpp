// Pieces of velloccmd that need no browser: batch lines and the arguments of a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch_file.h"
#include "velloccmd.h"

namespace {

using velloc::cmd::BuildChildArguments;
using velloc::cmd::JoinChildArguments;
using velloc::cmd::SplitBatchLines;

// CRLF and LF both end a line, blank lines are dropped, and a last line without a newline is kept.
// In "cut\rhere\nnext", a lone CR ends the kept text and the rest up to the LF is dropped, giving
// "cut" and "next".
TEST(BatchLines, LineEndsBlankLinesAndTheLastLine) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},
      {"\r\n\n\r\n", {}},
      {"", {}},
      {"only", {"only"}},
      {"cut\rhere\nnext", {"cut", "next"}},
      {"/url http://x/ /out a.png\r\n", {"/url http://x/ /out a.png"}},
  };
  for (const Case& c : cases) {
    // Labels each failure with the input that caused it.
    SCOPED_TRACE(c.data);
    EXPECT_EQ(c.lines, SplitBatchLines(c.data));
  }
}

// The reader both front ends use: what it refuses, and why, before a line is split.
TEST(BatchFile, RefusesWhatIsNoBoundedTextFile) {
  namespace fs = std::filesystem;
  // The directory name carries the process id, so that runs in parallel do not share files.
  const fs::path dir = fs::path(::testing::TempDir()) / ("batch_file_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "jobs.txt") << "http://a/\r\n\n/url http://b/\n";
  std::ofstream(dir / "binary.bin") << std::string("http://a/\n\xFF\xFE", 12);
  // Sparse: one byte past the bound costs no disk.
  std::ofstream(dir / "large.txt").close();
  // The file is sized one byte past kLargestBatchFile. The expected message below gives that bound
  // as 268435456 bytes, so the file is 268435457 bytes.
  fs::resize_file(dir / "large.txt", static_cast<uintmax_t>(velloc::kLargestBatchFile) + 1);

  using E = velloc::BatchFileError;
  const struct {
    fs::path path;
    E error;
    std::string text;
  } cases[] = {
      {dir / "jobs.txt", E::None, ""},
      {dir, E::NotRegular, "Error: Batch file is not a regular file [" + dir.string() + "]\n"},
      {dir / "none.txt", E::CannotOpen, "Error: Cannot open batch file [" + (dir / "none.txt").string() + "]\n"},
      {dir / "binary.bin", E::NotText, "Error: Batch file is not text [" + (dir / "binary.bin").string() + "]\n"},
      {dir / "large.txt", E::TooLarge,
       "Error: Batch file is too large [" + (dir / "large.txt").string() + "] [268435457 bytes, at most 268435456]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const velloc::BatchFile batch = velloc::ReadBatchFile(c.path.string());
    EXPECT_EQ(batch.error, c.error);
    EXPECT_EQ(batch.errorText, c.text);
    // jobs.txt reads as two lines once its CRLF and blank line are handled; every refused file
    // must yield no lines at all.
    const std::vector<std::string> read = {"http://a/", "/url http://b/"};
    EXPECT_EQ(batch.lines, c.error == E::None ? read : std::vector<std::string>());
  }
  // The loop uses only EXPECT checks, so the test keeps running after a failure and always reaches
  // this cleanup.
  fs::remove_all(dir);
}

// The program's own settings as its switch table reads them: the command line over the defaults,
// the first of two switches for one setting, and the configuration keys of the same table.
TEST(DriverSettings, SwitchesAndConfigurationKeysSetWhatTheTableNames) {
  using velloc::cmd::DriverSettings;
  DriverSettings line;
  // The line starts with the program name, and switches are written with either "/" or "-".
  velloc::cmd::ApplyDriverSwitches(line, u"velloccmd /in jobs.txt /threads 3 /processes 2 /timeout 90 /wait 100 "
                                          u"/ptimeout 7 -verbose -clrcache /file run.log /url x");
  EXPECT_EQ(line.batchFile, u"jobs.txt");
  EXPECT_EQ(line.threads, 3);
  EXPECT_EQ(line.processes, 2);
  EXPECT_EQ(line.jobWaitMs, 100000);  // /wait decides over /timeout
  // /ptimeout 7 becomes 7000 and /wait 100 becomes 100000, so these second counts are stored as
  // milliseconds.
  EXPECT_EQ(line.childWaitMs, 7000);
  EXPECT_EQ(line.verbose, 1);
  EXPECT_EQ(line.clearCache, 1);
  EXPECT_EQ(line.debugFile, u"run.log");

  DriverSettings none;
  // A trailing /wait without a value leaves jobWaitMs at its default, and debugFile keeps its
  // default name.
  velloc::cmd::ApplyDriverSwitches(none, u"velloccmd /url x /wait");
  EXPECT_EQ(none.jobWaitMs, DriverSettings{}.jobWaitMs);
  EXPECT_EQ(none.debugFile, u"debug.log");

  DriverSettings file;
  // Keys are applied in order, so Wait (200) overrides Timeout (120). The debug keys together add
  // the file and per-thread bits to the default flags. ImageWidth is not one of the driver's keys,
  // and processes stays at 1.
  const std::pair<std::u16string, std::u16string> keys[] = {
      {u"ThreadMax", u"4"}, {u"Timeout", u"120"}, {u"Wait", u"200"}, {u"BatchFile", u"b.txt"},
      {u"Verbose", u"1"},   {u"DebugFile", u"d.log"}, {u"Debug", u"0"}, {u"Append", u"2"},
      {u"DebugPerThread", u"1"}, {u"ImageWidth", u"300"}};
  for (const auto& [key, value] : keys) velloc::cmd::ApplyConfigurationKey(file, key, value);
  EXPECT_EQ(file.threads, 4);
  EXPECT_EQ(file.jobWaitMs, 200000);  // the later key
  EXPECT_EQ(file.batchFile, u"b.txt");
  EXPECT_EQ(file.verbose, 1);
  EXPECT_EQ(file.debugFile, u"d.log");
  EXPECT_EQ(file.debugFlags, DriverSettings{}.debugFlags | DEBUG_FLAG_FILE | DEBUG_FLAG_PERTHREAD);
  EXPECT_EQ(file.processes, 1);
}

// BuildChildArguments starts with "/url" and the job text, then copies the parent's switches with
// their values. It drops the program path and the run-shaping switches: /in, /processes, /threads,
// -clrcache, /pwait and /ptimeout. The quoted "/tmp/a b.png" arrives unquoted as one argument, and
// the second case shows the match ignores case (-PROCESSES, -In).
TEST(ChildArguments, ParentSwitchesFollowTheUrlWithoutTheRunShapingOnes) {
  struct Case {
    const char16_t* parent;
    std::vector<std::u16string> expected;  // after "/url" and the job text
  } cases[] = {
      {u"/opt/velloccmd /in batch.txt /processes 4 /out \"/tmp/a b.png\" -nosave /threads 2 -clrcache "
       u"/pwait 100 /ptimeout 5 /width 300",
       {u"/out", u"/tmp/a b.png", u"-nosave", u"/width", u"300"}},
      {u"/opt/velloccmd -PROCESSES 4 -In list.txt -verbose /file x.log", {u"-verbose", u"/file", u"x.log"}},
      // A run-shaping switch without a value takes nothing with it.
      {u"/opt/velloccmd /in -nosave /processes 2", {u"-nosave"}},
      {u"/opt/velloccmd", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> expected = {u"/url", u"http://127.0.0.1/p?a=1"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, BuildChildArguments(u"http://127.0.0.1/p?a=1", c.parent));
  }
}

TEST(ChildArguments, LoggedLineQuotesEveryValue) {
  // The argument after a value-taking switch is quoted even when it starts with a slash, and inner
  // quotes become \". Bare switches such as -nosave stay unquoted.
  EXPECT_EQ(u"/url \"/url http://x/ /out \\\"q\\\".png\" /out \"/tmp/a b.png\" -nosave",
            JoinChildArguments({u"/url", u"/url http://x/ /out \"q\".png", u"/out", u"/tmp/a b.png", u"-nosave"}));
}

}  // namespace
