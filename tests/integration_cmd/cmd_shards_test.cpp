// Batches split over shards, as a job array runs them: every job in exactly one shard, per-shard
// result files through the shard code, a rerun with /skipexist that captures only what is missing,
// refused shard settings, and the merge of a first run and its retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cmd_sandbox.h"
#include "test_server.h"
#include "velloccmd.h"

namespace velloc::test {
namespace {

using namespace std::chrono_literals;

// The URL field of each CSV line of a file.
std::vector<std::string> CsvUrls(const std::string& content) {
  std::vector<std::string> urls;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "\r") continue;
    const auto fields = velloc::cmd::SplitCsvLine(line);
    EXPECT_TRUE(fields.has_value()) << line;
    if (fields) urls.push_back((*fields)[0]);
  }
  return urls;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

TEST(VellocCmdShards, TwelveJobsOverThreeShardsRunEachJobOnce) {
  TestServer server;
  CmdSandbox box;
  // Blank lines are no jobs: job k is the k-th line that holds text.
  std::string batch = "\n";
  std::vector<std::string> urls;
  for (int k = 0; k < 12; ++k) {
    urls.push_back(server.Url("/example.html?job=" + std::to_string(k)));
    batch += urls.back() + (k % 4 == 1 ? "\r\n\n" : "\n");
  }
  box.WriteFile("batch.txt", batch);
  const std::vector<std::string> common = {"/in",  box.Path("batch.txt"), "/threads", "2", "/csv",
                                           box.Path("result-%s.csv"), "/out", box.Path("s%s-%m.png"),
                                           "/failed", box.Path("failed-%s.txt")};
  // The same partition whichever way the shard is given; child processes name their files after
  // the shard their parent read from the environment.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> shards = {
      {{"/shard", "0/3"}, {}},
      {{"/processes", "2"}, {"JOB_COMPLETION_INDEX=1", "VELLOC_SHARDS=3"}},
      {{}, {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=3", "SLURM_ARRAY_TASK_MIN=0"}},
  };
  for (size_t s = 0; s < shards.size(); ++s) {
    SCOPED_TRACE(s);
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), shards[s].first.begin(), shards[s].first.end());
    const CmdRun run = box.Run(arguments, 180s, nullptr, shards[s].second);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Shard " + std::to_string(s) + "/3: Jobs: 4 done, 0 failed of 4 in "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("shard " + std::to_string(s) + "/3 (from "), std::string::npos) << run.output;
    EXPECT_EQ(box.ReadFile("failed-" + std::to_string(s) + ".txt"), "");
  }

  std::map<std::string, int> seen;
  for (int s = 0; s < 3; ++s) {
    for (const std::string& url : CsvUrls(box.ReadFile("result-" + std::to_string(s) + ".csv"))) {
      ++seen[url];
      const auto job = std::find(urls.begin(), urls.end(), url) - urls.begin();
      EXPECT_EQ(job % 3, s) << url << " ran in shard " << s;
    }
  }
  ASSERT_EQ(seen.size(), urls.size());
  for (const auto& [url, count] : seen) EXPECT_EQ(count, 1) << url;
  std::map<char, int> images;
  for (const std::string& name : box.Entries()) {
    if (name.size() > 4 && name[0] == 's' && name.substr(name.size() - 4) == ".png") ++images[name[1]];
  }
  EXPECT_EQ(images, (std::map<char, int>{{'0', 4}, {'1', 4}, {'2', 4}}));

  // A rerun of shard 1 with /skipexist captures only the image that went missing, and adds its line.
  std::string removed;
  for (const std::string& name : box.Entries()) {
    if (removed.empty() && name.rfind("s1-", 0) == 0) removed = name;
  }
  ASSERT_FALSE(removed.empty());
  ASSERT_EQ(std::remove(box.Path(removed).c_str()), 0);
  std::vector<std::string> again = common;
  again.insert(again.end(), {"/shard", "1/3", "/skipexist"});
  const CmdRun rerun = box.Run(again, 180s);
  ASSERT_FALSE(rerun.timedOut) << rerun.output;
  EXPECT_EQ(CountOf(rerun.output, "Skipping existing image"), 3u) << rerun.output;
  EXPECT_TRUE(box.Exists(removed));
  EXPECT_EQ(CsvUrls(box.ReadFile("result-1.csv")).size(), 5u);
}

TEST(VellocCmdShards, BadShardSettingsStopTheRunBeforeAnyJob) {
  TestServer server;
  CmdSandbox box;
  box.WriteFile("batch.txt", server.Url("/example.html") + "\n");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    const char* message;
  };
  const Case cases[] = {
      // A resubmitted Slurm task is told a count of 1: running the whole batch would be wrong.
      {{}, {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=1", "SLURM_ARRAY_TASK_MIN=2"}, "set VELLOC_SHARDS"},
      {{"/shard", "3/3"}, {}, "not below the shard count 3"},
      {{"/shard", "x"}, {}, "INDEX/COUNT"},
      {{}, {"JOB_COMPLETION_INDEX=1"}, "VELLOC_SHARDS"},
      {{}, {"VELLOC_SHARDS=4"}, "no shard index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"/in", box.Path("batch.txt"), "/csv", box.Path("r.csv")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CmdRun run = box.Run(arguments, 60s, nullptr, c.environment);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, velloc::cmd::kExitCodeUsageError);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(box.Exists("r.csv")) << "no job may run";
  }
}

TEST(VellocCmdShards, MergeGivesOneLinePerJobWithTheRetrysCapture) {
  TestServer server;
  std::atomic<bool> back{false};
  // Missing in the first run, there for the retry.
  server.Route("/flaky", [&](const TestRequest&, TestResponse& response) {
    if (!back.load()) {
      response.SetStatus(404);
      response.SetBody("gone", "text/plain");
    } else {
      response.SetBody("<html><body><h1>Back</h1></body></html>", "text/html");
    }
  });
  CmdSandbox box;
  const std::vector<std::string> urls = {server.Url("/example.html?a"), server.Url("/flaky"),
                                         server.Url("/missing"), server.Url("/example.html?b")};
  std::string batch;
  for (const std::string& url : urls) batch += url + "\n";
  box.WriteFile("batch.txt", batch);
  const CmdRun first = box.Run({"/in", box.Path("batch.txt"), "/csv", box.Path("run1.csv"), "/out",
                                box.Path("m-%m.png"), "/failed", box.Path("failed1.txt")},
                               180s);
  ASSERT_FALSE(first.timedOut) << first.output;
  ASSERT_EQ(box.ReadFile("failed1.txt"), urls[1] + "\n" + urls[2] + "\n");
  back = true;
  const CmdRun retry = box.Run({"/in", box.Path("failed1.txt"), "/csv", box.Path("run2.csv"), "/out",
                                box.Path("m-%m.png")},
                               180s);
  ASSERT_FALSE(retry.timedOut) << retry.output;

  const CmdRun merge = box.Run({"/merge", box.Path("merged.csv"), box.Path("run1.csv"), box.Path("run2.csv"),
                                "/failed", box.Path("still.txt")},
                               60s);
  ASSERT_FALSE(merge.timedOut) << merge.output;
  EXPECT_EQ(merge.exitCode, 1) << merge.output;
  const std::string merged = box.ReadFile("merged.csv");
  EXPECT_EQ(CsvUrls(merged), urls) << merged;
  std::istringstream lines(merged);
  for (std::string line; std::getline(lines, line);) {
    const auto fields = velloc::cmd::SplitCsvLine(line);
    ASSERT_TRUE(fields.has_value());
    const bool shouldFail = (*fields)[0] == urls[2];
    EXPECT_EQ((*fields)[2].empty(), !shouldFail) << line;
  }
  EXPECT_EQ(box.ReadFile("still.txt"), urls[2] + "\n");

  // An input that cannot be read (missing, a folder) is an error, and no output is written.
  for (const std::string& unreadable : {box.Path("none.csv"), box.Dir()}) {
    const CmdRun refused = box.Run({"/merge", box.Path("other.csv"), box.Path("run1.csv"), unreadable}, 60s);
    EXPECT_EQ(refused.exitCode, velloc::cmd::kExitCodeUsageError);
    EXPECT_NE(refused.output.find("Cannot read the CSV file"), std::string::npos) << refused.output;
    EXPECT_FALSE(box.Exists("other.csv"));
  }
}

}  // namespace
}  // namespace velloc::test
