// Several processes, each with several threads, write one debug log at the same time. Every line
// must arrive whole and exactly once, and the lines of one error report must stay together: the
// log lock is shared by all processes that load the library. The other processes are this test
// program started again with DIAG_CHILD in its environment.
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <thread>

#include "diag_log_fixture.h"

extern char** environ;

namespace {

constexpr int kThreads = 3;
constexpr int kLines = 150;
constexpr int kChildren = 2;

std::string Payload(int seq) {
  return std::string(60 + seq % 90, (char)('a' + seq % 26));
}

// Each thread writes kLines lines; every tenth line is followed by an error report of three lines.
void WriteLines(const std::string& writer) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([writer, t] {
      for (int seq = 0; seq < kLines; ++seq) {
        DEBUG_LOG("W %s.%d %d %s\n", writer.c_str(), t, seq, Payload(seq).c_str());
        if (seq % 10 == 0) {
          errno = 0;
          Debug_Error("R", 2, "%s.%d %d\n", writer.c_str(), t, seq);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// In a child: write to the log named by the environment and leave.
int RunChildIfAsked() {
  const char* log = getenv("DIAG_CHILD_LOG");
  const char* name = getenv("DIAG_CHILD_NAME");
  if (log == nullptr || name == nullptr) return 0;
  std::u16string path = DiagWide(log);
  Debug_Init(path.c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_APPEND | DEBUG_FLAG_VERBOSE |
                               DEBUG_FLAG_NOSTDOUT);
  WriteLines(name);
  Debug_Uninit();
  _exit(0);
}

const int childRun = RunChildIfAsked();

pid_t StartChild(const std::string& log, const std::string& name) {
  std::vector<std::string> variables = {"DIAG_CHILD_LOG=" + log, "DIAG_CHILD_NAME=" + name};
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data()) != 0) return -1;
  return child;
}

}  // namespace

TEST_F(DiagLogTest, ProcessesAndThreadsShareOneLogWithoutLosingOrTearingLines) {
  (void)childRun;
  StartLog(DEBUG_FLAG_FILE | DEBUG_FLAG_VERBOSE);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) children.push_back(StartChild(path_, "child" + std::to_string(c)));
  WriteLines("parent");
  for (pid_t child : children) {
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  auto lines = LogLines();
  const std::string prefix = "[0-9A-F]{8,}:[0-9]+ ";
  std::regex plain(prefix + "W (\\w+\\.\\d) (\\d+) (\\w+)");
  std::regex reportHead(prefix + "Error @ R");
  std::regex reportSys(prefix + "  Sys 00000000 / ");
  std::regex reportCode(prefix + "  Win32 00000002 / No such file or directory");
  std::regex reportText(prefix + "  (\\w+\\.\\d) (\\d+)");
  std::map<std::string, int> nextLine, nextReport;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, plain)) {
      int seq = std::stoi(match[2]);
      EXPECT_EQ(seq, nextLine[match[1]]++) << "line " << i << ": " << lines[i];
      EXPECT_EQ(match[3].str(), Payload(seq)) << "line " << i;
      continue;
    }
    ASSERT_TRUE(std::regex_match(lines[i], reportHead)) << "line " << i << ": " << lines[i];
    ASSERT_LT(i + 3, lines.size());
    EXPECT_TRUE(std::regex_match(lines[i + 1], reportSys)) << lines[i + 1];
    EXPECT_TRUE(std::regex_match(lines[i + 2], reportCode)) << lines[i + 2];
    ASSERT_TRUE(std::regex_match(lines[i + 3], match, reportText)) << lines[i + 3];
    EXPECT_EQ(std::stoi(match[2]), nextReport[match[1]]) << lines[i + 3];
    nextReport[match[1]] += 10;
    i += 3;
  }
  ASSERT_EQ(nextLine.size(), (size_t)(kThreads * (kChildren + 1)));
  for (const auto& [writer, count] : nextLine) {
    EXPECT_EQ(count, kLines) << writer;
    EXPECT_EQ(nextReport[writer], kLines) << writer;
  }
  EXPECT_EQ(lines.size(), (size_t)(kThreads * (kChildren + 1) * (kLines + kLines / 10 * 4)));
}
