// velloccmd on one machine, at scale, over local pages:
//  1. throughput: 40 pages of Debian's python3-doc at /threads 1, 2, 4 and 8: pages per second, the
//     CPU seconds of the whole tree (velloccmd and its browsers) and its peak PSS;
//  2. soak: 1,000 jobs at /threads 4 over 20 of those pages: velloccmd's resident memory and open
//     descriptors after job 100 and after the last job, the browsers' resident memory every 100
//     jobs, and what is left when it ends (processes, temporary files, shared memory files).
// Without python3-doc the pages are generated ones.
//   build/bench/scale_bench [--no-soak | --soak-only] [--jobs N (1000)]
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_pages.h"
#include "bench_process.h"
#include "bench_tree.h"

namespace {

using namespace velloc::bench;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

const char kPythonDocs[] = "/usr/share/doc/python3-doc/html";

// `count` pages spread evenly over python3-doc's library reference (short and long ones), or
// generated pages of growing length when it is not installed.
std::vector<std::string> Pages(TestServer& docs, TestServer& generated, size_t count) {
  std::vector<std::string> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(kPythonDocs) + "/library", error))
    if (entry.path().extension() == ".html") all.push_back("/library/" + entry.path().filename().string());
  std::sort(all.begin(), all.end());
  std::vector<std::string> urls;
  if (all.size() >= count) {
    for (size_t i = 0; i < count; i++) urls.push_back(docs.Url(all[i * all.size() / count]));
    return urls;
  }
  std::printf("(python3-doc is not installed: generated pages)\n");
  for (size_t i = 0; i < count; i++) {
    const std::string path = "/page" + std::to_string(i);
    const std::string html = BlocksPage(static_cast<int>(2 + i % 12));
    generated.Route(path, [html](const TestRequest&, TestResponse& r) { r.SetBody(html, "text/html"); });
    urls.push_back(generated.Url(path));
  }
  return urls;
}

// A batch file of `jobs` lines over the pages, one image each in the output folder.
std::string WriteBatch(const std::string& directory, const std::string& name, const std::vector<std::string>& urls,
                       int jobs, const std::string& output) {
  const std::string path = directory + "/" + name;
  std::ofstream batch(path);
  for (int i = 0; i < jobs; i++) batch << "/url " << urls[i % urls.size()] << " /out " << output << "/" << i << ".png\n";
  return path;
}

size_t CountImages(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    if (!name.empty() && name[0] != '.' && entry.path().extension() == ".png") count++;
  }
  return count;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    count++;
  return count;
}

// ---- 1: throughput ---------------------------------------------------------------------------------

void Throughput(const std::vector<std::string>& urls, const std::string& directory) {
  std::printf("1. %zu pages at each thread count, 1280 px wide, PNG; whole process tree\n", urls.size());
  std::printf("   %-10s %10s %10s %12s %14s %6s\n", "threads", "pages/s", "wall s", "CPU s/page", "peak PSS MB",
              "images");
  for (int threads : {1, 2, 4, 8}) {
    const std::string output = directory + "/threads" + std::to_string(threads);
    std::filesystem::create_directories(output);
    const std::string batch = WriteBatch(directory, "batch" + std::to_string(threads) + ".txt", urls,
                                         static_cast<int>(urls.size()), output);
    const TreeRun run = RunTree({VelloccmdPath(), "/in", batch, "/bwidth", "1280", "/type", "png", "/threads",
                                 std::to_string(threads), "/timeoutpg", "60", "-file", output + ".log"});
    std::printf("   %-10d %10.2f %10.1f %12.2f %14.0f %6zu\n", threads, urls.size() / run.wallSeconds, run.wallSeconds,
                run.cpuSeconds / urls.size(), run.peakPssMb, CountImages(output));
  }
}

// ---- 2: soak -----------------------------------------------------------------------------------------

struct SoakSample {
  size_t jobs = 0;
  long ownRssKb = 0;
  size_t ownDescriptors = 0;
  long browserRssKb = 0;  // every process below velloccmd
  size_t browserProcesses = 0;
};

void Soak(const std::vector<std::string>& urls, const std::string& directory, int jobs) {
  const std::string output = directory + "/soak", temporary = directory + "/tmp";
  std::filesystem::create_directories(output);
  std::filesystem::create_directories(temporary);
  const std::string batch = WriteBatch(directory, "soak.txt", urls, jobs, output);
  const std::set<std::string> shmBefore = Entries("/dev/shm");
  std::printf("\n2. Soak: %d jobs at /threads 4 over %zu pages\n", jobs, urls.size());

  std::mutex mutex;
  std::vector<SoakSample> samples;
  size_t nextReport = 100;
  SoakSample windowPeak;  // the browsers' largest memory since the last report
  setenv("TMPDIR", temporary.c_str(), 1);
  const TreeRun run = RunTree(
      {VelloccmdPath(), "/in", batch, "/bwidth", "1280", "/type", "png", "/threads", "4", "/timeoutpg", "60", "-file",
       output + ".log"},
      [&](pid_t velloccmd) {
        SoakSample sample;
        sample.jobs = CountImages(output);
        sample.ownRssKb = ReadKilobytes("/proc/" + std::to_string(velloccmd) + "/status", "VmRSS");
        sample.ownDescriptors = OpenDescriptors(velloccmd);
        for (pid_t pid : Descendants()) {
          if (pid == velloccmd) continue;
          sample.browserRssKb += ReadKilobytes("/proc/" + std::to_string(pid) + "/status", "VmRSS");
          sample.browserProcesses++;
        }
        std::lock_guard<std::mutex> hold(mutex);
        samples.push_back(sample);
        windowPeak.browserRssKb = std::max(windowPeak.browserRssKb, sample.browserRssKb);
        windowPeak.browserProcesses = std::max(windowPeak.browserProcesses, sample.browserProcesses);
        if (sample.jobs >= nextReport) {
          std::printf("   after %5zu jobs: velloccmd RSS %6.1f MB, %3zu descriptors; below it at most %2zu processes "
                      "and %6.0f MB RSS since the last line\n",
                      sample.jobs, sample.ownRssKb / 1024.0, sample.ownDescriptors, windowPeak.browserProcesses,
                      windowPeak.browserRssKb / 1024.0);
          std::fflush(stdout);
          windowPeak = SoakSample{};
          while (nextReport <= sample.jobs) nextReport += 100;
        }
      },
      std::chrono::milliseconds(250));
  unsetenv("TMPDIR");

  // The first sample at or past a job count (the last one for the end).
  auto at = [&](size_t count) {
    for (const SoakSample& sample : samples)
      if (sample.jobs >= count) return sample;
    return samples.empty() ? SoakSample{} : samples.back();
  };
  const SoakSample early = at(100), late = at(static_cast<size_t>(jobs));
  auto change = [](double before, double after) { return before > 0 ? 100.0 * (after - before) / before : 0.0; };
  std::printf("   %d images of %d in %.0f s (%.2f pages/s), %.2f CPU s/page, exit code %d\n",
              static_cast<int>(CountImages(output)), jobs, run.wallSeconds, jobs / run.wallSeconds,
              run.cpuSeconds / jobs, run.exitCode);
  std::printf("   velloccmd RSS: %.1f MB after job %zu, %.1f MB after job %zu (%+.1f%%)\n", early.ownRssKb / 1024.0,
              early.jobs, late.ownRssKb / 1024.0, late.jobs, change(early.ownRssKb, late.ownRssKb));
  std::printf("   velloccmd descriptors: %zu after job %zu, %zu after job %zu (%+.1f%%)\n", early.ownDescriptors,
              early.jobs, late.ownDescriptors, late.jobs, change(early.ownDescriptors, late.ownDescriptors));
  // The last sample may come while velloccmd closes its browsers: less is no fault, only growth is.
  std::printf("   (target: velloccmd's RSS and descriptors grow by at most 10%%: %s)\n",
              change(early.ownRssKb, late.ownRssKb) <= 10 && change(early.ownDescriptors, late.ownDescriptors) <= 10
                  ? "met"
                  : "MISSED");

  size_t hidden = 0;
  for (const std::string& name : Entries(output))
    if (!name.empty() && name[0] == '.') hidden++;
  size_t newShm = 0;
  for (const std::string& name : Entries("/dev/shm"))
    if (!shmBefore.count(name)) newShm++;
  std::printf("   left behind: %d processes, %zu temporary images, %zu files in TMPDIR, %zu new in /dev/shm\n",
              run.leftProcesses, hidden, Entries(temporary).size(), newShm);
}

}  // namespace

int main(int argc, char** argv) {
  bool soak = true, throughput = true;
  int jobs = 1000;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--no-soak") == 0) soak = false;
    if (std::strcmp(argv[i], "--soak-only") == 0) throughput = false;
    if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) jobs = std::max(100, std::atoi(argv[++i]));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TemporaryDirectory directory;
  TestServer docs(kPythonDocs), generated;
  const std::vector<std::string> pages = Pages(docs, generated, 40);
  if (throughput) Throughput(pages, directory.path);
  if (soak) Soak(std::vector<std::string>(pages.begin(), pages.begin() + 20), directory.path, jobs);
  return 0;
}
