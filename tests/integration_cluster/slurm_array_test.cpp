// A batch run as a Slurm job array on a real one-node cluster, the way the README's recipe runs it:
// four shards, one cancelled part-way and submitted again alone with /skipexist, then merged. The
// merged CSV must hold every job once with its image, the retry must not capture again what the
// cancelled run finished, and no hidden file of an unfinished image may be left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd_sandbox.h"
#include "slurm_node.h"
#include "test_server.h"
#include "velloccmd.h"

namespace velloc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kJobs = 200;
constexpr int kShards = 4;
constexpr int kCancelledShard = 1;
constexpr int kJobsOfShard = kJobs / kShards;

struct CsvLine {
  std::string url;
  std::string image;
  bool captured = false;
};

std::vector<CsvLine> ReadCsv(const std::string& path) {
  std::vector<CsvLine> result;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "\r") continue;
    const auto fields = velloc::cmd::SplitCsvLine(line);
    if (!fields || fields->size() < 3) {
      result.push_back({"(not a CSV line) " + line, "", false});
      continue;
    }
    result.push_back({(*fields)[0], (*fields)[1], (*fields)[2].empty()});
  }
  return result;
}

std::set<std::string> CapturedUrls(const std::string& path) {
  std::set<std::string> urls;
  for (const CsvLine& line : ReadCsv(path)) {
    if (line.captured) urls.insert(line.url);
  }
  return urls;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the batch's tasks printed, for failure messages.
std::string TaskOutputs(const SlurmNode& node) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(node.Dir() + "/log", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("task-", 0) != 0) continue;
    std::string output = ReadWhole(entry.path().string());
    if (output.size() > 3000) output = "..." + output.substr(output.size() - 3000);
    text += "--- " + name + "\n" + output;
  }
  return text;
}

// The state of each task of an array job ("COMPLETED", "CANCELLED"), by task index.
std::map<std::string, std::string> TaskStates(const SlurmNode& node, const std::string& job) {
  std::map<std::string, std::string> states;
  const ToolRun run = node.Client({"scontrol", "-o", "show", "job", job});
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::string task, state;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.rfind("ArrayTaskId=", 0) == 0) task = word.substr(12);
      if (word.rfind("JobState=", 0) == 0) state = word.substr(9);
    }
    if (!task.empty()) states[task] = state;
  }
  return states;
}

bool InQueue(const SlurmNode& node, const std::string& task) {
  for (const auto& [id, state] : node.Queue()) {
    if (id == task) return true;
  }
  return false;
}

struct ImageStamp {
  ino_t inode = 0;
  long long modified = 0;  // nanoseconds
  bool operator==(const ImageStamp&) const = default;
};

// The file of an image a CSV line names (by its file name): the tasks write into img/.
std::string ImagePath(const CmdSandbox& box, const std::string& image) {
  return box.Path("img/" + fs::path(image).filename().string());
}

ImageStamp StampOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

TEST(SlurmJobArray, FourShardsWithACancelledTaskRetriedMergeIntoEveryJobOnce) {
  const std::string unavailable = SlurmNode::WhyUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << "No Slurm cluster can be started: " << unavailable;

  TestServer server;
  server.Route("/page", [](const TestRequest& request, TestResponse& response) {
    response.SetBody("<!DOCTYPE html><html><head><title>Page " + request.query +
                         "</title></head><body style=\"margin:0\"><h1>Page " + request.query +
                         "</h1><p>One of the batch's pages.</p></body></html>",
                     "text/html");
  });
  CmdSandbox box;
  std::vector<std::string> urls;
  std::string batch;
  for (int k = 0; k < kJobs; ++k) {
    urls.push_back(server.Url("/page?" + std::to_string(k)));
    batch += urls.back() + "\n";
  }
  box.WriteFile("batch.txt", batch);
  // The README's recipe on a node of two CPUs, one CPU per task so that two tasks run at once. A
  // page mostly waits to settle: four threads of these small pages fit in one CPU.
  box.WriteFile("capture.sh",
                "#!/bin/sh\n"
                "#SBATCH --array=0-3\n"
                "#SBATCH --cpus-per-task=1\n"
                "export VELLOC_SHARDS=4\n" +
                    box.Path("velloccmd") +
                    " /in batch.txt /threads 4 /skipexist /out img/%m.png \\\n"
                    "     /csv results-%s.csv /failed failed-%s.txt\n"
                    "[ $? -le 1 ]\n");

  const auto started = std::chrono::steady_clock::now();
  SlurmNode node;
  const std::string notStarted = node.Start();
  ASSERT_EQ(notStarted, "") << "The one-node Slurm cluster did not start";
  const std::vector<std::string> options = {"--chdir=" + box.Dir(), "--output=" + node.Dir() + "/log/task-%A_%a.out"};
  std::string error;
  const std::string job = node.Submit(options, box.Path("capture.sh"), &error);
  ASSERT_NE(job, "") << error << "\n" << node.Logs();

  // Cancel the task part-way through its share: some pages captured, most not.
  const std::string cancelled = job + "_" + std::to_string(kCancelledShard);
  const std::string firstCsv = box.Path("results-" + std::to_string(kCancelledShard) + ".csv");
  const auto partway = std::chrono::steady_clock::now() + 90s;
  while (CapturedUrls(firstCsv).size() < 8) {
    ASSERT_LT(std::chrono::steady_clock::now(), partway)
        << "task " << cancelled << " captured fewer than 8 pages in 90 s\n" << TaskOutputs(node) << node.Logs();
    ASSERT_TRUE(InQueue(node, cancelled)) << "task " << cancelled << " ended before it could be cancelled\n"
                                          << TaskOutputs(node);
    std::this_thread::sleep_for(100ms);
  }
  const ToolRun cancel = node.Client({"scancel", cancelled});
  ASSERT_EQ(cancel.exitCode, 0) << cancel.output;
  const auto gone = std::chrono::steady_clock::now() + 40s;
  while (InQueue(node, cancelled)) {
    ASSERT_LT(std::chrono::steady_clock::now(), gone) << "task " << cancelled << " still queued 40 s after scancel\n"
                                                      << node.Logs();
    std::this_thread::sleep_for(200ms);
  }

  // What the cancelled run finished, as the retry will find it.
  const std::set<std::string> finished = CapturedUrls(firstCsv);
  ASSERT_LT(finished.size(), static_cast<size_t>(kJobsOfShard))
      << "task " << cancelled << " captured its whole share before scancel reached it; the retry proves nothing";
  std::map<std::string, size_t> requestsBefore;
  for (const TestRequest& request : server.RequestsTo("/page")) ++requestsBefore[request.target];
  std::map<std::string, ImageStamp> stampsBefore;  // by image name
  for (const CsvLine& line : ReadCsv(firstCsv)) {
    if (line.captured) stampsBefore[line.image] = StampOf(ImagePath(box, line.image));
  }

  // The retry of that index alone: Slurm tells it a count of 1, VELLOC_SHARDS keeps it shard 1 of 4.
  std::vector<std::string> retryOptions = options;
  retryOptions.push_back("--array=" + std::to_string(kCancelledShard));
  const std::string retry = node.Submit(retryOptions, box.Path("capture.sh"), &error);
  ASSERT_NE(retry, "") << error;
  ASSERT_TRUE(node.WaitForEmptyQueue(120s)) << "the array and its retry did not end within 120 s\n"
                                            << TaskOutputs(node) << node.Logs();
  const auto ran = std::chrono::steady_clock::now() - started;
  std::cout << "[ cluster  ] " << finished.size() << " of shard " << kCancelledShard << "'s " << kJobsOfShard
            << " pages captured before scancel; array and retry done in "
            << std::chrono::duration_cast<std::chrono::seconds>(ran).count() << " s\n";
  const std::string taskOutputs = TaskOutputs(node);
  // The script's last line turns velloccmd's 0 and 1 (the last job failed, captured) into success.
  using States = std::map<std::string, std::string>;
  EXPECT_EQ(TaskStates(node, job),
            (States{{"0", "COMPLETED"}, {"1", "CANCELLED"}, {"2", "COMPLETED"}, {"3", "COMPLETED"}}))
      << taskOutputs;
  EXPECT_EQ(TaskStates(node, retry), (States{{"1", "COMPLETED"}})) << taskOutputs;

  // The retry captured the rest of shard 1 and nothing its first run had finished.
  std::map<std::string, size_t> requestsAfter;
  for (const TestRequest& request : server.RequestsTo("/page")) ++requestsAfter[request.target];
  const std::set<std::string> shardAfterRetry = CapturedUrls(firstCsv);
  for (int k = kCancelledShard; k < kJobs; k += kShards) {
    const std::string& url = urls[k];
    const std::string target = "/page?" + std::to_string(k);
    EXPECT_TRUE(shardAfterRetry.count(url)) << url << " has no captured line in shard 1's CSV\n" << taskOutputs;
    if (finished.count(url)) {
      EXPECT_EQ(requestsAfter[target], requestsBefore[target]) << url << " was loaded again by the retry";
    } else {
      EXPECT_GT(requestsAfter[target], requestsBefore[target]) << url << " was not loaded by the retry";
    }
  }
  for (const auto& [image, stamp] : stampsBefore) {
    EXPECT_NE(stamp.inode, 0u) << image << " of a captured line did not exist after the cancel";
    EXPECT_TRUE(StampOf(ImagePath(box, image)) == stamp) << image << " was written again by the retry";
  }

  // One result for the whole batch.
  std::vector<std::string> merge = {"/merge", box.Path("results.csv")};
  for (int s = 0; s < kShards; ++s) merge.push_back(box.Path("results-" + std::to_string(s) + ".csv"));
  merge.insert(merge.end(), {"/failed", box.Path("failed.txt")});
  const CmdRun merged = box.Run(merge, 30s);
  ASSERT_FALSE(merged.timedOut) << merged.output;
  ASSERT_EQ(merged.exitCode, 1) << merged.output;
  const std::vector<CsvLine> lines = ReadCsv(box.Path("results.csv"));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kJobs));
  std::map<std::string, int> seen;
  std::set<std::string> images;
  for (const CsvLine& line : lines) {
    ++seen[line.url];
    EXPECT_TRUE(line.captured) << line.url << " is not captured in the merged CSV";
    EXPECT_TRUE(images.insert(line.image).second) << line.image << " is named by two lines";
    EXPECT_TRUE(IsWholePng(ReadWhole(ImagePath(box, line.image)))) << line.image << " of " << line.url << " is no whole PNG";
  }
  for (const std::string& url : urls) EXPECT_EQ(seen[url], 1) << url << " in the merged CSV";
  EXPECT_EQ(ReadWhole(box.Path("failed.txt")), "");

  // No hidden file of an image half written, nor a merge's temporary file, anywhere in the output.
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::recursive_directory_iterator(box.Dir())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' || name.find(".tmp") != std::string::npos) leftovers.push_back(entry.path().string());
  }
  EXPECT_TRUE(leftovers.empty()) << "left in the output folder: " << ::testing::PrintToString(leftovers);
  EXPECT_TRUE(box.LivePrograms().empty()) << "a velloccmd of the array still runs after its queue emptied";
}

}  // namespace
}  // namespace velloc::test
