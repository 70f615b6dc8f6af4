// A batch's progress report: the summary's counts, the "/failed" list, and that list fed back to /in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "cmd_sandbox.h"
#include "test_server.h"

namespace velloc::test {
namespace {

using namespace std::chrono_literals;

TEST(VellocCmdProgress, FiftyPagesWithThreeFailingAreSummedUpAndTheFailedListed) {
  TestServer server;
  CmdSandbox box;
  const std::set<int> failing = {5, 20, 41};
  std::string batch, expectedFailed;
  for (int i = 1; i <= 50; ++i) {
    // A missing page ends its job without an image.
    const std::string page = failing.count(i) ? "/missing" + std::to_string(i) : "/example.html?n=" + std::to_string(i);
    const std::string line = "/url " + server.Url(page) + " /out " + box.Path("p" + std::to_string(i) + ".png");
    batch += line + "\n";
    if (failing.count(i)) expectedFailed += line + "\n";
  }
  box.WriteFile("batch.txt", batch);

  const CmdRun run = box.Run({"/in", box.Path("batch.txt"), "/threads", "4", "/failed", box.Path("failed.txt")}, 280s);
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_NE(run.output.find("Jobs: 47 done, 3 failed of 50 in "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("not run"), std::string::npos);
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << "no live line without a terminal";
  EXPECT_EQ(box.ReadFile("failed.txt"), expectedFailed);
  // The engine's own lines are still there.
  EXPECT_NE(run.output.find("Navigation complete"), std::string::npos);

  // The list is a batch file: a retry runs exactly those jobs.
  const CmdRun retry =
      box.Run({"/in", box.Path("failed.txt"), "/failed", box.Path("failed-again.txt")}, 120s);
  ASSERT_FALSE(retry.timedOut) << retry.output;
  EXPECT_NE(retry.output.find("Jobs: 0 done, 3 failed of 3 in "), std::string::npos) << retry.output;
  EXPECT_EQ(box.ReadFile("failed-again.txt"), expectedFailed);
}

TEST(VellocCmdProgress, ChildProcessOutcomesAreCounted) {
  TestServer server;
  CmdSandbox box;
  box.WriteFile("batch.txt", server.Url("/example.html") + "\n" + server.Url("/missing") + "\n");
  const CmdRun run = box.Run({"/in", box.Path("batch.txt"), "/processes", "2", "/out", box.Path("c-%m.png"), "/failed",
                              box.Path("failed.txt")},
                             180s);
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_NE(run.output.find("Jobs: 1 done, 1 failed of 2 in "), std::string::npos) << run.output;
  EXPECT_EQ(box.ReadFile("failed.txt"), server.Url("/missing") + "\n");
}

// On a terminal the status line is redrawn in place and the summary replaces it.
TEST(VellocCmdProgress, TerminalShowsOneLiveLine) {
  TestServer server;
  server.Route("/slow", [](const TestRequest&, TestResponse& r) {
    r.Delay(1500ms);
    r.SetBody("<html><body>slow</body></html>", "text/html");
  });
  CmdSandbox box;
  box.WriteFile("batch.txt", server.Url("/slow?1") + "\n" + server.Url("/slow?2") + "\n");
  // "script" gives the program a terminal; the engine's log goes to /dev/null so only the status remains.
  const std::string command = "timeout 120 script -qec '" + std::string(VELLOC_BINARY_DIR) + "/velloccmd /in " +
                              box.Path("batch.txt") + " /out " + box.Path("t-%m.png") + " >/dev/null' /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;  // 1: the last job captured its page

  EXPECT_NE(output.find("\r\033[KJobs: 0 done, 0 failed of 2; 0.0 pages/s"), std::string::npos) << output;
  EXPECT_NE(output.find("\r\033[KJobs: 2 done, 0 failed of 2 in "), std::string::npos) << output;
  // Status lines are redrawn, never scrolled: the summary is the only line that ends.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

}  // namespace
}  // namespace velloc::test
