// The memory budget of pages. A watch thread looks at the resident memory of every browser's
// renderer processes four times a second and ends (SIGKILL) a renderer that has grown past the
// budget of the pages open in that browser; the page that lived in it then sees its renderer gone
// and asks here why. A page hung in its own layout or painting answers no call, so only the system
// can measure and stop it.
//
// The browser does not tell which renderer holds which page, so the budget is the browser's: the
// largest budget of its open pages, and none while one of them has none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velloc {

struct RendererMemoryKill {
  int64_t usedBytes = 0;    // resident memory when it was ended
  int64_t budgetBytes = 0;  // the budget it went past
  std::chrono::steady_clock::time_point when;
};

class PageMemoryWatch {
 public:
  static PageMemoryWatch& Instance();

  // A page of the browser whose process is `browserPid`, with its budget (0: none). Returns the
  // registration's id for Unregister.
  uint64_t Register(pid_t browserPid, int64_t budgetBytes);
  void ChangeBudget(uint64_t id, int64_t budgetBytes);
  void Unregister(uint64_t id);

  // The renderer of the browser ended for its memory in the last few seconds, if any.
  std::optional<RendererMemoryKill> RecentKill(pid_t browserPid) const;

  struct State;

 private:
  PageMemoryWatch();
  State* state_;  // lives as long as the process (the watch thread may outlive static destructors)
};

}  // namespace velloc
