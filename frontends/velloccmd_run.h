// What the jobs of one run of the console program share: the configuration's settings, the
// verbose flag, the stop signal and the exit code.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "tarn-core.h"
#include "velloccmd_shard.h"

namespace velloc::cmd {

// The configuration's names and values are cut to this many characters (terminator included).
inline constexpr int kJobTextSize = 2083;

struct RunState {
  // The children of the configuration's "Velloc" element, in order, as (name, value). Read once at
  // start and only read afterwards, so every job thread may walk it.
  std::vector<std::pair<std::u16string, std::u16string>> configuration;
  int32_t verbose = 0;
  SIGNAL stop = nullptr;
  // Set by the interrupt handler (Ctrl+C, SIGTERM); the run then stops as after a time-out.
  std::atomic<int> interrupted{0};
  // 1 or 0, written by every job as it ends.
  std::atomic<int32_t> exitCode{0};
  // This run's share of the batch; set before any job starts, read-only afterwards.
  Shard shard;
};

RunState& Run();
// 1 once the stop signal is set or the run was interrupted.
bool StopRequested();
void StoreExitCode(int32_t code);
// The job text widened, whole: a URL too long for a job is the engine's to refuse, with a record.
std::u16string WidenJobText(const char* text);
// UTF-8 text widened and cut at kJobTextSize - 1 characters.
std::u16string WidenCut(const char* text);


}  // namespace velloc::cmd
