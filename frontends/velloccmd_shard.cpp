// Shards of a batch: the index and count from "/shard" or from the scheduler's environment, and
// the membership of a job.
#include "velloccmd_shard.h"

#include <cstdlib>

namespace velloc::cmd {
namespace {

// Larger indexes or counts are no real job array: refused before they could overflow.
constexpr uint64_t kLargestNumber = 1000000000;

constexpr const char* kIndexVariables[] = {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX",
                                           "AWS_BATCH_JOB_ARRAY_INDEX"};

ShardChoice Failure(std::string text) {
  ShardChoice choice;
  choice.error = std::move(text);
  return choice;
}

// A whole number written with decimal digits only (no sign, no blanks).
std::optional<uint32_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLargestNumber) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string Quoted(std::string_view text) {
  return "[" + std::string(text) + "]";
}

// Index and count read; checks that they make one shard.
ShardChoice Checked(uint32_t index, uint32_t count, std::string source, const std::string& advice) {
  if (count == 0) return Failure("Error: The shard count must be at least 1 [" + source + "]" + advice);
  if (index >= count) {
    return Failure("Error: Shard index " + std::to_string(index) + " is not below the shard count " +
                   std::to_string(count) + " [" + source + "]" + advice);
  }
  ShardChoice choice;
  choice.shard = Shard{index, count, std::move(source)};
  return choice;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ShardChoice ParseShardSwitch(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return Failure("Error: /shard needs INDEX/COUNT, as 0/4 " + Quoted(text));
  }
  const auto index = ParseNumber(text.substr(0, slash));
  const auto count = ParseNumber(text.substr(slash + 1));
  if (!index || !count) {
    return Failure("Error: /shard needs INDEX/COUNT as two whole numbers, as 0/4 " + Quoted(text));
  }
  return Checked(*index, *count, "/shard", "");
}

ShardChoice ChooseShard(const std::optional<std::string>& switchValue, const EnvironmentLookup& environment) {
  if (switchValue) return ParseShardSwitch(*switchValue);

  // An empty variable counts as not set, as a shell's "export NAME=" leaves it.
  auto read = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  const char* indexName = nullptr;
  std::optional<std::string> indexText;
  for (const char* name : kIndexVariables) {
    indexText = read(name);
    if (indexText) {
      indexName = name;
      break;
    }
  }
  const auto shardsText = read("VELLOC_SHARDS");
  if (indexName == nullptr) {
    if (shardsText) {
      return Failure("Error: VELLOC_SHARDS is set but no shard index is: give /shard INDEX/COUNT or run as a job "
                     "array task [" + *shardsText + "]");
    }
    return ShardChoice{Shard{}, ""};
  }

  const std::string source = indexName;
  const auto index = ParseNumber(*indexText);
  if (!index) return Failure("Error: The shard index is not a whole number [" + source + "=" + *indexText + "]");

  std::string countSource = "VELLOC_SHARDS";
  std::optional<std::string> countText = shardsText;
  const bool slurm = source == "SLURM_ARRAY_TASK_ID";
  if (!countText && slurm) {
    countSource = "SLURM_ARRAY_TASK_COUNT";
    countText = read("SLURM_ARRAY_TASK_COUNT");
  }
  if (!countText) {
    return Failure("Error: The shard count is missing: set VELLOC_SHARDS to the number of shards [" + source + "=" +
                   *indexText + "]");
  }
  const auto count = ParseNumber(*countText);
  if (!count) {
    return Failure("Error: The shard count is not a whole number [" + countSource + "=" + *countText + "]");
  }
  // A resubmitted Slurm task (sbatch --array=2) is told a count of 1: only VELLOC_SHARDS can say
  // how many shards the batch really has.
  const std::string advice =
      countSource == "SLURM_ARRAY_TASK_COUNT" ? "; set VELLOC_SHARDS to the batch's number of shards" : "";
  return Checked(*index, *count, source + "=" + *indexText + ", " + countSource + "=" + *countText, advice);
}

bool InShard(size_t jobIndex, const Shard& shard) {
  return shard.count <= 1 || jobIndex % shard.count == shard.index;
}

std::u16string ExpandShardCode(std::u16string_view text, const Shard& shard) {
  std::u16string out;
  const std::string number = std::to_string(shard.index);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's') {
      out.append(number.begin(), number.end());
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ShardDescription(const Shard& shard) {
  if (shard.source.empty()) return "";
  return "shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + " (from " +
         shard.source + ")";
}

}  // namespace velloc::cmd
