// Shards of a batch: which share of a batch this run captures, when a scheduler (a Slurm or AWS
// Batch job array, a Kubernetes Indexed Job) starts the same command on many machines. Job k of
// the batch (k counts the batch's jobs in file order; blank lines are no jobs) belongs to shard
// k mod N. Pure functions: the environment is read through the lookup the caller passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velloc::cmd {

struct Shard {
  uint32_t index = 0;  // 0-based
  uint32_t count = 1;
  // Where the index came from: "/shard", an environment variable's name, or "" for the whole batch.
  std::string source;
};

// A shard, or the text of the error that stops the run.
struct ShardChoice {
  std::optional<Shard> shard;
  std::string error;
};

// An environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (getenv).
EnvironmentLookup ProcessEnvironment();

// The value of "/shard" ("I/N").
ShardChoice ParseShardSwitch(std::string_view text);

// The shard of this run: "/shard" when given (`switchValue`), else the scheduler's index from
// SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX (first set wins) with the
// count from VELLOC_SHARDS, or, for Slurm alone, SLURM_ARRAY_TASK_COUNT. Neither: the whole batch
// (shard 0 of 1). The index is used as it is, never relative to the array's lowest index.
ShardChoice ChooseShard(const std::optional<std::string>& switchValue, const EnvironmentLookup& environment);

// Whether job `jobIndex` of the batch is the shard's.
bool InShard(size_t jobIndex, const Shard& shard);

// The shard code of file names: "%s" becomes the shard index.
std::u16string ExpandShardCode(std::u16string_view text, const Shard& shard);

// "shard 2/4 (from SLURM_ARRAY_TASK_ID)", as logged; "" for the whole batch.
std::string ShardDescription(const Shard& shard);

}  // namespace velloc::cmd
