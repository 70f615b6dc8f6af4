// Whole capture jobs whose pages raise script errors and message boxes: the library started once
// with its log in a file the tests read, a scratch folder made the current directory (where the
// rule file "vellocauto.xml" is found first), and a display of its own (Xvfb) for the tests that
// answer a box as a person would, with xdotool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../integration_engine/engine_job_harness.h"

extern char** environ;

namespace automation_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// The library for the whole program, logging into a file; the log is kept only when a test failed.
class AutomationEnvironment : public ::testing::Environment {
 public:
  static std::string& LogPath() {
    static std::string path = "/tmp/velloc-automation-" + std::to_string(getpid()) + ".log";
    return path;
  }
  void SetUp() override {
    unsetenv("DISPLAY");  // a test that wants a display starts its own
    ASSERT_EQ(Velloc_DllInit(engine_test::Wide(LogPath()).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT), 1);
  }
  void TearDown() override {
    Velloc_DllUninit();
    if (::testing::UnitTest::GetInstance()->Passed()) {
      unlink(LogPath().c_str());
    } else {
      fprintf(stderr, "engine log: %s\n", LogPath().c_str());
    }
  }
};

// The log written from now on.
class LogWindow {
 public:
  LogWindow() : start_(ReadFile(AutomationEnvironment::LogPath()).size()) {}
  std::string Text() const {
    const std::string all = ReadFile(AutomationEnvironment::LogPath());
    return all.size() > start_ ? all.substr(start_) : "";
  }

 private:
  size_t start_;
};

// A scratch folder as the current directory, with the rule file in it.
class RuleFolder {
 public:
  explicit RuleFolder(const std::string& rules) {
    char pattern[] = "/tmp/velloc-automation-XXXXXX";
    path_ = mkdtemp(pattern);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    std::ofstream(RulePath(), std::ios::binary) << rules;
  }
  ~RuleFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  std::string RulePath() const { return path_ + "/vellocauto.xml"; }
  std::string Rules() const { return ReadFile(RulePath()); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

// A virtual display of our own, chosen free by the server itself; DISPLAY names it while it lives.
// It never resets when its last client goes, so a program started right after another finds it.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) {
      name_ = ":" + number;
      setenv("DISPLAY", name_.c_str(), 1);
    }
  }
  ~VirtualDisplay() {
    unsetenv("DISPLAY");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return !name_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs a shell command (on the current DISPLAY); its standard output, trimmed.
inline std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace automation_test
