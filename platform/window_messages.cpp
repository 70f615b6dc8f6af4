// Message queues: posting, sending across threads, taking messages out of the calling thread's
// queue, dispatching them to window procedures and waiting for them.
#include "window_internal.h"

using namespace window_layer;

namespace {

// A queue that nobody empties must not grow without end.
constexpr size_t kPostedLimit = 10000;

// A filter of HWND_THREAD_ONLY admits only messages with no window, a null filter admits any
// window, and any other handle admits only that window. The range 0,0 means no range. For example,
// filterMin 0x100 and filterMax 0x108 admit 0x100 through 0x108 inclusive, while 0,0 admits every
// message.
bool PassesFilter(HWND messageWindow, UINT message, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter == HWND_THREAD_ONLY) {
    if (messageWindow != nullptr) return false;
  } else if (filter != nullptr && messageWindow != filter) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Fails when the owner thread has ended or the queue already holds kPostedLimit messages, so the
// newest post is refused and nothing older is dropped. notify_all wakes a GetMessageW or
// WaitForMessage that is blocked in WaitLocked on this queue.
bool PostLocked(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!queue.alive || queue.posted.size() >= kPostedLimit) return false;
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = TickCount();
  queue.posted.push_back(posted);
  queue.wake.notify_all();
  return true;
}

// The order of a real queue: posted messages, then WM_QUIT (which passes every filter), then timers.
bool TakeMessageLocked(ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
  // The first posted message that passes the filter is taken, so with a filter messages can leave
  // out of order and the skipped ones stay where they are; without remove the message is only
  // copied.
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!PassesFilter(it->hwnd, it->message, filter, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  // WM_QUIT comes from a flag rather than from the posted deque, so only one can be pending and
  // the latest exit code wins; PassesFilter is not consulted, so it passes even a window filter.
  if (queue.quitPosted) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(queue.quitCode);
    out->time = TickCount();
    // Only a removing call clears the flag, so repeated peeks without PM_REMOVE keep returning the
    // same WM_QUIT.
    if (remove) queue.quitPosted = false;
    return true;
  }
  return TakeDueTimerLocked(queue, filter, filterMin, filterMax, remove, out);
}

// True when something could be taken at once: a sent message, a posted one, a quit, or a timer
// whose due time has passed. A timer due later does not count here; WaitLocked wakes for it
// instead.
bool HasInputLocked(const ThreadQueue& queue) {
  Clock::time_point due;
  return !queue.incoming.empty() || !queue.posted.empty() || queue.quitPosted ||
         (NextTimerDueLocked(queue, &due) && due <= Clock::now());
}

// A handle filter whose window no longer exists, so callers give up instead of waiting for
// messages that cannot arrive; null and HWND_THREAD_ONLY are never dead.
bool IsDeadFilterLocked(Registry& registry, HWND filter) {
  return filter != nullptr && filter != HWND_THREAD_ONLY && !FindWindowLocked(registry, filter);
}

// Waits on the queue until it is woken, the next timer is due or the deadline passed.
void WaitLocked(ThreadQueue& queue, std::unique_lock<std::mutex>& held, const Clock::time_point* deadline) {
  // Wakes at the earlier of the next timer's due time and the caller's deadline, or only on notify
  // when there is neither. For example, a timer due in 40 ms and a deadline in 100 ms end the wait
  // at 40 ms. Every caller loops and checks again, so an early wakeup does no harm.
  Clock::time_point until;
  bool limited = NextTimerDueLocked(queue, &until);
  if (deadline != nullptr && (!limited || *deadline < until)) {
    until = *deadline;
    limited = true;
  }
  if (limited) {
    queue.wake.wait_until(held, until);
  } else {
    queue.wake.wait(held);
  }
}

}  // namespace

namespace window_layer {

// Answers the calling thread's sent messages in arrival order. The procedure is read under the
// lock but called with it released, so it may send or post itself; a window that is already gone
// is answered 0 without a call. The loop tests incoming again after relocking because more may
// have arrived while a procedure ran.
void HandleIncomingSent(std::unique_lock<std::mutex>& held) {
  Registry& registry = TheRegistry();
  auto queue = CurrentQueueLocked(registry);
  while (!queue->incoming.empty()) {
    std::shared_ptr<SentMessage> sent = queue->incoming.front();
    queue->incoming.pop_front();
    auto window = FindWindowLocked(registry, sent->window);
    WNDPROC procedure = window ? window->procedure : nullptr;
    held.unlock();
    LRESULT result = procedure != nullptr ? procedure(sent->window, sent->message, sent->wParam, sent->lParam) : 0;
    held.lock();
    // The result and done are set under the lock before the sender is woken, and the sender tests
    // done under that same lock.
    sent->result = result;
    sent->done = true;
    sent->sender->wake.notify_all();
  }
}

}  // namespace window_layer

// A null window posts to the calling thread's own queue with a null hwnd; otherwise the message
// goes to the queue of the window's owner thread. Fails for a dead window, a missing or ended
// queue, or a full one.
extern "C" BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::shared_ptr<ThreadQueue> queue;
  if (window == nullptr) {
    queue = CurrentQueueLocked(registry);
  } else {
    auto target = FindWindowLocked(registry, window);
    if (!target) return FALSE;
    queue = FindQueueLocked(registry, target->threadId);
  }
  return queue && PostLocked(*queue, window, message, wParam, lParam) ? TRUE : FALSE;
}

// FindQueueLocked never makes a queue, so a thread that has not yet used the window layer has none
// and posting to it fails.
extern "C" BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto queue = FindQueueLocked(registry, threadId);
  return queue && PostLocked(*queue, nullptr, message, wParam, lParam) ? TRUE : FALSE;
}

// On the owner thread the procedure is called directly with the lock released. From another thread
// the message joins the owner's incoming deque, and this thread blocks until the owner sets done
// or the owner's queue or window is torn down.
extern "C" LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> held(registry.lock);
  auto target = FindWindowLocked(registry, window);
  if (!target) return 0;
  if (target->threadId == GetCurrentThreadId()) {
    WNDPROC procedure = target->procedure;
    held.unlock();
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
  }
  auto targetQueue = FindQueueLocked(registry, target->threadId);
  // No queue or an ended owner means nobody would ever answer, so 0 is returned without waiting.
  if (!targetQueue || !targetQueue->alive) return 0;
  auto ownQueue = CurrentQueueLocked(registry);
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  // sender is the queue whose wake is notified by whoever sets done: HandleIncomingSent,
  // RetireQueue or ForgetWindowMessagesLocked.
  sent->sender = ownQueue;
  targetQueue->incoming.push_back(sent);
  targetQueue->wake.notify_all();
  // While waiting, answer what others send to this thread, so that two threads sending to each
  // other do not lock up.
  while (!sent->done) {
    if (!ownQueue->incoming.empty()) {
      HandleIncomingSent(held);
      continue;
    }
    // Woken both by the answer and by messages sent to this thread; the loop tells the two apart
    // by testing done and incoming.
    ownQueue->wake.wait(held);
  }
  return sent->result;
}

// Only sets a flag, so it cannot fail on a full queue, and TakeMessageLocked hands WM_QUIT out
// only after the matching posted messages.
extern "C" void PostQuitMessage(int exitCode) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto queue = CurrentQueueLocked(registry);
  queue->quitPosted = true;
  queue->quitCode = exitCode;
  queue->wake.notify_all();
}

// Sent messages are answered first, even when nothing is then returned. Never waits, and of the
// remove flags only PM_REMOVE is tested.
extern "C" BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (message == nullptr) return FALSE;
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> held(registry.lock);
  auto queue = CurrentQueueLocked(registry);
  HandleIncomingSent(held);
  if (IsDeadFilterLocked(registry, window)) return FALSE;
  return TakeMessageLocked(*queue, window, filterMin, filterMax, (remove & PM_REMOVE) != 0, message) ? TRUE : FALSE;
}

// Returns 0 for WM_QUIT, 1 for any other message, and -1 for a null MSG or a filter window that
// has died, even while waiting.
extern "C" BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) return -1;
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> held(registry.lock);
  auto queue = CurrentQueueLocked(registry);
  for (;;) {
    HandleIncomingSent(held);
    if (IsDeadFilterLocked(registry, window)) return -1;
    if (TakeMessageLocked(*queue, window, filterMin, filterMax, true, message)) {
      return message->message == WM_QUIT ? 0 : 1;
    }
    // A send that came in while HandleIncomingSent had the lock released was notified before this
    // thread waited, so waiting now could miss it.
    if (!queue->incoming.empty()) continue;
    WaitLocked(*queue, held, nullptr);
  }
}

// No key translation happens here; the answer is always FALSE.
extern "C" BOOL TranslateMessage(const MSG*) { return FALSE; }

// A WM_TIMER with a non-zero lParam carries a timer procedure, as TakeDueTimerLocked builds it,
// and goes to that procedure with the current tick count. Any other message reaches only a live
// window owned by the calling thread; everything else answers 0.
extern "C" LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr) return 0;
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> held(registry.lock);
  if (message->message == WM_TIMER && message->lParam != 0) {
    // Only a live timer's own procedure is called, never an address someone posted.
    auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    if (!IsTimerProcedureLocked(registry, message->hwnd, message->wParam, procedure)) return 0;
    held.unlock();
    // The lock is released first, so the timer procedure may call SetTimer or KillTimer.
    procedure(message->hwnd, WM_TIMER, message->wParam, TickCount());
    return 0;
  }
  auto window = FindWindowLocked(registry, message->hwnd);
  if (!window || window->threadId != GetCurrentThreadId()) return 0;
  WNDPROC procedure = window->procedure;
  held.unlock();
  return procedure != nullptr ? procedure(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

// Only reports input without taking it; FALSE only once timeoutMs has passed, and INFINITE never
// ends the wait. Unlike GetMessageW it does not answer sent messages, it only counts them as
// input.
extern "C" BOOL WaitForMessage(DWORD timeoutMs) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> held(registry.lock);
  auto queue = CurrentQueueLocked(registry);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (HasInputLocked(*queue)) return TRUE;
    if (timeoutMs != INFINITE && Clock::now() >= deadline) return FALSE;
    WaitLocked(*queue, held, timeoutMs != INFINITE ? &deadline : nullptr);
  }
}

extern "C" BOOL WaitMessage(void) { return WaitForMessage(INFINITE); }

// Takes and dispatches at most one message of any window. A WM_QUIT taken here is posted again
// with its code, so the thread's own message loop still sees it.
extern "C" void PumpOneMessage(void) {
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
  if (message.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}
