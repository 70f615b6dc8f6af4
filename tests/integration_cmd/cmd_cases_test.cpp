// velloccmd as a user runs it: each case is data (arguments, fixture files, expected exit code,
// files and output), run against pages served on 127.0.0.1 and captured by the real browser.
// "{server}" in any text stands for the test server's origin, "{dir}" for the sandbox directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cmd_sandbox.h"
#include "test_server.h"

namespace velloc::test {
namespace {

using namespace std::chrono_literals;

struct CmdCase {
  const char* name = "";
  std::vector<std::string> arguments = {};
  std::map<std::string, std::string> files = {};  // fixture: name in the sandbox -> content
  int exitCode = 0;
  std::vector<std::string> images = {};           // whole PNG files the run must leave
  std::vector<std::string> absent = {};           // files the run must not leave
  std::vector<std::string> outputHas = {};
  std::vector<std::string> outputLacks = {};
  std::map<std::string, size_t> requests = {};    // path -> number of requests the pages got
  std::map<std::string, std::string> fileHas = {};  // name -> text the file must hold
  std::map<std::string, int> widths = {};           // image -> its width in pixels
  std::vector<std::string> environment = {};        // "NAME=value" for the program
  std::map<std::string, std::string> fileLacks = {};  // name -> text the file must not hold
  std::map<std::string, size_t> csvRecords = {};      // CSV file -> its number of 12-field records
};

// The width field of a PNG's header chunk.
int PngWidth(const std::string& png) {
  if (png.size() < 24) return -1;
  return (static_cast<unsigned char>(png[16]) << 24) | (static_cast<unsigned char>(png[17]) << 16) |
         (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
}

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const CmdCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Fill(std::string text, const std::string& server, const std::string& dir) {
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"{server}", server}, {"{dir}", dir}}) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

std::string Page(const std::string& colour) {
  return "<!DOCTYPE html><html><head><title>" + colour + "</title></head>"
         "<body style='margin:0;background:" + colour + "'><div style='width:300px;height:200px'></div></body></html>";
}

// The records of a result file as a CSV reader sees them: quoted fields separated by ", ", a
// quote inside a field doubled, records ended by CR LF.
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += c;
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    } else if (c == '\n') {
      records.emplace_back(1);
    } else if (c != '\r') {
      records.back().back() += c;
    }
  }
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class VellocCmdTest : public ::testing::TestWithParam<CmdCase> {
 protected:
  void SetUp() override {
    const char* colours[] = {"red", "green", "blue", "yellow"};
    for (int i = 0; i < 4; ++i) {
      const std::string body = Page(colours[i]);
      server_.Route("/p" + std::to_string(i + 1), [body](const TestRequest&, TestResponse& r) {
        r.SetBody(body, "text/html");
      });
    }
    // A title one unit longer than the title field, whose last character is a surrogate pair.
    server_.Route("/longtitle", [](const TestRequest&, TestResponse& r) {
      r.SetBody("<html><head><title>" + std::string(2046, 't') + "\xF0\x9F\x98\x80</title></head><body>x</body></html>",
                "text/html");
    });
    server_.Route("/slow", [](const TestRequest&, TestResponse& r) {
      r.Sleep(std::chrono::seconds(8));
      r.SetBody(Page("gray"), "text/html");
    });
    // Lines the browser keeps from pages, and a header repeated around another.
    server_.Route("/cookies", [](const TestRequest&, TestResponse& r) {
      r.AddCookie("srv=42; Path=/");
      r.AddHeader("X-Conf-Marker", "present");
      r.AddCookie("two=2; Path=/");
      r.SetBody(Page("olive"), "text/html");
    });
  }
  TestServer server_;
};

TEST_P(VellocCmdTest, Runs) {
  const CmdCase& c = GetParam();
  CmdSandbox box;
  const std::string server = server_.Origin();
  for (const auto& [name, content] : c.files) box.WriteFile(name, Fill(content, server, box.Dir()));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(Fill(argument, server, box.Dir()));

  std::vector<std::string> environment;
  for (const std::string& variable : c.environment) environment.push_back(Fill(variable, server, box.Dir()));

  const CmdRun run = box.Run(arguments, 120s, nullptr, environment);
  ASSERT_FALSE(run.timedOut) << run.output;
  // No child process outlives the run.
  EXPECT_TRUE(box.LivePrograms().empty());
  EXPECT_EQ(c.exitCode, run.exitCode) << run.output;
  for (const std::string& image : c.images) {
    EXPECT_TRUE(IsWholePng(box.ReadFile(image))) << image << "\n" << run.output;
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(box.Exists(name)) << name;
  for (const std::string& text : c.outputHas) {
    EXPECT_NE(std::string::npos, run.output.find(Fill(text, server, box.Dir()))) << text << "\nin:\n" << run.output;
  }
  for (const std::string& text : c.outputLacks) {
    EXPECT_EQ(std::string::npos, run.output.find(text)) << text << "\nin:\n" << run.output;
  }
  for (const auto& [path, count] : c.requests) EXPECT_EQ(count, server_.RequestsTo(path).size()) << path;
  for (const auto& [name, text] : c.fileHas) {
    EXPECT_NE(std::string::npos, box.ReadFile(name).find(text)) << name << " lacks " << text;
  }
  for (const auto& [name, width] : c.widths) EXPECT_EQ(width, PngWidth(box.ReadFile(name))) << name;
  for (const auto& [name, text] : c.fileLacks) {
    EXPECT_EQ(std::string::npos, box.ReadFile(name).find(text)) << name << " holds " << text;
  }
  for (const auto& [name, count] : c.csvRecords) {
    const auto records = CsvRecords(box.ReadFile(name));
    EXPECT_EQ(count, records.size()) << box.ReadFile(name);
    for (const auto& record : records) EXPECT_EQ(12u, record.size()) << box.ReadFile(name);
  }
}

const char kHelpFirst[] = "\n\n  /url          Website to take screenshot\n  /in           Text file with urls on each line\n";
const char kHelpLast[] = "  -append       Turns on debug log append\n  -verbose      Turns on verbose debugging\n\n";

const CmdCase kCases[] = {
    {.name = "HelpWithoutArguments",
     .arguments = {},
     .exitCode = 0,
     .outputHas = {"Velloc (IE) v", kHelpFirst, kHelpLast,
                   "  /crop         Amount to crop from each side (0,10,0,10)=(l,t,r,b)\n",
                   "  -file (x.log) Turns on debug logging to a file\n"},
     .outputLacks = {"started browser"}},
    {.name = "HelpWhenLastTokenIsQuestionMark",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/never.png", "/?"},
     .exitCode = 0,
     .absent = {"never.png"},
     .outputHas = {kHelpFirst, kHelpLast},
     .requests = {{"/p1", 0}}},
    {.name = "SingleUrl",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/single.png", "/processes", "4"},
     .exitCode = 1,
     .images = {"single.png"},
     .outputHas = {"  /url {server}/p1 /out {dir}/single.png /processes 4\n"},
     .requests = {{"/p1", 1}}},
    {.name = "BatchWithWindowsLineEndsBlankLinesAndNoFinalLineFeed",
     .arguments = {"/in", "{dir}/batch.txt", "/out", "{dir}/b-%p.png"},
     .files = {{"batch.txt", "{server}/p1\r\n\r\n{server}/p2\n\n\r\n{server}/p3"}},
     .exitCode = 1,
     .images = {"b-p1.png", "b-p2.png", "b-p3.png"},
     .absent = {"b-.png", "b-.jpg"},
     .requests = {{"/p1", 1}, {"/p2", 1}, {"/p3", 1}}},
    {.name = "BatchLineWithItsOwnUrlAndOut",
     .arguments = {"/in", "{dir}/batch.txt", "/out", "{dir}/proc-%p.png", "/threads", "2", "-verbose"},
     .files = {{"batch.txt", "/url {server}/p1 /out {dir}/own.png\n{server}/p2\n"}},
     .exitCode = 1,
     .images = {"own.png", "proc-p2.png"},
     .absent = {"proc-p1.png"},
     .outputHas = {"Max threads: [2]\n", "Batch input [{dir}/batch.txt]\n"}},
    {.name = "VerboseLogKeepsEveryResponseHeaderLine",
     .arguments = {"/url", "{server}/cookies", "/out", "{dir}/cookies.png", "-verbose"},
     .exitCode = 1,
     .images = {"cookies.png"},
     .outputHas = {"Set-Cookie: srv=42; Path=/\r\nX-Conf-Marker: present\r\nSet-Cookie: two=2; Path=/\r\n"}},
    {.name = "PageTimeoutOfAMinuteUnlessOneIsGiven",
     .arguments = {"/in", "{dir}/batch.txt", "/out", "{dir}/t-%p.png", "-verbose"},
     .files = {{"batch.txt", "{server}/p1\n/url {server}/p2 /timeoutpg 7\n/url {server}/p3 /timeoutpg 0\n"}},
     .exitCode = 1,
     .images = {"t-p1.png", "t-p2.png", "t-p3.png"},
     .outputHas = {"Waiting 60.0 seconds for page to load", "Waiting 7.0 seconds for page to load"},
     .outputLacks = {"Waiting 0.0 seconds"}},
    {.name = "ConfigurationFileNamingTheBatchFile",
     .arguments = {},
     .files = {{"velloccmd.xml",
                "<?xml version=\"1.0\"?>\n<Velloc>\n  <BatchFile>{dir}/batch.txt</BatchFile>\n"
                "  <ImagePath>{dir}/cfg-%p.png</ImagePath>\n  <Debug>0</Debug>\n"
                "  <DebugFile>{dir}/run.log</DebugFile>\n</Velloc>\n"},
               {"batch.txt", "{server}/p1\n"}},
     .exitCode = 1,
     .images = {"cfg-p1.png"},
     .outputLacks = {"Website to take screenshot"},
     .fileHas = {{"run.log", "Velloc (IE) v"}}},
    {.name = "CommandLineOverridesConfiguration",
     .arguments = {"/url", "{server}/p2", "/out", "{dir}/cmd.png"},
     .files = {{"velloccmd.xml", "<Velloc><ImagePath>{dir}/cfg.png</ImagePath><ImageWidth>120</ImageWidth></Velloc>"}},
     .exitCode = 1,
     .images = {"cmd.png"},
     .absent = {"cfg.png"},
     .widths = {{"cmd.png", 120}}},
    {.name = "SkipExistingImage",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/exists.png", "-skipexist", "/timeout", "0"},
     .files = {{"exists.png", "kept as it is"}},
     .exitCode = 1,
     .outputHas = {"Skipping existing image [{server}/p1]\n"},
     .outputLacks = {"too small"},
     .requests = {{"/p1", 0}},
     .fileHas = {{"exists.png", "kept as it is"}}},
    {.name = "SkipExistingFromConfiguration",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/exists.png", "/wait", "120"},
     .files = {{"exists.png", "kept"}, {"velloccmd.xml", "<Velloc><ImageSkipExisting>1</ImageSkipExisting></Velloc>"}},
     .exitCode = 1,
     .outputHas = {"Skipping existing image ["},
     .outputLacks = {"too small"},
     .requests = {{"/p1", 0}}},
    {.name = "TimeoutBelowEightySecondsIsReportedAndLifted",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/t.png", "/timeout", "30"},
     .exitCode = 1,
     .images = {"t.png"},
     .outputHas = {"Process wait time too small, must be >= 80s [30s]\n"},
     .outputLacks = {"has expired"}},
    {.name = "MissingBatchFileStillClearsTheCache",
     .arguments = {"/in", "{dir}/nowhere.txt", "-clrcache"},
     .exitCode = 0,
     .outputHas = {"Error: Cannot open batch file [{dir}/nowhere.txt]\n",
                   "There are no items in the cache to delete\n"},
     .environment = {"VELLOC_PROFILE_DIR={dir}/profiles"}},
    {.name = "ClearCacheAfterTheJobs",
     .arguments = {"/url", "{server}/p3", "/out", "{dir}/c.png", "-clrcache"},
     .exitCode = 1,
     .images = {"c.png"},
     // The cookies the jobs shared go with the cache.
     .absent = {"profiles/profile-0/Default/Cookies"},
     .outputHas = {"cache items\n"},
     .environment = {"VELLOC_PROFILE_DIR={dir}/profiles"}},
    {.name = "ChildWaitTimeOutStopsTheBatch",
     .arguments = {"/in", "{dir}/batch.txt", "/processes", "2", "/pwait", "2", "/out", "{dir}/w-%p.png"},
     .files = {{"batch.txt", "{server}/slow\n{server}/slow\n{server}/slow\n"}},
     .exitCode = 0,
     .absent = {"w-slow.png"},
     .outputHas = {"Process wait time of 2000ms has expired, stopping..\n"}},
    {.name = "FailedPageGivesExitCodeZero",
     .arguments = {"/url", "{server}/missing", "/out", "{dir}/m.png"},
     .exitCode = 0,
     .absent = {"m.png"}},
    // ---- Bad input: every case ends with its reason, nothing cut, nothing unbounded ----
    {.name = "LongOutputPathIsKeptWhole",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/" + std::string(150, 'a') + "/" + std::string(100, 'b') + "/%u.png"},
     .exitCode = 1,
     .images = {std::string(150, 'a') + "/" + std::string(100, 'b') + "/red.png"}},
    {.name = "FileNameOverTheSystemLimitIsNamed",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/" + std::string(300, 'n') + ".png", "/csv", "{dir}/r.csv"},
     .exitCode = 0,
     .fileHas = {{"r.csv", "Cannot create image, its file name is longer than 255 bytes"}}},
    // Sizes no memory can hold are refused before anything is drawn, with no file left.
    {.name = "BrowserHeightBeyondMemoryIsRefused",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/huge.png", "/bheight", "99999999", "/csv", "{dir}/r.csv"},
     .exitCode = 0,
     .absent = {"huge.png"},
     .fileHas = {{"r.csv", "Image too large [1024x99999999]"}}},
    {.name = "ImageSizeBeyondMemoryIsRefused",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/huge.png", "/width", "99999999", "/height", "99999999",
                   "/csv", "{dir}/r.csv"},
     .exitCode = 0,
     .absent = {"huge.png"},
     .fileHas = {{"r.csv", "Image too large [99999999x99999999]"}}},
    {.name = "CropThatLeavesNothingWritesNoImage",
     .arguments = {"/url", "{server}/p1", "/out", "{dir}/crop.png", "/crop", "600,0,600,0", "/csv", "{dir}/r.csv"},
     .exitCode = 0,
     .absent = {"crop.png"},
     .fileHas = {{"r.csv", "Unable to crop image"}}},
    {.name = "BatchFileThatIsADirectory",
     .arguments = {"/in", "{dir}"},
     .exitCode = 0,
     .outputHas = {"Error: Batch file is not a regular file [{dir}]\n"}},
    {.name = "BatchFileThatNeverEnds",
     .arguments = {"/in", "/dev/zero"},
     .exitCode = 0,
     .outputHas = {"Error: Batch file is not a regular file [/dev/zero]\n"}},
    {.name = "BatchFileThatIsNotText",
     .arguments = {"/in", "{dir}/batch.bin"},
     .files = {{"batch.bin", std::string("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12)}},
     .exitCode = 0,
     .outputHas = {"Error: Batch file is not text [{dir}/batch.bin]\n"}},
    {.name = "LongSwitchLineWithAShortUrlIsCaptured",
     .arguments = {"/in", "{dir}/batch.txt", "/csv", "{dir}/r.csv"},
     .files = {{"batch.txt", "/url {server}/p2 /useragent " + std::string(2100, 'a') + " /out {dir}/l-%p.png\n"}},
     .exitCode = 1,
     .images = {"l-p2.png"},
     .csvRecords = {{"r.csv", 1}}},
    {.name = "UrlTooLongIsRefused",
     .arguments = {"/url", "{server}/p1?" + std::string(4096, 'q'), "/out", "{dir}/u.png"},
     .exitCode = 0,
     .absent = {"u.png"},
     .outputHas = {"Error: Url is longer than 2082 characters\n"},
     .requests = {{"/p1", 0}}},
    {.name = "EmptyUrlIsRefused",
     .arguments = {"/url", "", "/out", "{dir}/u.png"},
     .exitCode = 0,
     .outputHas = {"Error: Invalid or empty url\n"}},
    {.name = "TitleCutKeepsWholeCharacters",
     .arguments = {"/url", "{server}/longtitle", "/out", "{dir}/t.png", "/csv", "{dir}/r.csv"},
     .exitCode = 1,
     .images = {"t.png"},
     .fileLacks = {{"r.csv", "\xED\xA0"}, {"r.csv", "\xED\xB0"}},  // no encoded half of a surrogate pair
     .csvRecords = {{"r.csv", 1}}},
    {.name = "CsvFieldsNeverBreakTheRecord",
     .arguments = {"/in", "{dir}/batch.txt", "/out", "{dir}/c-%m.png", "/csv", "{dir}/r.csv"},
     .files = {{"batch.txt", "{server}/p1?a=\"b\",c\n/url \"{server}/p2?x,\"\"y\" /out {dir}/q\"uote.png\n"}},
     .exitCode = 1,
     .csvRecords = {{"r.csv", 2}}},
    {.name = "UrlWithALineBreakIsOneRecord",
     .arguments = {"/url", "{server}/p3?a\r\nb", "/out", "{dir}/n.png", "/csv", "{dir}/r.csv"},
     .exitCode = 1,
     .csvRecords = {{"r.csv", 1}}},
    {.name = "ThreadCountIsBoundedAndReported",
     .arguments = {"/in", "{dir}/batch.txt", "/threads", "2000", "/out", "{dir}/th-%p.png"},
     .files = {{"batch.txt", "{server}/p1\n{server}/p2\n"}},
     .exitCode = 1,
     .images = {"th-p1.png", "th-p2.png"},
     .outputHas = {"Error: Thread count out of range, using 64 [2000]\n"}},
    {.name = "PageTimeoutNearTheLargestValueDoesNotWrap",
     .arguments = {"/url", "{server}/slow", "/timeoutpg", "2147484", "/out", "{dir}/s.png"},
     .exitCode = 1,
     .images = {"s.png"},
     .outputLacks = {"Page timeout of"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VellocCmdTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CmdCase>& info) { return std::string(info.param.name); });

// ---- Runs that need more than data: concurrency, the job table, interrupts ----------------------

size_t WholeImages(const CmdSandbox& box, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& name : box.Entries()) {
    if (name.rfind(prefix, 0) == 0 && IsWholePng(box.ReadFile(name))) ++n;
  }
  return n;
}

// Pages that answer slowly and count how many requests are open at once.
struct SlowPages {
  std::atomic<int> open{0};
  std::atomic<int> most{0};
  void Add(TestServer& server, int count, std::chrono::milliseconds delay) {
    for (int i = 1; i <= count; ++i) {
      server.Route("/slow" + std::to_string(i), [this, delay](const TestRequest&, TestResponse& r) {
        const int now = ++open;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        r.Sleep(delay);
        --open;
        r.SetBody(Page("teal"), "text/html");
      });
    }
  }
};

std::string SlowBatch(const std::string& server, int count) {
  std::string batch;
  for (int i = 1; i <= count; ++i) batch += server + "/slow" + std::to_string(i) + "\n";
  return batch;
}

TEST(VellocCmdRun, FourChildProcessesCaptureAtOnce) {
  TestServer server;
  SlowPages pages;
  pages.Add(server, 4, 6000ms);
  CmdSandbox box;
  box.WriteFile("batch.txt", SlowBatch(server.Origin(), 4));
  const CmdRun run = box.Run({"/in", box.Path("batch.txt"), "/processes", "4", "/out", box.Path("c-%p.png")}, 180s);
  ASSERT_FALSE(run.timedOut) << run.output;
  // The children's own results count: all four captured.
  EXPECT_EQ(1, run.exitCode) << run.output;
  // Each child had the parent's "/out": the images carry its mask.
  EXPECT_EQ(4u, WholeImages(box, "c-slow")) << run.output;
  EXPECT_EQ(4, pages.most.load());
  EXPECT_TRUE(box.LivePrograms().empty());
}

// A URL longer than a job takes opens no page, but is accounted for like any failed job: a CSV
// record of its URL cut to the field (2082 characters) with the reason, and a /failed line of its
// own, given on the command line or as a batch line (in this process or for child processes).
TEST(VellocCmdRun, OverLongUrlLeavesARecordAndAFailedLine) {
  TestServer server;
  server.Route("/p1", [](const TestRequest&, TestResponse& r) { r.SetBody(Page("red"), "text/html"); });
  const std::string longUrl = server.Url("/p1?") + std::string(3000, 'q');
  const std::string shortUrl = server.Url("/p1");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // besides /csv, /failed and /out
    std::string batch;
    std::vector<std::string> failed;  // the /failed file's lines
    size_t records;
  } cases[] = {
      {"single URL", {"/url", longUrl}, "", {longUrl}, 1},
      {"batch line", {"/in", "batch.txt"}, longUrl + "\n" + shortUrl + "\n", {longUrl}, 2},
      {"switch line", {"/in", "batch.txt", "/threads", "2"}, "/url " + longUrl + "\n" + shortUrl + "\n",
       {"/url " + longUrl}, 2},
      {"child processes", {"/in", "batch.txt", "/processes", "2"}, longUrl + "\n" + shortUrl + "\n", {longUrl}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmdSandbox box;
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      arguments.push_back(argument == "batch.txt" ? box.Path(argument) : argument);
    }
    if (!c.batch.empty()) box.WriteFile("batch.txt", c.batch);
    for (const std::string& argument : std::vector<std::string>{"/csv", box.Path("r.csv"), "/failed", box.Path("failed.txt"),
                                                                "/out", box.Path("o-%m.png")}) {
      arguments.push_back(argument);
    }
    const CmdRun run = box.Run(arguments, 120s);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_NE(run.output.find("Error: Url is longer than 2082 characters\n"), std::string::npos) << run.output;
    const auto records = CsvRecords(box.ReadFile("r.csv"));
    ASSERT_EQ(records.size(), c.records) << box.ReadFile("r.csv");
    size_t refused = 0;
    for (const auto& record : records) {
      ASSERT_EQ(record.size(), 12u);
      if (record[2] != "Url is longer than 2082 characters. ") {
        EXPECT_EQ(record[0], shortUrl);
        continue;
      }
      ++refused;
      EXPECT_EQ(record[0], longUrl.substr(0, 2082));
      EXPECT_EQ(record[1], "");
    }
    EXPECT_EQ(refused, 1u);
    std::string failed;
    for (const std::string& line : c.failed) failed += line + "\n";
    EXPECT_EQ(box.ReadFile("failed.txt"), failed);
    EXPECT_EQ(server.RequestsTo("/p1").size(), c.records - 1);
    server.ClearRequests();
  }
}

TEST(VellocCmdRun, BatchLongerThanTheJobTableLosesNoLine) {
  // Every job finds its image and is skipped without a browser, so ten thousand jobs take seconds.
  TestServer server;
  CmdSandbox box;
  box.WriteFile("exists.png", "x");
  const int lines = 10050;
  std::string batch;
  for (int i = 0; i < lines; ++i) batch += "/url " + server.Url("/never") + " /out " + box.Path("exists.png") + "\n";
  box.WriteFile("batch.txt", batch);
  const CmdRun run = box.Run({"/in", box.Path("batch.txt"), "/threads", "2", "-skipexist"}, 300s);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(static_cast<size_t>(lines), Count(run.output, "Skipping existing image ["));
  EXPECT_EQ(0u, server.RequestsTo("/never").size());
}

struct InterruptCase {
  const char* name;
  std::vector<std::string> extra;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
  *out << c.name;
}

class VellocCmdInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// SIGTERM part-way: the run stops soon, the images already written stay whole, no temporary file
// and no child process is left behind.
TEST_P(VellocCmdInterruptTest, SigtermMidRunLeavesOnlyWholeFiles) {
  TestServer server;
  SlowPages pages;
  const int count = 8;
  pages.Add(server, count, 1500ms);
  CmdSandbox box;
  box.WriteFile("batch.txt", SlowBatch(server.Origin(), count));
  std::vector<std::string> arguments = {"/in", box.Path("batch.txt"), "/out", box.Path("s-%p.png")};
  arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
  std::chrono::steady_clock::time_point signalled;
  const CmdRun run = box.Run(arguments, 120s, [&] {
    if (WholeImages(box, "s-slow") < 1) return false;
    signalled = std::chrono::steady_clock::now();
    return true;
  });
  ASSERT_FALSE(run.timedOut) << run.output;
  ASSERT_TRUE(run.signalSent) << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s);
  EXPECT_NE(std::string::npos, run.output.find("Interrupted, stopping..")) << run.output;
  size_t images = 0;
  for (const std::string& name : box.Entries()) {
    if (name == "velloccmd" || name == "libvelloc.so" || name == "batch.txt") continue;
    EXPECT_NE('.', name[0]) << "left behind: " << name;
    EXPECT_TRUE(IsWholePng(box.ReadFile(name))) << name;
    ++images;
  }
  EXPECT_GE(images, 1u);
  EXPECT_LT(images, static_cast<size_t>(count)) << "the run was not stopped";
  EXPECT_TRUE(box.LivePrograms().empty());
}

// A job stopped before its image is taken fails, and its result line says so.
TEST(VellocCmdRun, SigtermBeforeTheImageFailsTheJob) {
  TestServer server;
  server.Route("/slow", [](const TestRequest&, TestResponse& r) {
    r.Sleep(std::chrono::seconds(20));
    r.SetBody(Page("gray"), "text/html");
  });
  CmdSandbox box;
  const auto start = std::chrono::steady_clock::now();
  const CmdRun run = box.Run({"/url", server.Url("/slow"), "/out", box.Path("s.png"), "/csv", box.Path("r.csv")}, 60s,
                             [&] { return server.RequestsTo("/slow").size() == 1; });
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_FALSE(box.Exists("s.png"));
  EXPECT_NE(std::string::npos, box.ReadFile("r.csv").find("Stopped before the page was captured")) << box.ReadFile("r.csv");
}

INSTANTIATE_TEST_SUITE_P(Runs, VellocCmdInterruptTest,
                         ::testing::Values(InterruptCase{"Threads", {}}, InterruptCase{"ChildProcesses", {"/processes", "2"}}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

// What one job of a batch is given never reaches another, whether the jobs run one after the other,
// at once in one browser, or in child processes. Job 1 signs in to a protection space (given the
// credentials as switches, or in its URL), with a header, post data and a user agent of its own; job 2,
// given none of them, asks for another page of the same space once job 1 has signed in and while job 1
// still runs. The browser must neither send job 1's credentials for it nor answer the server's
// question with them: job 2 ends with the server's 401, as it would alone. Nor do job 1's header,
// post data or user agent reach job 2's requests.
struct RunMode {
  const char* name;
  std::vector<std::string> switches;
  bool credentialsInUrl = false;  // job 1 is given them as http://user:password@host/ instead of switches
};

void PrintTo(const RunMode& mode, std::ostream* out) {
  *out << mode.name;
}

class VellocCmdIsolationTest : public ::testing::TestWithParam<RunMode> {};

TEST_P(VellocCmdIsolationTest, CredentialsOfOneJobNeverReachAnother) {
  const std::string good = "Basic Y29uZjpzM2NyZXQ=";  // conf:s3cret
  std::atomic<bool> signedIn{false};
  std::atomic<int> secondJobAuthorized{0};
  TestServer server;  // stopped before what its routes use goes
  auto protect = [&](const std::string& path, const std::string& body) {
    server.Route(path, [&, path, body](const TestRequest& q, TestResponse& r) {
      const std::string authorization = q.Header("Authorization");
      if (path == "/conf/other" && !authorization.empty()) ++secondJobAuthorized;
      if (authorization != good) {
        r.SetStatus(401);
        r.SetHeader("WWW-Authenticate", "Basic realm=\"conf\"");
        r.SetBody(Page("gray"), "text/html");
        return;
      }
      if (path == "/conf/secret") signedIn = true;
      // Job 1 stays open a while after signing in, so that at once the two jobs overlap.
      if (path == "/conf/held.png") r.Sleep(3000ms);
      r.SetBody(body, "text/html");
    });
  };
  protect("/conf/secret", "<html><head><title>Authorised</title></head><body><img src='/conf/held.png'></body></html>");
  protect("/conf/held.png", "");
  protect("/conf/other", "<html><head><title>Authorised</title></head><body>in</body></html>");
  // Job 2 reaches the space only after job 1 has signed in.
  server.Route("/later", [&](const TestRequest&, TestResponse& r) {
    for (int i = 0; i < 300 && !signedIn; ++i) r.Sleep(100ms);
    r.Redirect(302, "/conf/other");
  });
  CmdSandbox box;
  const std::string signIn = GetParam().credentialsInUrl
                                 ? "http://conf:s3cret@" + server.Url("/conf/secret").substr(7)
                                 : server.Url("/conf/secret") + " /username conf /password s3cret";
  box.WriteFile("batch.txt", "/url " + signIn + " /out " + box.Path("one.png") +
                                 " /headers \"X-Job: one\" /postdata job=one /useragent JobOneAgent\n/url " +
                                 server.Url("/later") + " /out " + box.Path("two.png") + "\n");
  std::vector<std::string> arguments = {"/in", box.Path("batch.txt"), "/csv", box.Path("r.csv")};
  arguments.insert(arguments.end(), GetParam().switches.begin(), GetParam().switches.end());
  // One browser for the run's threads, so that only the browser's own separation keeps the jobs apart.
  const CmdRun run = box.Run(arguments, 120s, nullptr, {"VELLOC_BROWSERS=1", "VELLOC_PROFILE_DIR=" + box.Path("profiles")});
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_TRUE(IsWholePng(box.ReadFile("one.png"))) << "job 1 signed in\n" << run.output;
  EXPECT_FALSE(box.Exists("two.png")) << run.output;
  EXPECT_EQ(0, secondJobAuthorized.load()) << "job 2 sent credentials";
  const std::string error = "Navigation error [" + server.Url("/conf/other") + " (401: User authentication required)]";
  EXPECT_NE(std::string::npos, box.ReadFile("r.csv").find(error)) << box.ReadFile("r.csv");
  EXPECT_TRUE(box.LivePrograms().empty());
  const std::vector<TestRequest> first = server.RequestsTo("/conf/secret");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ("one", first[0].Header("X-Job")) << "job 1 was given its header";
  EXPECT_EQ("POST", first[0].method);
  EXPECT_NE(std::string::npos, first[0].Header("User-Agent").find("JobOneAgent")) << first[0].Header("User-Agent");
  for (const char* path : {"/later", "/conf/other"}) {
    for (const TestRequest& q : server.RequestsTo(path)) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(q.HasHeader("X-Job"));
      EXPECT_EQ("GET", q.method);
      EXPECT_EQ("", q.body);
      EXPECT_EQ(std::string::npos, q.Header("User-Agent").find("JobOneAgent")) << q.Header("User-Agent");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, VellocCmdIsolationTest,
                         ::testing::Values(RunMode{"OneThread", {"/threads", "1"}},
                                           RunMode{"FourThreads", {"/threads", "4"}},
                                           RunMode{"TwoChildProcesses", {"/processes", "2"}},
                                           RunMode{"OneThreadCredentialsInUrl", {"/threads", "1"}, true},
                                           RunMode{"FourThreadsCredentialsInUrl", {"/threads", "4"}, true}),
                         [](const ::testing::TestParamInfo<RunMode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloc::test
