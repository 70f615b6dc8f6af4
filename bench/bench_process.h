// What the benchmarks measure about processes: wall time helpers, this process's CPU time and
// memory, and the CPU time and memory of the browser pool's process groups.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../platform/browser_pool.h"

namespace velloc::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velloc::BrowserPool;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Profiles of the benchmark's browsers live in a temporary directory, gone at the end.
struct TemporaryDirectory {
  TemporaryDirectory() {
    char pattern[] = "/tmp/velloc-cbench-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// ---- Processes: CPU time and memory -------------------------------------------------------------

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN (the children waited for).
inline double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double OwnCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

// The fields of /proc/<pid>/stat after the command name: state(0) ppid(1) pgrp(2) ... utime(11) stime(12)
// cutime(13) cstime(14).
inline bool ReadStatFields(const std::filesystem::path& process, std::vector<std::string>& fields) {
  std::ifstream stat(process / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return false;
  std::istringstream in(line.substr(close + 2));
  fields.clear();
  std::string value;
  while (in >> value && fields.size() < 15) fields.push_back(value);
  return fields.size() == 15;
}

// Calls visit with the /proc directory of every live process of the process group.
inline void ForEachProcessInGroup(pid_t group, const std::function<void(const std::filesystem::path&)>& visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::vector<std::string> fields;
    if (ReadStatFields(entry.path(), fields) && std::stol(fields[2]) == group) visit(entry.path());
  }
}

inline double GroupCpuSeconds(pid_t group) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  ForEachProcessInGroup(group, [&](const std::filesystem::path& process) {
    std::vector<std::string> fields;
    // Children the group has reaped (closed pages' renderers) count too.
    if (ReadStatFields(process, fields))
      total += (std::stod(fields[11]) + std::stod(fields[12]) + std::stod(fields[13]) + std::stod(fields[14])) / ticks;
  });
  return total;
}

// A "Name:   123 kB" line of a /proc status-like file, in kB (0 when absent).
inline long ReadKilobytes(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return 0;
}

struct GroupMemory {
  long rssKb = 0;
  long pssKb = 0;  // shared pages split between the processes that map them
};

inline GroupMemory SampleGroupMemory(pid_t group) {
  GroupMemory memory;
  ForEachProcessInGroup(group, [&](const std::filesystem::path& process) {
    memory.rssKb += ReadKilobytes(process / "status", "VmRSS");
    memory.pssKb += ReadKilobytes(process / "smaps_rollup", "Pss");
  });
  return memory;
}

inline std::vector<pid_t> BrowserGroups() {
  std::vector<pid_t> groups;
  for (const auto& browser : BrowserPool::Instance().Browsers()) groups.push_back(browser->Pid());
  return groups;
}

// Samples the summed memory of the pool's browsers every 50 ms until stopped, keeping the peaks.
class BrowserMemorySampler {
 public:
  BrowserMemorySampler() : thread_([this] { Run(); }) {}
  ~BrowserMemorySampler() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  GroupMemory Peak() const { return peak_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_) {
      GroupMemory now;
      for (pid_t group : BrowserGroups()) {
        GroupMemory one = SampleGroupMemory(group);
        now.rssKb += one.rssKb;
        now.pssKb += one.pssKb;
      }
      peak_.rssKb = std::max(peak_.rssKb, now.rssKb);
      peak_.pssKb = std::max(peak_.pssKb, now.pssKb);
      wake_.wait_for(hold, 50ms, [this] { return stop_; });
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  GroupMemory peak_;
  std::thread thread_;
};

inline long OwnKilobytes(const char* name) { return ReadKilobytes("/proc/self/status", name); }

// The console program built beside the benchmarks' directory.
inline std::string VelloccmdPath() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "velloccmd").string();
}

}  // namespace velloc::bench
