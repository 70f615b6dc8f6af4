// Shared state of the window layer: the registry of classes, windows and thread queues, all under
// one lock. Window procedures and timer procedures are always called with the lock released.
#pragma once

#include "window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace window_layer {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

struct WindowClass {
  std::u16string name;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  int windowCount = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC procedure = nullptr;
  std::u16string title;
  HWND parent = nullptr;        // a child window's parent (WS_CHILD)
  HWND owner = nullptr;         // a top-level window's owner, destroyed before it
  std::vector<HWND> children;  // creation order
  DWORD threadId = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // relative to the parent for a child
  bool destroying = false;
};

// A message sent from another thread, waiting for its owner thread to answer it.
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT intervalMs = 0;
  TIMERPROC procedure = nullptr;
  Clock::time_point due;
};

struct ThreadQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  std::vector<Timer> timers;
  bool quitPosted = false;
  int quitCode = 0;
  std::condition_variable wake;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<std::u16string, std::shared_ptr<WindowClass>> classes;  // key: lower-case name
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // creation order
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  uintptr_t nextHandle = 0x10010;
  UINT_PTR nextThreadTimerId = 0x7FFF0001;
};

// The process's registry; never destroyed, so threads ending during exit can still use it.
Registry& TheRegistry();

// Under the lock: the window of a handle, or null when it is dead.
std::shared_ptr<Window> FindWindowLocked(Registry& registry, HWND handle);
// Under the lock: the queue of a thread, or null. The calling thread's queue is made on demand.
std::shared_ptr<ThreadQueue> FindQueueLocked(Registry& registry, DWORD threadId);
std::shared_ptr<ThreadQueue> CurrentQueueLocked(Registry& registry);

// Under the lock: answers every message sent to a window with 0 and drops its posted messages and
// timers (the window is going away).
void ForgetWindowMessagesLocked(Registry& registry, const Window& window);

// Handles the messages other threads sent to the calling thread; takes and releases the lock.
void HandleIncomingSent(std::unique_lock<std::mutex>& held);

// Timers, under the lock: a due timer of the queue that passes the filter becomes a WM_TIMER message
// (restarted when removed); the time of the next due timer.
bool TakeDueTimerLocked(ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                        MSG* message);
bool NextTimerDueLocked(const ThreadQueue& queue, Clock::time_point* due);
// Under the lock: whether a live timer of this window and id has that procedure.
bool IsTimerProcedureLocked(Registry& registry, HWND window, UINT_PTR id, TIMERPROC procedure);

DWORD TickCount();
std::u16string Lower(const std::u16string& text);

}  // namespace window_layer
