// The progress of a batch on standard error: a live status line on a terminal, a line every few
// seconds otherwise, a summary at the end, and the "/failed" file of the jobs that did not capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "thread.h"

namespace velloc::cmd {

// Counts at one moment of a batch.
struct ProgressCounts {
  size_t total = 0;
  size_t captured = 0;  // ended with their page captured (or an existing image skipped)
  size_t failed = 0;    // ended without
  double seconds = 0;   // since the batch started
};

// "Jobs: 21 done, 2 failed of 50; 3.1 pages/s; 8 s left" (the time left once a job has ended),
// after "Shard 1/3: " when `shard` names the run's shard.
std::string ProgressLine(const ProgressCounts& counts, const std::string& shard = "");
// "Jobs: 47 done, 3 failed of 50 in 12.3 s; 4.1 pages/s", with ", 5 not run" after a stop.
std::string SummaryLine(const ProgressCounts& counts, const std::string& shard = "");

// The value of "/failed" on the program's command line, "" without one.
std::u16string FailedFileSwitch();

// Writes the "/failed" file: one job text a line (an empty file when none failed). An error line on
// standard error when it cannot be written.
void WriteFailedList(const std::u16string& file, const std::vector<std::string>& lines);

// Records a job's outcome for the job wrapper on this thread (1 captured, 0 not).
void NoteJobOutcome(int32_t code);

// One batch of this process. Jobs end on pool threads; Tick and Finish run on the main thread.
class BatchProgress {
 public:
  // `lines` are the job texts the pool is given; `failedFile` is "" when no list is wanted; `shard`
  // names the run's shard in its lines ("" for a whole batch).
  BatchProgress(const std::vector<std::string>& lines, std::u16string failedFile, std::string shard = "");
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // The job function to queue instead of `job`: it runs `job` and counts its outcome.
  ThreadPoolJobFunction Track(ThreadPoolJobFunction job);
  // Redraws the live line, or prints a line when the interval has passed.
  void Tick();
  // The summary line and the failed file; jobs that end later are no longer counted.
  void Finish();
};

}  // namespace velloc::cmd
