// A debug log started on a file of its own for one test, read back as lines, and stopped again so
// that the next test starts from a quiet log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn-core.h"
#include "tarn-str.h"

// One unit per UTF-8 byte plus a terminator is always enough, since no UTF-8 sequence yields more
// UTF-16 units than it has bytes; the string is then cut to the converted length.
inline std::u16string DiagWide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text.c_str(), (int)wide.size());
  wide.resize((size_t)Str_LengthW(wide.c_str()));
  return wide;
}

inline std::string DiagReadFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  std::stringstream content;
  content << input.rdbuf();
  return content.str();
}

inline std::vector<std::string> DiagSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class DiagLogTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory; the log file inside it is not created until the test starts
  // logging.
  void SetUp() override {
    char pattern[] = "/tmp/diag-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/debug.log";
  }
  void TearDown() override {
    // Stops the log and clears its flags so nothing carries over into the next test, then removes
    // the directory with everything the test wrote.
    Debug_Uninit();
    Debug_SetFlags(0);
    std::string command = "rm -rf '" + directory_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << directory_;
  }
  void StartLog(uint32_t flags, const std::string& path = "") {
    std::u16string wide = DiagWide(path.empty() ? path_ : path);
    // NOSTDOUT is always added, so the text goes only to the file and the test output stays clear
    // of it.
    ASSERT_EQ(Debug_Init(wide.c_str(), flags | DEBUG_FLAG_NOSTDOUT), 1);
  }
  std::string Log() const { return DiagReadFile(path_); }
  std::vector<std::string> LogLines() const { return DiagSplitLines(Log()); }

  std::string directory_;
  std::string path_;
};
