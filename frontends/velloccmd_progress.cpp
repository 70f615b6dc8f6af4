// Batch progress: counts kept under one lock, written to standard error so the log's own lines
// (on standard output) keep their texts.
#include "velloccmd_progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "tarn-core.h"
#include "tarn-str.h"

namespace velloc::cmd {
namespace {

// Without a terminal a line every this many seconds; on one, the live line at most this often.
constexpr double kPlainIntervalSeconds = 5.0;
constexpr double kLiveIntervalSeconds = 0.25;

// The outcome of the job now running on this thread: TrackedJob sets it to -1 before each job, and
// only a 1 stored through NoteJobOutcome counts as captured, so a job that ends without storing a
// code is counted as failed.
thread_local int32_t t_jobOutcome = -1;

// Texts longer than the 63 characters of the buffer are cut by snprintf, never overrun.
std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// "8 s", "12:05", "1:02:03".
std::string Duration(double seconds) {
  // Rounded to the nearest second, so 59.6 s becomes "1:00" rather than "59 s".
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  } else {
    // For 3725 s: 3725 / 3600 = 1 hour, 3725 / 60 % 60 = 2 minutes, 3725 % 60 = 5 seconds, so
    // "1:02:05".
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

std::string Counts(const ProgressCounts& counts, const std::string& shard) {
  return (shard.empty() ? std::string() : shard + ": ") + "Jobs: " + std::to_string(counts.captured) + " done, " + std::to_string(counts.failed) + " failed of " +
         std::to_string(counts.total);
}

double Rate(const ProgressCounts& counts) {
  const size_t ended = counts.captured + counts.failed;
  // Jobs ended per second, and 0 while no time has passed, so the division never runs on zero.
  return counts.seconds > 0 ? static_cast<double>(ended) / counts.seconds : 0;
}

// The batch being tracked; one at a time per process (a run has at most one batch).
struct Tracker {
  std::mutex lock;
  ThreadPoolJobFunction job = nullptr;
  bool open = false;
  bool terminal = false;
  std::chrono::steady_clock::time_point start;
  double lastPrint = 0;
  bool liveShown = false;
  ProgressCounts counts;
  // Keyed by the address of each job text, not its contents: Finish finds a failed job by
  // comparing these with the data() of the same strings in `lines`.
  std::set<const void*> failed;  // job texts, to write them in batch order
  const std::vector<std::string>* lines = nullptr;
  std::u16string failedFile;
  std::string shard;  // "Shard 1/3", or ""

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

Tracker& Tracked() {
  static Tracker tracker;
  return tracker;
}

void TrackedJob(void* text) {
  Tracker& tracker = Tracked();
  ThreadPoolJobFunction job;
  {
    std::lock_guard<std::mutex> hold(tracker.lock);
    // The job function is read under the lock, but the job itself runs without it, so pool threads
    // capture in parallel.
    job = tracker.job;
  }
  t_jobOutcome = -1;
  if (job != nullptr) job(text);
  std::lock_guard<std::mutex> hold(tracker.lock);
  // Once Finish has closed the batch, a job that ends late changes no count and no failed list.
  if (!tracker.open) return;
  if (t_jobOutcome == 1) {
    ++tracker.counts.captured;
  } else {
    ++tracker.counts.failed;
    tracker.failed.insert(text);
  }
}

}  // namespace

std::string ProgressLine(const ProgressCounts& counts, const std::string& shard) {
  std::string line = Counts(counts, shard) + Format("; %.1f pages/s", Rate(counts));
  const size_t ended = counts.captured + counts.failed;
  // The time left is shown only after at least one job has ended and before all have: 23 ended of
  // 50 at 3.1 pages/s gives 27 / 3.1 = 8.7, so "9 s left".
  if (ended > 0 && ended < counts.total && Rate(counts) > 0) {
    line += "; " + Duration(static_cast<double>(counts.total - ended) / Rate(counts)) + " left";
  }
  return line;
}

std::string SummaryLine(const ProgressCounts& counts, const std::string& shard) {
  std::string line = Counts(counts, shard) + Format(" in %.1f s; %.1f pages/s", counts.seconds, Rate(counts));
  const size_t ended = counts.captured + counts.failed;
  if (ended < counts.total) line += "; " + std::to_string(counts.total - ended) + " not run";
  return line;
}

std::u16string FailedFileSwitch() {
  const char16_t* commandLine = u"";
  Module_GetCommandLine(&commandLine);
  char16_t path[4096] = u"";
  // "" when the process has no command line or no "/failed" value.
  if (commandLine[0] == 0 || !Args_GetValue(commandLine, u"failed", path, 4096)) return u"";
  return path;
}

void WriteFailedList(const std::u16string& file, const std::vector<std::string>& lines) {
  // Three UTF-8 bytes per UTF-16 unit is enough, since a surrogate pair takes two units and four
  // bytes; the string is then cut at the terminator.
  std::string path(file.size() * 3 + 1, '\0');
  Str_WideToUtf8(path.data(), file.c_str(), static_cast<int>(path.size()));
  path.resize(std::char_traits<char>::length(path.c_str()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  out.close();
  if (!out) std::fprintf(stderr, "Error: Cannot write the failed jobs to [%s]\n", path.c_str());
}

void NoteJobOutcome(int32_t code) {
  t_jobOutcome = code;
}

// Every field is reset so that a later batch in the same process starts from zero; `lines` is kept
// by address and must outlive Finish.
BatchProgress::BatchProgress(const std::vector<std::string>& lines, std::u16string failedFile, std::string shard) {
  Tracker& tracker = Tracked();
  std::lock_guard<std::mutex> hold(tracker.lock);
  tracker.open = true;
  tracker.terminal = isatty(STDERR_FILENO) == 1;
  tracker.start = std::chrono::steady_clock::now();
  tracker.lastPrint = 0;
  tracker.liveShown = false;
  tracker.counts = ProgressCounts{};
  tracker.counts.total = lines.size();
  tracker.shard = std::move(shard);
  tracker.failed.clear();
  tracker.lines = &lines;
  tracker.failedFile = std::move(failedFile);
}

BatchProgress::~BatchProgress() {
  Finish();
}

ThreadPoolJobFunction BatchProgress::Track(ThreadPoolJobFunction job) {
  Tracker& tracker = Tracked();
  std::lock_guard<std::mutex> hold(tracker.lock);
  // TrackedJob reads this at each job's start, so Track must run before jobs are queued; without
  // it, each job runs nothing and counts as failed.
  tracker.job = job;
  return &TrackedJob;
}

void BatchProgress::Tick() {
  Tracker& tracker = Tracked();
  std::lock_guard<std::mutex> hold(tracker.lock);
  if (!tracker.open) return;
  const double now = tracker.Elapsed();
  const double interval = tracker.terminal ? kLiveIntervalSeconds : kPlainIntervalSeconds;
  // lastPrint starts at 0, so the first line appears only once a whole interval has passed.
  if (now - tracker.lastPrint < interval) return;
  tracker.lastPrint = now;
  ProgressCounts counts = tracker.counts;
  counts.seconds = now;
  if (tracker.terminal) {
    // "\r\033[K" returns to the start of the line and erases it, so the live line is redrawn in
    // place with no newline.
    std::fprintf(stderr, "\r\033[K%s", ProgressLine(counts, tracker.shard).c_str());
    tracker.liveShown = true;
  } else {
    std::fprintf(stderr, "%s\n", ProgressLine(counts, tracker.shard).c_str());
  }
  std::fflush(stderr);
}

void BatchProgress::Finish() {
  Tracker& tracker = Tracked();
  std::lock_guard<std::mutex> hold(tracker.lock);
  if (!tracker.open) return;
  tracker.open = false;
  ProgressCounts counts = tracker.counts;
  counts.seconds = tracker.Elapsed();
  // The live line is erased first, so the summary takes its place instead of following it.
  std::fprintf(stderr, "%s%s\n", tracker.liveShown ? "\r\033[K" : "", SummaryLine(counts, tracker.shard).c_str());
  std::fflush(stderr);

  if (!tracker.failedFile.empty()) {
    std::vector<std::string> failed;
    for (const std::string& line : *tracker.lines) {
      // Walking `lines` writes the failed jobs in batch order, not in the order they ended.
      if (tracker.failed.count(line.data())) failed.push_back(line);
    }
    WriteFailedList(tracker.failedFile, failed);
  }
  // With `open` now false, the destructor's call to Finish returns at once.
  tracker.lines = nullptr;
}

}  // namespace velloc::cmd
