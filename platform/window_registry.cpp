// The window layer's registry and the life of the per-thread message queues: a queue is made when a
// thread first needs one and taken down when the thread ends, together with the thread's windows.
#include "window_internal.h"

#include <unistd.h>

#include <algorithm>

namespace window_layer {

namespace {

void AddSystemClass(Registry& registry, const char16_t* name) {
  auto windowClass = std::make_shared<WindowClass>();
  windowClass->name = name;
  windowClass->procedure = DefWindowProcW;
  registry.classes[Lower(windowClass->name)] = windowClass;
}

// Ends the queue of a thread that is going away: senders waiting on it get 0, and its windows are
// removed quietly (their procedures cannot run any more).
void RetireQueue(DWORD threadId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.queues.find(threadId);
  if (found == registry.queues.end()) return;
  std::shared_ptr<ThreadQueue> queue = found->second;
  registry.queues.erase(found);
  queue->alive = false;

  std::vector<std::shared_ptr<Window>> owned;
  for (auto& [key, window] : registry.windows) {
    if (window->threadId == threadId) owned.push_back(window);
  }
  for (auto& window : owned) {
    ForgetWindowMessagesLocked(registry, *window);
    window->windowClass->windowCount--;
    registry.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
  }
  auto& top = registry.topLevel;
  top.erase(std::remove_if(top.begin(), top.end(),
                           [&](HWND handle) { return !registry.windows.count(reinterpret_cast<uintptr_t>(handle)); }),
            top.end());
  // A parent of another thread may still list one of them.
  for (auto& [key, window] : registry.windows) {
    auto& children = window->children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](HWND handle) { return !registry.windows.count(reinterpret_cast<uintptr_t>(handle)); }),
                   children.end());
  }

  for (auto& sent : queue->incoming) {
    sent->done = true;
    sent->result = 0;
    sent->sender->wake.notify_all();
  }
  queue->incoming.clear();
  queue->posted.clear();
  queue->timers.clear();
}

// Lives in each thread that used the window layer; its destructor runs when the thread ends.
struct QueueOwner {
  DWORD threadId = 0;
  ~QueueOwner() {
    if (threadId != 0) RetireQueue(threadId);
  }
};

thread_local QueueOwner t_queueOwner;

}  // namespace

Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* made = new Registry;
    AddSystemClass(*made, u"Edit");
    AddSystemClass(*made, u"Button");
    AddSystemClass(*made, u"Static");
    return made;
  }();
  return *registry;
}

std::shared_ptr<Window> FindWindowLocked(Registry& registry, HWND handle) {
  auto found = registry.windows.find(reinterpret_cast<uintptr_t>(handle));
  if (found == registry.windows.end()) return nullptr;
  return found->second;
}

std::shared_ptr<ThreadQueue> FindQueueLocked(Registry& registry, DWORD threadId) {
  auto found = registry.queues.find(threadId);
  if (found == registry.queues.end()) return nullptr;
  return found->second;
}

std::shared_ptr<ThreadQueue> CurrentQueueLocked(Registry& registry) {
  DWORD threadId = GetCurrentThreadId();
  if (auto queue = FindQueueLocked(registry, threadId)) return queue;
  auto queue = std::make_shared<ThreadQueue>();
  queue->threadId = threadId;
  registry.queues[threadId] = queue;
  t_queueOwner.threadId = threadId;
  return queue;
}

void ForgetWindowMessagesLocked(Registry& registry, const Window& window) {
  auto queue = FindQueueLocked(registry, window.threadId);
  if (!queue) return;
  auto& posted = queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(),
                              [&](const MSG& message) { return message.hwnd == window.handle; }),
               posted.end());
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& timer) { return timer.window == window.handle; }),
               timers.end());
  auto& incoming = queue->incoming;
  for (auto it = incoming.begin(); it != incoming.end();) {
    if ((*it)->window == window.handle) {
      (*it)->done = true;
      (*it)->result = 0;
      (*it)->sender->wake.notify_all();
      it = incoming.erase(it);
    } else {
      ++it;
    }
  }
}

DWORD TickCount() {
  auto now = Clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::u16string Lower(const std::u16string& text) {
  std::u16string lower = text;
  for (auto& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

}  // namespace window_layer

using namespace window_layer;

// Asked many times per pass of a message loop: the id is kept per thread instead of a kernel call each time.
extern "C" DWORD GetCurrentThreadId(void) {
  thread_local const DWORD id = static_cast<DWORD>(gettid());
  return id;
}

extern "C" DWORD GetTickCount(void) { return TickCount(); }
