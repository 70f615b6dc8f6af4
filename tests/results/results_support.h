// Helpers of the result record tests: a debug log of the test's own, read back as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarn-core.h"
#include "tarn-str.h"

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  std::stringstream content;
  content << input.rdbuf();
  return content.str();
}

inline std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(Str_LengthW(wide.c_str())));
  return wide;
}

// A scratch directory and a debug log in it, both gone after the test.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velloc-results-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    logPath_ = directory_ + "/debug.log";
    ASSERT_EQ(Debug_Init(Wide(logPath_).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT), 1);
  }
  void TearDown() override {
    Debug_Uninit();
    Debug_SetFlags(0);
    const std::string command = "rm -rf '" + directory_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << directory_;
  }
  std::string Log() const { return ReadWholeFile(logPath_); }

  std::string directory_;
  std::string logPath_;
};
