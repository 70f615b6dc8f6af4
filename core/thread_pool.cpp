// The process-wide thread pool: a fixed table of queued jobs, worker threads that take them in table
// order, a pause switch, workers that retire when the wanted count drops, and a waiting caller that
// keeps its own thread's messages flowing through the pump it is given.
//
// Locks: the job lock guards the table, the queued count, the callbacks and a worker's decision to
// retire; the thread lock guards the list of workers and the changes of the running count made when
// workers are started or joined. Both are re-entrant, so a job end callback (run under the job lock)
// may queue or clear jobs. A job never runs under a lock.
#include "thread.h"

#include "tarn-core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <forward_list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kPlatformInfinite = 0xFFFFFFFFu;
constexpr int kPollStepMs = 100;

struct JobEntry {
  ThreadPoolJobFunction function = nullptr;  // null: the entry is free
  void* argument = nullptr;
  bool running = false;
  uint64_t generation = 0;  // tells a finished job whether its entry was cleared and reused meanwhile
};

struct WorkerNode {
  ThreadStruct* thread = nullptr;
  bool retired = false;  // under the job lock: the worker left because fewer were wanted
};

struct Callbacks {
  ThreadPoolThreadCallback threadStart = nullptr;
  void* threadStartContext = nullptr;
  ThreadPoolThreadCallback threadEnd = nullptr;
  void* threadEndContext = nullptr;
  ThreadPoolJobCallback jobStart = nullptr;
  void* jobStartContext = nullptr;
  ThreadPoolJobCallback jobEnd = nullptr;
  void* jobEndContext = nullptr;
};

// A job taken out of the table to run.
struct TakenJob {
  int index = -1;
  ThreadPoolJobFunction function = nullptr;
  void* argument = nullptr;
  uint64_t generation = 0;
};

struct Pool {
  std::recursive_mutex jobLock;
  std::recursive_mutex threadLock;
  std::vector<JobEntry> table = std::vector<JobEntry>(THREAD_POOL_CAPACITY);
  uint64_t nextGeneration = 1;
  std::atomic<int32_t> queued{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> desired{0};
  std::atomic<int32_t> paused{0};
  std::forward_list<WorkerNode> workers;  // newest first
  Callbacks callbacks;
  // Process-wide like the pool: kept through Init and Uninit.
  std::atomic<ThreadPoolPumpFunction> pump{nullptr};

  // The shutdown signal; idle workers also wake on it when a job is queued.
  std::mutex signalLock;
  std::condition_variable signalWake;
  bool shutdown = false;
};

// Never destroyed: workers may still be leaving while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void WakeWorkers(Pool& pool) {
  std::lock_guard<std::mutex> guard(pool.signalLock);
  pool.signalWake.notify_all();
}

// Waits up to `waitMs` for the shutdown signal (or a new job); true when the pool is shut down.
bool WaitForShutdown(Pool& pool, int waitMs) {
  std::unique_lock<std::mutex> lock(pool.signalLock);
  if (!pool.shutdown && waitMs > 0) pool.signalWake.wait_for(lock, std::chrono::milliseconds(waitMs));
  return pool.shutdown;
}

// Under the job lock: marks the first waiting job running and hands it out.
bool TakeJobLocked(Pool& pool, int from, TakenJob* taken) {
  for (int index = from; index < THREAD_POOL_CAPACITY; ++index) {
    JobEntry& entry = pool.table[static_cast<size_t>(index)];
    if (entry.function == nullptr || entry.running) continue;
    entry.running = true;
    *taken = TakenJob{index, entry.function, entry.argument, entry.generation};
    return true;
  }
  return false;
}

// Under the job lock: frees the entry of a finished job, unless the table was cleared meanwhile (the
// entry then belongs to someone else and the job was already taken off the count).
void FinishJobLocked(Pool& pool, const TakenJob& job) {
  JobEntry& entry = pool.table[static_cast<size_t>(job.index)];
  if (entry.generation != job.generation || entry.function == nullptr) return;
  entry = JobEntry{};
  pool.queued--;
}

uint32_t WorkerRoutine(void* parameter) {
  auto* node = static_cast<WorkerNode*>(parameter);
  Pool& pool = ThePool();
  Callbacks callbacks;
  {
    std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
    callbacks = pool.callbacks;
  }
  if (callbacks.threadStart != nullptr) callbacks.threadStart(callbacks.threadStartContext);

  // An idle pass waits for the signal; right after a job the next pass only looks at it.
  int waitMs = kPollStepMs;
  while (!WaitForShutdown(pool, waitMs)) {
    waitMs = kPollStepMs;
    if (pool.paused.load() != 0) continue;
    {
      std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
      if (pool.desired.load() < pool.running.load()) {
        pool.running--;
        node->retired = true;
        break;
      }
    }
    if (pool.queued.load() == 0) continue;
    TakenJob job;
    {
      std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
      if (!TakeJobLocked(pool, 0, &job)) continue;
      callbacks = pool.callbacks;
    }
    if (callbacks.jobStart != nullptr) callbacks.jobStart(callbacks.jobStartContext, job.argument, pool.queued.load());
    job.function(job.argument);
    {
      std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
      FinishJobLocked(pool, job);
      if (pool.callbacks.jobEnd != nullptr) {
        pool.callbacks.jobEnd(pool.callbacks.jobEndContext, job.argument, pool.queued.load());
      }
    }
    waitMs = 0;
  }

  {
    std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
    callbacks = pool.callbacks;
  }
  if (callbacks.threadEnd != nullptr) callbacks.threadEnd(callbacks.threadEndContext);
  return 0;
}

// With no worker, the waiting thread runs the queued jobs itself, in table order.
void RunQueuedJobsHere(Pool& pool) {
  for (int index = 0; index < THREAD_POOL_CAPACITY && pool.queued.load() > 0; ++index) {
    TakenJob job;
    {
      std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
      if (!TakeJobLocked(pool, index, &job)) return;
    }
    job.function(job.argument);
    {
      std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
      FinishJobLocked(pool, job);
    }
    index = job.index;
  }
}

// A fresh pool: only while no worker is alive.
void ResetLocked(Pool& pool) {
  std::lock_guard<std::recursive_mutex> jobGuard(pool.jobLock);
  for (JobEntry& entry : pool.table) entry = JobEntry{};
  pool.queued = 0;
  pool.running = 0;
  pool.desired = 0;
  pool.paused = 0;
  pool.callbacks = Callbacks{};
  std::lock_guard<std::mutex> signalGuard(pool.signalLock);
  pool.shutdown = false;
}

}  // namespace

extern "C" {

int ThreadPool_Init(void) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.threadLock);
  if (pool.workers.empty()) ResetLocked(pool);
  return 1;
}

int ThreadPool_Uninit(void) {
  ThreadPool_Shutdown();
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.threadLock);
  ResetLocked(pool);
  return 1;
}

int ThreadPool_SetThreadCount(int32_t count) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.threadLock);
  pool.desired = count;
  // A pool that was shut down starts no worker: it would leave at once.
  if (WaitForShutdown(pool, 0)) return 0;
  while (pool.running.load() < pool.desired.load()) {
    WorkerNode& node = pool.workers.emplace_front();
    if (!Thread_Create(&node.thread, &node, WorkerRoutine)) {
      // Counting a worker that does not exist would leave its jobs waiting for ever.
      pool.workers.pop_front();
      return 0;
    }
    pool.running++;
  }
  return 1;
}

int ThreadPool_GetThreadCount(int32_t* count) {
  TARN_CHECK_POINTER(count);
  *count = ThePool().running.load();
  return 1;
}

int ThreadPool_AddJob(void* argument, ThreadPoolJobFunction function) {
  if (function == nullptr) return 0;
  Pool& pool = ThePool();
  {
    std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
    JobEntry* free = nullptr;
    for (JobEntry& entry : pool.table) {
      if (entry.function == nullptr) {
        free = &entry;
        break;
      }
    }
    if (free == nullptr) {
      DEBUG_LOG("Error: Thread pool job table is full [%d]\n", THREAD_POOL_CAPACITY);
      return 0;
    }
    *free = JobEntry{function, argument, false, pool.nextGeneration++};
    pool.queued++;
  }
  WakeWorkers(pool);
  return 1;
}

int ThreadPool_GetQueuedCount(int32_t* queued) {
  TARN_CHECK_POINTER(queued);
  *queued = ThePool().queued.load();
  return 1;
}

int ThreadPool_ClearJobs(void) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  for (JobEntry& entry : pool.table) entry = JobEntry{};
  pool.queued = 0;
  return 1;
}

int ThreadPool_Pause(void) {
  ThePool().paused = 1;
  return 1;
}

int ThreadPool_Resume(void) {
  ThePool().paused = 0;
  return 1;
}

int ThreadPool_SetThreadStartCallback(void* context, ThreadPoolThreadCallback function) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  pool.callbacks.threadStart = function;
  pool.callbacks.threadStartContext = context;
  return 1;
}

int ThreadPool_SetThreadEndCallback(void* context, ThreadPoolThreadCallback function) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  pool.callbacks.threadEnd = function;
  pool.callbacks.threadEndContext = context;
  return 1;
}

int ThreadPool_SetJobStartCallback(void* context, ThreadPoolJobCallback function) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  pool.callbacks.jobStart = function;
  pool.callbacks.jobStartContext = context;
  return 1;
}

int ThreadPool_SetJobEndCallback(void* context, ThreadPoolJobCallback function) {
  Pool& pool = ThePool();
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  pool.callbacks.jobEnd = function;
  pool.callbacks.jobEndContext = context;
  return 1;
}

int ThreadPool_SetMessagePump(ThreadPoolPumpFunction pump) {
  ThePool().pump = pump;
  return 1;
}

int ThreadPool_WaitForExit(uint32_t timeoutMs) {
  Assert_Condition(timeoutMs != kPlatformInfinite, "ThreadPool_WaitForExit expects THREAD_INFINITE != INFINITE");
  Pool& pool = ThePool();
  int32_t elapsed = 0;
  for (;;) {
    if (pool.running.load() == 0) RunQueuedJobsHere(pool);
    if (pool.queued.load() < 1) return 1;
    if (elapsed >= static_cast<int32_t>(timeoutMs) && timeoutMs != THREAD_INFINITE) return 0;
    if (ThreadPoolPumpFunction pump = pool.pump.load()) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    elapsed += kPollStepMs;
  }
}

int ThreadPool_Shutdown(void) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> guard(pool.signalLock);
    pool.shutdown = true;
    pool.signalWake.notify_all();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(pool.threadLock);
    for (WorkerNode& node : pool.workers) {
      if (!Thread_WaitForExit(node.thread, THREAD_INFINITE)) {
        DEBUG_LOG("Error: Unable to shutdown thread pool thread [%08X]\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(node.thread)));
      }
      Thread_Close(&node.thread);
      std::lock_guard<std::recursive_mutex> jobGuard(pool.jobLock);
      // A retired worker took itself off the count when it left.
      if (!node.retired) pool.running--;
    }
    pool.workers.clear();
  }
  std::lock_guard<std::recursive_mutex> guard(pool.jobLock);
  for (int index = 0; index < THREAD_POOL_CAPACITY; ++index) {
    const JobEntry& entry = pool.table[static_cast<size_t>(index)];
    if (entry.function == nullptr) continue;
    DEBUG_LOG("Thread pool job was never completed [%d @ %08X]\n", index,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry.function)));
  }
  return 1;
}

}  // extern "C"
