// Thread helpers: start a thread, wait for its end in 100 ms steps with a time-out, terminate it.
//
// A handle is shared by its creator and the thread itself: whichever lets go last frees it, so a
// thread may outlive a closed handle. Waiting joins the thread, so a thread that was waited for has
// ended completely, its thread-local clean-up included.
#include "thread.h"

#include "tarn-core.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

const char* const kThreadTag = "ThreadStruct (thread)";
constexpr uint32_t kPlatformInfinite = 0xFFFFFFFFu;
constexpr int kWaitStepMs = 100;

std::atomic<int32_t> g_verbose{0};

}  // namespace

struct ThreadStruct {
  const char* tag = kThreadTag;
  pthread_t thread{};
  ThreadFunction function = nullptr;
  void* argument = nullptr;
  std::atomic<int> references{2};  // the creator's handle and the running thread
  std::atomic<uint32_t> threadId{0};
  std::atomic<uint32_t> exitCode{0};
  std::timed_mutex joinLock;  // one joiner at a time
  bool joined = false;        // under joinLock
  bool detached = false;      // under joinLock
};

namespace {

thread_local ThreadStruct* t_current = nullptr;

void Release(ThreadStruct* record) {
  if (record->references.fetch_sub(1) == 1) {
    record->tag = nullptr;
    delete record;
  }
}

// Lets go of the thread's reference however the thread ends: return, Thread_End or termination.
struct RunningReference {
  ThreadStruct* record;
  ~RunningReference() { Release(record); }
};

void* Run(void* parameter) {
  auto* record = static_cast<ThreadStruct*>(parameter);
  RunningReference reference{record};
  t_current = record;
  record->threadId.store(static_cast<uint32_t>(gettid()));
  record->threadId.notify_all();
  uint32_t code = record->function(record->argument);
  record->exitCode.store(code);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

enum class StepResult { Ended, TimedOut, Failed };

// Waits up to `stepMs` for the thread to end.
StepResult WaitStep(ThreadStruct* record, int stepMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs);
  std::unique_lock<std::timed_mutex> lock(record->joinLock, deadline);
  if (!lock.owns_lock()) return StepResult::TimedOut;
  if (record->joined) return StepResult::Ended;
  if (record->detached) return StepResult::Failed;
  auto remaining = deadline - std::chrono::steady_clock::now();
  if (remaining < std::chrono::steady_clock::duration::zero()) remaining = {};
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() + until.tv_nsec;
  until.tv_sec += static_cast<time_t>(ns / 1000000000);
  until.tv_nsec = static_cast<long>(ns % 1000000000);
  int result = pthread_timedjoin_np(record->thread, nullptr, &until);
  if (result == 0) {
    record->joined = true;
    return StepResult::Ended;
  }
  return result == ETIMEDOUT ? StepResult::TimedOut : StepResult::Failed;
}

}  // namespace

extern "C" {

int Thread_Create(ThreadStruct** thread, void* argument, ThreadFunction function) {
  TARN_CHECK_POINTER(thread);
  TARN_CHECK_POINTER(function);
  *thread = nullptr;
  auto* record = new ThreadStruct;
  record->function = function;
  record->argument = argument;
  int result = pthread_create(&record->thread, nullptr, Run, record);
  if (result != 0) {
    errno = result;
    DEBUG_LOG("Error: Unable to create thread [%d]\n", errno);
    delete record;
    return 0;
  }
  record->threadId.wait(0);
  *thread = record;
  if (g_verbose.load() == 1) {
    DEBUG_LOG("New thread created [0x%X / %d]\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)),
              static_cast<int>(record->threadId.load()));
  }
  return 1;
}

void Thread_End(uint32_t exitCode) {
  if (t_current != nullptr) t_current->exitCode.store(exitCode);
  pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

int Thread_WaitForExit(ThreadStruct* thread, uint32_t timeoutMs) {
  Assert_Condition(timeoutMs != kPlatformInfinite, "Thread_WaitForExit expects THREAD_INFINITE != INFINITE");
  if (thread == nullptr) return 1;
  TARN_CHECK_HANDLE(thread, kThreadTag);
  bool verbose = g_verbose.load() == 1;
  unsigned shown = static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread));
  if (verbose) DEBUG_LOG("Waiting for thread to exit [0x%X / %dms]\n", shown, static_cast<int>(timeoutMs));
  int32_t elapsed = 0;
  while (elapsed < static_cast<int32_t>(timeoutMs) || timeoutMs == THREAD_INFINITE) {
    switch (WaitStep(thread, kWaitStepMs)) {
      case StepResult::Ended:
        if (verbose) DEBUG_LOG("Thread shutdown successfully [0x%X / %dms]\n", shown, elapsed);
        return 1;
      case StepResult::Failed:
        DEBUG_LOG("Error: Failed to wait for thread to close\n");
        return 0;
      case StepResult::TimedOut:
        elapsed += kWaitStepMs;
        break;
    }
  }
  // A thread that has ended is not a time-out, even when no time was given to wait.
  if (WaitStep(thread, 0) == StepResult::Ended) {
    if (verbose) DEBUG_LOG("Thread shutdown successfully [0x%X / %dms]\n", shown, elapsed);
    return 1;
  }
  if (verbose) DEBUG_LOG("Aborted thread, timeout expired [0x%X]\n", shown);
  Thread_Terminate(thread);
  return 0;
}

int Thread_Terminate(ThreadStruct* thread) {
  TARN_CHECK_HANDLE(thread, kThreadTag);
  std::lock_guard<std::timed_mutex> lock(thread->joinLock);
  if (thread->joined || thread->detached) return 1;
  // Cancellation unwinds the thread at its next blocking call, running its clean-up on the way out;
  // its exit code stays 0.
  return pthread_cancel(thread->thread) == 0 ? 1 : 0;
}

int Thread_GetId(ThreadStruct* thread, uint32_t* id) {
  TARN_CHECK_HANDLE(thread, kThreadTag);
  TARN_CHECK_POINTER(id);
  *id = thread->threadId.load();
  return 1;
}

int Thread_GetExitCode(ThreadStruct* thread, uint32_t* exitCode) {
  TARN_CHECK_HANDLE(thread, kThreadTag);
  TARN_CHECK_POINTER(exitCode);
  *exitCode = thread->exitCode.load();
  return 1;
}

int Thread_Close(ThreadStruct** thread) {
  TARN_CHECK_POINTER(thread);
  if (*thread == nullptr) return 1;
  ThreadStruct* record = *thread;
  TARN_CHECK_HANDLE(record, kThreadTag);
  {
    std::lock_guard<std::timed_mutex> lock(record->joinLock);
    if (!record->joined && !record->detached) {
      // Nobody will join it any more: the system frees the thread when it ends.
      pthread_detach(record->thread);
      record->detached = true;
    }
  }
  *thread = nullptr;
  Release(record);
  return 1;
}

int Thread_SetVerbose(int32_t verbose) {
  g_verbose.store(verbose);
  return 1;
}

int Thread_GetVerbose(int32_t* verbose) {
  TARN_CHECK_POINTER(verbose);
  *verbose = g_verbose.load();
  return 1;
}

}  // extern "C"
