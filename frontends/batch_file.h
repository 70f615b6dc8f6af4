// Batch files, read the same way by both front ends: a regular file of UTF-8 text no larger than
// kLargestBatchFile, read whole, one job per line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace velloc {

// A batch file is read whole; anything larger is no list of URLs.
inline constexpr int64_t kLargestBatchFile = 256LL << 20;

enum class BatchFileError { None, NotRegular, CannotOpen, TooLarge, NotText };

struct BatchFile {
  std::vector<std::string> lines;  // the jobs (SplitBatchLines); none when the file was refused
  BatchFileError error = BatchFileError::None;
  std::string errorText;  // why it was refused, as a log line ("Error: ...\n"); "" when read
};

BatchFile ReadBatchFile(const std::string& path);

// The jobs of a batch file: one per line that is not empty, each cut at its first CR or LF; the
// last line needs no line end.
std::vector<std::string> SplitBatchLines(const std::string& data);

}  // namespace velloc
