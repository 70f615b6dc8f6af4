// Waiting for a child process a test started, within a deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velloc::test {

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

}  // namespace velloc::test
