// The CSV result line: its exact text, the cleaning of the page texts (in the instance too), whole
// lines from several processes appending at once, a file that cannot be opened, and whole records
// when the disk fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <map>
#include <string>
#include <vector>

#include "results_support.h"
#include "velloc.h"
#include "velloc_instance.h"
#include "velloc_results.h"

namespace {

class CsvLineTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_EQ(1, Velloc_Create(&velloc_));
  }
  void TearDown() override {
    if (velloc_ != nullptr) Velloc_Destroy(&velloc_);
    ScratchTest::TearDown();
  }
  VellocStruct* velloc_ = nullptr;
};

void Fill(VellocStruct* v, const std::u16string& url, const std::u16string& title) {
  Str_CopyW(v->Url, url.c_str(), VELLOC_URL_SIZE);
  Str_CopyW(v->ImageFileName, u"shot.jpg", VELLOC_PATH_SIZE);
  Str_CopyW(v->Title, title.c_str(), VELLOC_TITLE_SIZE);
  v->CurrentBrowserWidth = 1024;
  v->CurrentBrowserHeight = 3000;
  v->CapturedImageWidth = 512;
  v->CapturedImageHeight = 1500;
  v->StartTime = 1765500000.0;
}

TEST_F(CsvLineTest, WritesTheExactLineAndCleansThePageTextsInTheInstance) {
  const std::string csv = directory_ + "/new/dir/results.csv";  // the directory is created
  Velloc_SetCsvFilename(velloc_, Wide(csv).c_str());
  Fill(velloc_, u"http://127.0.0.1/a?x='1'", u"He said \"hi\" \u2014 it's\r\nfine");
  Str_CopyW(velloc_->ErrorText, u"Timed out. ", VELLOC_ERROR_SIZE);
  Str_CopyW(velloc_->MetaKeywords, u"cats, \"dogs\"", VELLOC_META_SIZE);
  Str_CopyW(velloc_->MetaDescription, u"Tom's page\n", VELLOC_META_SIZE);
  Str_CopyW(velloc_->RedirectUrl, u"http://127.0.0.1/b?q='2'", VELLOC_REDIRECT_URL_SIZE);

  ASSERT_EQ(1, Velloc_WriteCsvLine(velloc_));
  ASSERT_EQ(1, Velloc_WriteCsvLine(velloc_));  // appends; no header line, ever

  const std::string line =
      "\"http://127.0.0.1/a?x='1'\", \"shot.jpg\", \"Timed out. \", 1024, 3000, 512, 1500, 1765500000, "
      "\"He said hi \xE2\x80\x94 itsfine\", \"cats, dogs\", \"Toms page\", \"http://127.0.0.1/b?q=2\"\r\n";
  EXPECT_EQ(ReadWholeFile(csv), line + line);

  char16_t title[VELLOC_TITLE_SIZE];
  ASSERT_EQ(1, Velloc_GetTitle(velloc_, title, VELLOC_TITLE_SIZE));
  EXPECT_EQ(std::u16string(title), u"He said hi \u2014 itsfine");
  char16_t redirect[VELLOC_REDIRECT_URL_SIZE];
  ASSERT_EQ(1, Velloc_GetRedirectUrl(velloc_, redirect, VELLOC_REDIRECT_URL_SIZE));
  EXPECT_EQ(std::u16string(redirect), u"http://127.0.0.1/b?q=2");
  // The URL and the error text are written as they are, and stay so.
  EXPECT_EQ(std::u16string(velloc_->Url), u"http://127.0.0.1/a?x='1'");
}

TEST_F(CsvLineTest, NoFileSetWritesNothingAndSucceeds) {
  Fill(velloc_, u"http://127.0.0.1/", u"it's");
  EXPECT_EQ(1, Velloc_WriteCsvLine(velloc_));
  EXPECT_EQ(std::u16string(velloc_->Title), u"it's");  // nothing to write, nothing cleaned
}

TEST_F(CsvLineTest, FileThatCannotBeOpenedFailsWithTheSystemCode) {
  // A regular file where a directory should be: ENOTDIR (0x14), even for root.
  Velloc_SetCsvFilename(velloc_, u"/dev/null/results.csv");
  Fill(velloc_, u"http://127.0.0.1/", u"title");
  EXPECT_EQ(0, Velloc_WriteCsvLine(velloc_));
  EXPECT_NE(Log().find("Error: Unable to open csv file for writing [00000014]\n"), std::string::npos) << Log();
  EXPECT_EQ(velloc_->ErrorText[0], 0);  // the job's own result is not changed
}

// Four processes, each with its own instance, append 25 long lines each to one file at once.
TEST_F(CsvLineTest, ConcurrentProcessesWriteWholeLines) {
  const std::string csv = directory_ + "/shared.csv";
  constexpr int kProcesses = 4;
  constexpr int kJobs = 25;
  // Long enough that one line takes several kernel pages: torn writes would show.
  const std::u16string padding(1800, u'x');
  auto lineOf = [&](int process, int job) {
    const std::string tag = std::to_string(process) + "-" + std::to_string(job);
    return "\"http://127.0.0.1/" + tag + "/" + std::string(padding.begin(), padding.end()) +
           "\", \"shot.jpg\", \"\", 1024, 3000, 512, 1500, 1765500000, \"" + tag + std::string(1500, 'y') +
           "\", \"\", \"\", \"\"\r\n";
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      VellocStruct* own = nullptr;
      Velloc_Create(&own);
      Velloc_SetCsvFilename(own, Wide(csv).c_str());
      int failures = 0;
      for (int j = 0; j < kJobs; ++j) {
        const std::string tag = std::to_string(p) + "-" + std::to_string(j);
        Fill(own, u"http://127.0.0.1/" + Wide(tag) + u"/" + padding, Wide(tag) + std::u16string(1500, u'y'));
        failures += Velloc_WriteCsvLine(own) != 1;
      }
      Velloc_Destroy(&own);
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string text = ReadWholeFile(csv);
  std::map<std::string, int> seen;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
    seen[text.substr(start, end + 2 - start)]++;
    start = end + 2;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kJobs));
  for (int p = 0; p < kProcesses; ++p)
    for (int j = 0; j < kJobs; ++j) EXPECT_EQ(seen[lineOf(p, j)], 1) << p << "-" << j;
}

// A file of whole records: every record ends with CR LF and holds the twelve fields of one job.
void ExpectWholeRecords(const std::string& text, size_t records) {
  size_t start = 0, count = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the file ends inside a record";
    const std::string record = text.substr(start, end - start);
    EXPECT_EQ(record.rfind("\"http://127.0.0.1/", 0), 0u) << "a record does not start its line";
    EXPECT_EQ(record.find("\"http://", 1), std::string::npos) << "two records share a line";
    ++count;
    start = end + 2;
  }
  EXPECT_EQ(count, records);
}

// Long records, so that a full disk cuts one in the middle.
void FillRecord(VellocStruct* v, int n) {
  Fill(v, u"http://127.0.0.1/" + Wide(std::to_string(n)) + u"/" + std::u16string(1500, u'p'), u"t");
}

// A full tmpfs (root only): records go on until the disk is full, the record that did not fit
// leaves nothing behind and is logged, and once space is free the next record starts its own line.
TEST_F(CsvLineTest, FullDiskLeavesNoTornRecord) {
  const std::string mountPoint = directory_ + "/small";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno) << ")";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::string filler = mountPoint + "/filler";
  std::ofstream(filler, std::ios::binary) << std::string(16 * 1024, 'f');
  const std::string csv = mountPoint + "/results.csv";
  Velloc_SetCsvFilename(velloc_, Wide(csv).c_str());

  int written = 0;
  for (; written < 100; ++written) {
    FillRecord(velloc_, written);
    if (Velloc_WriteCsvLine(velloc_) != 1) break;
  }
  ASSERT_LT(written, 100) << "the disk never filled";
  EXPECT_NE(Log().find("Error: Unable to write csv file [0000001c]\n"), std::string::npos) << Log();
  ExpectWholeRecords(ReadWholeFile(csv), static_cast<size_t>(written));

  ASSERT_EQ(unlink(filler.c_str()), 0);
  FillRecord(velloc_, written);
  EXPECT_EQ(Velloc_WriteCsvLine(velloc_), 1);
  ExpectWholeRecords(ReadWholeFile(csv), static_cast<size_t>(written) + 1);
}

// The same without root: a file size limit makes the write stop part-way, as a full disk does.
TEST_F(CsvLineTest, WriteCutShortByAFileSizeLimitLeavesNoTornRecord) {
  const std::string csv = directory_ + "/limited.csv";
  Velloc_SetCsvFilename(velloc_, Wide(csv).c_str());
  FillRecord(velloc_, 0);
  ASSERT_EQ(Velloc_WriteCsvLine(velloc_), 1);
  const off_t firstRecord = static_cast<off_t>(ReadWholeFile(csv).size());

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit tight = {static_cast<rlim_t>(firstRecord + firstRecord / 2), limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    FillRecord(velloc_, 1);
    const int cut = Velloc_WriteCsvLine(velloc_);
    setrlimit(RLIMIT_FSIZE, &limit);
    FillRecord(velloc_, 2);
    const int next = Velloc_WriteCsvLine(velloc_);
    _exit(cut == 0 && next == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut write must fail, the next succeed";
  EXPECT_NE(Log().find("Error: Unable to write csv file [0000001b]\n"), std::string::npos) << Log();
  const std::string text = ReadWholeFile(csv);
  ExpectWholeRecords(text, 2);
  EXPECT_NE(text.find("\"http://127.0.0.1/2/"), std::string::npos);
}

}  // namespace
