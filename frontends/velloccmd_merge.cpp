// "/merge OUT.csv IN.csv...": the CSV files of a batch's runs (its shards, its retries) made into
// one file with one line per job, and the jobs that never captured listed for another retry.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "str-convert.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloccmd.h"
#include "velloccmd_progress.h"
#include "velloccmd_run.h"

namespace velloc::cmd {
namespace {

// Fields of a result line: the URL, the image's name, the error text; then the rest.
constexpr size_t kUrlField = 0;
constexpr size_t kImageField = 1;
constexpr size_t kErrorField = 2;
constexpr size_t kFewestFields = 3;


bool ReadWhole(const std::string& path, std::string& content) {
  // A directory opens, and reads as nothing: no result file.
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  content = bytes.str();
  return true;
}

// Writes the file through a temporary one beside it, so that a reader never sees half of it and an
// input named as the output is read whole before it is replaced.
bool WriteWhole(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".merge-" + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

struct Job {
  std::vector<std::pair<std::string, std::string>> captured;  // (image name, line), in first order
  std::string lastFailure;
  bool failed = false;
};

}  // namespace

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  // The line's end is no part of its last field.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<std::string> fields;
  size_t i = 0;
  auto skipBlanks = [&]() {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  for (;;) {
    skipBlanks();
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;  // a quote never closed: a torn line
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      skipBlanks();
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      const size_t comma = line.find(',', i);
      const size_t end = comma == std::string_view::npos ? line.size() : comma;
      field.assign(line.substr(i, end - i));
      while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
      if (field.find('"') != std::string::npos) return std::nullopt;
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) return fields;
    ++i;  // the comma
  }
}

MergeResult MergeCsv(const std::vector<MergeInput>& inputs) {
  MergeResult result;
  std::vector<std::string> order;  // URLs in the order they first appear
  std::map<std::string, Job> jobs;
  for (const MergeInput& input : inputs) {
    size_t start = 0;
    size_t number = 0;
    while (start < input.content.size()) {
      size_t end = input.content.find('\n', start);
      if (end == std::string::npos) end = input.content.size();
      std::string line = input.content.substr(start, end - start);
      start = end + 1;
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      const auto fields = SplitCsvLine(line);
      if (!fields || fields->size() < kFewestFields) {
        result.error = "Error: Not a result line [" + input.name + ":" + std::to_string(number) + "]";
        return result;
      }
      const std::string& url = (*fields)[kUrlField];
      auto [found, added] = jobs.try_emplace(url);
      if (added) order.push_back(url);
      Job& job = found->second;
      if ((*fields)[kErrorField].empty()) {
        const std::string& image = (*fields)[kImageField];
        bool replaced = false;
        for (auto& [name, kept] : job.captured) {
          if (name == image) {
            kept = line;  // captured again (a run without /skipexist): the later line
            replaced = true;
          }
        }
        if (!replaced) job.captured.emplace_back(image, line);
      } else {
        job.lastFailure = line;
        job.failed = true;
      }
    }
  }
  for (const std::string& url : order) {
    const Job& job = jobs[url];
    if (!job.captured.empty()) {
      for (const auto& entry : job.captured) result.lines.push_back(entry.second);
    } else if (job.failed) {
      result.lines.push_back(job.lastFailure);
      result.failed.push_back(url);
    }
  }
  return result;
}

int RunMerge(const char16_t* commandLine) {
  // The files follow "/merge": the output first, then the inputs, up to the next switch.
  const std::vector<LineToken> tokens = CommandLineTokens(commandLine);
  std::vector<std::string> files;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (!tokens[i].isSwitch || !Str_CompareNoCaseW(tokens[i].text.c_str(), u"merge")) continue;
    for (size_t k = i + 1; k < tokens.size() && !tokens[k].isSwitch; ++k) files.push_back(Utf16ToUtf8(tokens[k].text));
    break;
  }
  if (files.size() < 2) {
    std::fprintf(stderr, "Error: /merge needs the output file and at least one input file: /merge OUT.csv IN.csv...\n");
    return kExitCodeUsageError;
  }
  std::vector<MergeInput> inputs;
  for (size_t i = 1; i < files.size(); ++i) {
    MergeInput input{files[i], ""};
    if (!ReadWhole(files[i], input.content)) {
      std::fprintf(stderr, "Error: Cannot read the CSV file [%s]\n", files[i].c_str());
      return kExitCodeUsageError;
    }
    inputs.push_back(std::move(input));
  }
  const MergeResult merged = MergeCsv(inputs);
  if (!merged.error.empty()) {
    std::fprintf(stderr, "%s\n", merged.error.c_str());
    return kExitCodeUsageError;
  }
  std::string content;
  for (const std::string& line : merged.lines) content += line + "\r\n";
  if (!WriteWhole(files[0], content)) {
    std::fprintf(stderr, "Error: Cannot write the merged CSV file [%s]\n", files[0].c_str());
    return kExitCodeUsageError;
  }
  const std::u16string failedFile = FailedFileSwitch();
  if (!failedFile.empty()) WriteFailedList(failedFile, merged.failed);
  std::fprintf(stderr, "Merged %zu CSV files: %zu jobs, %zu captured, %zu failed\n", inputs.size(),
               merged.lines.size(), merged.lines.size() - merged.failed.size(), merged.failed.size());
  return 1;
}

}  // namespace velloc::cmd
