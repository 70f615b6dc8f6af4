// Batch files: one job per line.
#include "velloccmd.h"

namespace velloc::cmd {

std::vector<std::string> SplitBatchLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    // A Windows line end, or a stray carriage return, ends the line's text.
    const size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.resize(cut);
    // A zero byte ends the text of the file as it would a C string.
    const size_t zero = line.find('\0');
    if (zero != std::string::npos) line.resize(zero);
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace velloc::cmd
