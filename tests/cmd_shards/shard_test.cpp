// Which share of a batch a run takes: "/shard", the schedulers' variables, and the errors that
// must stop a run before any job (above all a resubmitted Slurm task that would otherwise run the
// whole batch).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "velloccmd_shard.h"

namespace {

using velloc::cmd::ChooseShard;
using velloc::cmd::EnvironmentLookup;
using velloc::cmd::ExpandShardCode;
using velloc::cmd::InShard;
using velloc::cmd::Shard;

// One row of the ChooseShard table: the /shard switch text if one is given, the variables the
// lookup can see, and either the expected index and count or, when error is non-null, a piece of
// the expected error text.
struct Case {
  const char* name;
  std::optional<std::string> shardSwitch;
  std::map<std::string, std::string> environment;
  // Expected: the shard, or a piece of the error text.
  int index;
  int count;
  const char* error;
};

// The lambda holds its own copy of the map, so the lookup stays valid after the caller's map is
// gone; a name that is not in the map reads as unset.
EnvironmentLookup Lookup(const std::map<std::string, std::string>& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// The rows fix the order of precedence: the switch wins over every variable, a Slurm task ID over
// a Kubernetes completion index, and VELLOC_SHARDS over SLURM_ARRAY_TASK_COUNT, which is used only
// alongside a Slurm ID. A Kubernetes index without a count, a count without an index, and a Slurm
// index not below its count are errors, and a Slurm index is taken as it stands, not relative to
// SLURM_ARRAY_TASK_MIN.
const Case kCases[] = {
    {"nothing: whole batch", std::nullopt, {}, 0, 1, nullptr},
    {"switch", "2/5", {}, 2, 5, nullptr},
    {"switch wins over environment", "1/3", {{"SLURM_ARRAY_TASK_ID", "7"}, {"VELLOC_SHARDS", "9"}}, 1, 3, nullptr},
    {"switch one of one", "0/1", {}, 0, 1, nullptr},
    {"switch index not below count", "3/3", {}, 0, 0, "not below the shard count 3"},
    {"switch count zero", "0/0", {}, 0, 0, "at least 1"},
    {"switch negative", "-1/4", {}, 0, 0, "two whole numbers"},
    {"switch no slash", "3", {}, 0, 0, "INDEX/COUNT"},
    {"switch not numbers", "a/b", {}, 0, 0, "two whole numbers"},
    {"switch blank count", "1/", {}, 0, 0, "two whole numbers"},
    {"switch huge", "1/99999999999999999999", {}, 0, 0, "two whole numbers"},
    {"slurm with VELLOC_SHARDS", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "3"}, {"VELLOC_SHARDS", "4"}}, 3, 4, nullptr},
    {"slurm count stands in", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 1, 4,
     nullptr},
    {"VELLOC_SHARDS wins over slurm count", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "1"}, {"VELLOC_SHARDS", "4"}}, 2, 4, nullptr},
    // A resubmitted task (sbatch --array=2): count 1, lowest index 2. Never index 0 of 1 (the whole
    // batch): an error that names VELLOC_SHARDS.
    {"slurm retry without VELLOC_SHARDS", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "1"}, {"SLURM_ARRAY_TASK_MIN", "2"}}, 0, 0,
     "set VELLOC_SHARDS"},
    {"slurm index not relative to min", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "4"}, {"VELLOC_SHARDS", "8"}}, 5, 8, nullptr},
    {"kubernetes", std::nullopt, {{"JOB_COMPLETION_INDEX", "0"}, {"VELLOC_SHARDS", "2"}}, 0, 2, nullptr},
    {"kubernetes count missing", std::nullopt, {{"JOB_COMPLETION_INDEX", "1"}}, 0, 0, "count is missing"},
    {"kubernetes ignores slurm count", std::nullopt,
     {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0, "count is missing"},
    {"aws", std::nullopt, {{"AWS_BATCH_JOB_ARRAY_INDEX", "9"}, {"VELLOC_SHARDS", "10"}}, 9, 10, nullptr},
    {"aws index not below count", std::nullopt, {{"AWS_BATCH_JOB_ARRAY_INDEX", "10"}, {"VELLOC_SHARDS", "10"}}, 0,
     0, "not below"},
    {"slurm before kubernetes", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "0"}, {"VELLOC_SHARDS", "3"}}, 1, 3, nullptr},
    {"index not a number", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "x1"}, {"VELLOC_SHARDS", "3"}}, 0, 0,
     "not a whole number"},
    {"negative index", std::nullopt, {{"JOB_COMPLETION_INDEX", "-1"}, {"VELLOC_SHARDS", "3"}}, 0, 0,
     "not a whole number"},
    {"count not a number", std::nullopt, {{"JOB_COMPLETION_INDEX", "1"}, {"VELLOC_SHARDS", "three"}}, 0, 0,
     "not a whole number"},
    {"count zero", std::nullopt, {{"JOB_COMPLETION_INDEX", "0"}, {"VELLOC_SHARDS", "0"}}, 0, 0, "at least 1"},
    {"count without index", std::nullopt, {{"VELLOC_SHARDS", "4"}}, 0, 0, "no shard index"},
    {"empty variables are not set", std::nullopt, {{"SLURM_ARRAY_TASK_ID", ""}, {"VELLOC_SHARDS", ""}}, 0, 1,
     nullptr},
};

TEST(Shards, IndexAndCountFromSwitchAndEnvironment) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto choice = ChooseShard(c.shardSwitch, Lookup(c.environment));
    if (c.error != nullptr) {
      EXPECT_FALSE(choice.shard.has_value());
      EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
      // Every error text must start with "Error: "; rfind from position 0 checks only the start of
      // the text.
      EXPECT_EQ(choice.error.rfind("Error: ", 0), 0u) << choice.error;
    } else {
      ASSERT_TRUE(choice.shard.has_value()) << choice.error;
      // Index and count come back unsigned, so the table's ints are cast before comparing.
      EXPECT_EQ(choice.shard->index, static_cast<uint32_t>(c.index));
      EXPECT_EQ(choice.shard->count, static_cast<uint32_t>(c.count));
    }
  }
}

// Every job in exactly one shard, whatever the count, also more shards than jobs.
TEST(Shards, EveryJobInExactlyOneShard) {
  // Counts below, equal to and above the 12 jobs.
  for (uint32_t count : {1u, 3u, 5u, 12u, 40u}) {
    SCOPED_TRACE(count);
    const size_t jobs = 12;
    std::vector<int> owners(jobs, 0);
    for (uint32_t index = 0; index < count; ++index) {
      size_t mine = 0;
      for (size_t job = 0; job < jobs; ++job) {
        // The check below asks that a job belong to the shard whose index equals the job number
        // modulo the count: with count 5, shard 2 takes jobs 2 and 7 of jobs 0 to 11.
        if (InShard(job, Shard{index, count, "/shard"})) {
          ++owners[job];
          ++mine;
          EXPECT_EQ(job % count, index);
        }
      }
      // With count 40, shards 12 to 39 receive nothing because every job number is below 12.
      if (index >= jobs) {
        EXPECT_EQ(mine, 0u);  // more shards than jobs: the extra ones run nothing
      }
    }
    // Each job counted exactly once shows that the shards neither overlap nor leave a gap.
    for (int owner : owners) EXPECT_EQ(owner, 1);
  }
}

TEST(Shards, ShardCodeInFileNames) {
  const Shard shard{7, 12, "/shard"};
  // %s becomes the shard index, 7 here; the count does not appear in the name.
  EXPECT_EQ(ExpandShardCode(u"out/part-%s.csv", shard), u"out/part-7.csv");
  EXPECT_EQ(ExpandShardCode(u"%s/%h-%s", shard), u"7/%h-7");  // the image mask's own codes stay
  // A % that is not followed by s is copied as it is, even at the end of the text.
  EXPECT_EQ(ExpandShardCode(u"50%", shard), u"50%");
  EXPECT_EQ(ExpandShardCode(u"plain.csv", Shard{}), u"plain.csv");
  // A default Shard still expands %s, to index 0.
  EXPECT_EQ(ExpandShardCode(u"r-%s.csv", Shard{}), u"r-0.csv");
}

}  // namespace
