// Timers: kept in the owner thread's queue and turned into WM_TIMER messages when due and nothing
// else waits, so a slow thread gets one WM_TIMER per timer, never a backlog.
#include "window_internal.h"

#include <algorithm>

using namespace window_layer;

namespace window_layer {

// The range test concerns WM_TIMER itself, so a range such as 0x100 to 0x108 never yields a timer
// message. Timers are checked in vector order and the first due match wins. On removal the next
// due time counts from now, not from the old due time: a 100 ms timer due at 1000 and taken at
// 1350 is next due at 1450, one message instead of three. Without removal the due time is
// unchanged, so the message comes again.
bool TakeDueTimerLocked(ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* message) {
  Clock::time_point now = Clock::now();
  if (!(filterMin == 0 && filterMax == 0) && (WM_TIMER < filterMin || WM_TIMER > filterMax)) return false;
  for (Timer& timer : queue.timers) {
    if (timer.due > now) continue;
    // The same window rule as PassesFilter: HWND_THREAD_ONLY matches thread timers only, null
    // matches every timer, and a handle matches that window's timers.
    if (filter == HWND_THREAD_ONLY ? timer.window != nullptr : (filter != nullptr && timer.window != filter)) continue;
    *message = MSG{};
    message->hwnd = timer.window;
    message->message = WM_TIMER;
    message->wParam = timer.id;
    message->lParam = reinterpret_cast<LPARAM>(timer.procedure);
    message->time = TickCount();
    if (remove) timer.due = now + std::chrono::milliseconds(timer.intervalMs);
    return true;
  }
  return false;
}

// The earliest due time, including times already past; false with no timers, which leaves
// WaitLocked without a timer limit.
bool NextTimerDueLocked(const ThreadQueue& queue, Clock::time_point* due) {
  if (queue.timers.empty()) return false;
  *due = std::min_element(queue.timers.begin(), queue.timers.end(),
                          [](const Timer& a, const Timer& b) { return a.due < b.due; })
             ->due;
  return true;
}

// Only the calling thread's timers are searched, so a WM_TIMER built for another thread, or for a
// timer since killed or given a new procedure, fails the check.
bool IsTimerProcedureLocked(Registry& registry, HWND window, UINT_PTR id, TIMERPROC procedure) {
  auto queue = FindQueueLocked(registry, GetCurrentThreadId());
  if (!queue) return false;
  return std::any_of(queue->timers.begin(), queue->timers.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id && timer.procedure == procedure;
  });
}

}  // namespace window_layer

// A window timer needs a live window owned by the calling thread. The interval is clamped to
// USER_TIMER_MINIMUM through USER_TIMER_MAXIMUM, and an existing timer with the same window and id
// is updated in place, its due time restarted from now.
extern "C" UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC procedure) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (window != nullptr) {
    auto target = FindWindowLocked(registry, window);
    if (!target || target->threadId != GetCurrentThreadId()) return 0;
  }
  auto queue = CurrentQueueLocked(registry);
  intervalMs = std::clamp(intervalMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id;
  });
  // A thread timer whose id is not found gets a fresh id from nextThreadTimerId, and passing that
  // returned id back later updates the same timer.
  if (window == nullptr && existing == queue->timers.end()) {
    // A thread timer gets an id of its own, unlike any window timer's usual small ids.
    id = registry.nextThreadTimerId++;
  }
  Timer& timer = existing != queue->timers.end() ? *existing : queue->timers.emplace_back();
  timer.window = window;
  timer.id = id;
  timer.intervalMs = intervalMs;
  timer.procedure = procedure;
  timer.due = Clock::now() + std::chrono::milliseconds(intervalMs);
  // Wakes a waiting thread so that WaitLocked recomputes its limit from the new due time.
  queue->wake.notify_all();
  // A window timer answers non-zero even for id 0.
  return id != 0 ? id : 1;
}

// A window timer is looked up in the queue of the window's owner thread, a thread timer in the
// calling thread's queue. Both window and id must match, so a thread timer's id never removes a
// window timer with the same number.
extern "C" BOOL KillTimer(HWND window, UINT_PTR id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::shared_ptr<ThreadQueue> queue;
  if (window != nullptr) {
    auto target = FindWindowLocked(registry, window);
    if (!target) return FALSE;
    queue = FindQueueLocked(registry, target->threadId);
  } else {
    queue = FindQueueLocked(registry, GetCurrentThreadId());
  }
  if (!queue) return FALSE;
  auto& timers = queue->timers;
  auto found = std::find_if(timers.begin(), timers.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id;
  });
  if (found == timers.end()) return FALSE;
  timers.erase(found);
  return TRUE;
}
