// A child process a test starts: the environment it is given, and the wait for it within a deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velloc::test {

// This process's environment with `added` ("NAME=value") in it: an added variable replaces the one of
// the same name, since a program reads the first of two. Built before a fork, where the child may only exec.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : added) replaced |= mine.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(text);
  }
  variables.insert(variables.end(), added.begin(), added.end());
  return variables;
}

struct ChildEnd {
  int exitCode = -1;  // -1 when the program did not end by itself
  bool timedOut = false;
  bool signalSent = false;
};

// Waits for the child, looking every `step`; past the deadline it is killed. `stopWhen`, when
// given, is asked at each look; the first time it answers true the child gets SIGTERM.
inline ChildEnd WaitForChild(pid_t pid, std::chrono::steady_clock::duration deadline, std::chrono::milliseconds step,
                             const std::function<bool()>& stopWhen = nullptr) {
  ChildEnd end;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
      return end;
    }
    if (std::chrono::steady_clock::now() > until) {
      end.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return end;
    }
    if (stopWhen && !end.signalSent && stopWhen()) {
      kill(pid, SIGTERM);
      end.signalSent = true;
    }
    std::this_thread::sleep_for(step);
  }
}

// Ends a child started as the leader of its own process group, with everything it started, and
// reaps it. Nothing is done once pid is 0 or less; it is set to -1 after.
inline void KillChildGroup(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace velloc::test
