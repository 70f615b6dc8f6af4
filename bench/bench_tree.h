// The process tree of a command run by a benchmark: its CPU time, wall time and peak PSS, with a
// hook that sees each sample while it runs. The benchmark must be the subreaper of its children
// (prctl PR_SET_CHILD_SUBREAPER), so the orphans the command leaves are counted and reaped here.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace velloc::bench {

struct ProcessEntry {
  pid_t pid = 0, parent = 0;
};

// Every process of the machine with its parent, as /proc shows them now.
inline std::vector<ProcessEntry> AllProcesses() {
  std::vector<ProcessEntry> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::vector<std::string> fields;
    if (ReadStatFields(entry.path(), fields)) all.push_back({std::stoi(name), std::stoi(fields[1])});
  }
  return all;
}

// The processes below `root`.
inline std::vector<pid_t> DescendantsOf(pid_t root, const std::vector<ProcessEntry>& all) {
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); i++)
    for (const ProcessEntry& process : all)
      if (process.parent == tree[i]) tree.push_back(process.pid);
  tree.erase(tree.begin());
  return tree;
}

// Every process below this one (orphans included: this process is their subreaper).
inline std::vector<pid_t> Descendants() { return DescendantsOf(getpid(), AllProcesses()); }

struct TreeRun {
  int exitCode = -1;
  double cpuSeconds = 0, wallSeconds = 0, peakPssMb = 0;
  double mainCpuSeconds = 0;  // the command's own process, without its children
  int leftProcesses = 0;      // still running 10 s after the command ended (then killed)
};

// Runs the command to its end. `sample`, when given, is called on the sampling thread every
// `period` with the command's process id, while it runs.
inline TreeRun RunTree(const std::vector<std::string>& command, const std::function<void(pid_t)>& sample = nullptr,
                       std::chrono::milliseconds period = std::chrono::milliseconds(50)) {
  using namespace std::chrono_literals;
  TreeRun run;
  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // The benchmark prints its own lines; the command's go nowhere (its log file keeps them).
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::atomic<bool> done{false};
  std::atomic<long> peakKb{0};
  std::atomic<double> mainCpu{0};
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::thread sampler([&] {
    while (!done) {
      std::vector<std::string> fields;
      if (ReadStatFields("/proc/" + std::to_string(child), fields) && fields[0] != "Z") {
        mainCpu = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        if (sample) sample(child);
      }
      long kb = 0;
      for (pid_t pid : Descendants()) kb += ReadKilobytes("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
      if (kb > peakKb) peakKb = kb;
      std::this_thread::sleep_for(period);
    }
  });
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Whatever the command left behind is reaped here, so its CPU time is counted too.
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    const pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped < 0) break;
    if (reaped == 0) std::this_thread::sleep_for(20ms);
  }
  const std::vector<pid_t> left = Descendants();
  run.leftProcesses = static_cast<int>(left.size());
  for (pid_t pid : left) kill(pid, SIGKILL);
  while (waitpid(-1, &status, 0) > 0) {
  }
  done = true;
  sampler.join();
  run.wallSeconds = MillisecondsSince(start) / 1000;
  run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  run.peakPssMb = peakKb / 1024.0;
  run.mainCpuSeconds = mainCpu;
  return run;
}

}  // namespace velloc::bench
