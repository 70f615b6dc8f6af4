// Batch files: read whole within a size bound, checked for text, split into one job per line.
#include "batch_file.h"

#include <sys/stat.h>

#include <fstream>

namespace velloc {
namespace {

// Well-formed UTF-8 (ASCII included): what a list of URLs is written in.
bool IsUtf8Text(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

BatchFile Refused(BatchFileError error, std::string text) {
  BatchFile batch;
  batch.error = error;
  batch.errorText = std::move(text);
  return batch;
}

}  // namespace

BatchFile ReadBatchFile(const std::string& path) {
  struct stat status = {};
  const bool found = stat(path.c_str(), &status) == 0;
  // A directory, a device or a pipe is no list of URLs (and some never end).
  if (found && !S_ISREG(status.st_mode)) {
    return Refused(BatchFileError::NotRegular, "Error: Batch file is not a regular file [" + path + "]\n");
  }
  std::ifstream in;
  if (found) in.open(path, std::ios::binary);
  if (!found || !in.is_open()) {
    return Refused(BatchFileError::CannotOpen, "Error: Cannot open batch file [" + path + "]\n");
  }
  if (status.st_size > kLargestBatchFile) {
    return Refused(BatchFileError::TooLarge, "Error: Batch file is too large [" + path + "] [" +
                                                 std::to_string(status.st_size) + " bytes, at most " +
                                                 std::to_string(kLargestBatchFile) + "]\n");
  }
  std::string data(static_cast<size_t>(status.st_size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  if (!IsUtf8Text(data)) return Refused(BatchFileError::NotText, "Error: Batch file is not text [" + path + "]\n");
  BatchFile batch;
  batch.lines = SplitBatchLines(data);
  return batch;
}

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

}  // namespace velloc
