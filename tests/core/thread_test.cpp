// Threads with bounded waits and the process-wide pool: jobs on workers or on the waiting thread, the
// full table, time-outs, the waiter's window messages, retiring workers, clearing and the shutdown
// report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag_log_fixture.h"
#include "tarn-str.h"
#include "thread.h"
#include "window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Hex32(const void* address) {
  char buffer[16];
  snprintf(buffer, sizeof(buffer), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  return buffer;
}

// ---- Threads -----------------------------------------------------------------------------------

class ThreadTest : public DiagLogTest {
 protected:
  void TearDown() override {
    // Verbose logging is turned off before the base TearDown, so it does not carry over into the
    // next test.
    Thread_SetVerbose(0);
    DiagLogTest::TearDown();
  }
};

// Probe is read and written by both the test thread and the created thread, so every field is
// atomic.
struct Probe {
  std::atomic<uint32_t> threadId{0};
  std::atomic<bool> afterEnd{false};
  std::atomic<bool> stop{false};
  std::atomic<int> loops{0};
  std::atomic<bool> cleanedUp{false};
};

uint32_t ReturnSeven(void* argument) {
  // The recorded id is compared with what Thread_GetId reports.
  static_cast<Probe*>(argument)->threadId = GetCurrentThreadId();
  return 7;
}

uint32_t EndEarly(void* argument) {
  // Thread_End never returns here, so afterEnd staying false proves the rest of the function was
  // skipped.
  Thread_End(9);
  static_cast<Probe*>(argument)->afterEnd = true;
  return 0;
}

uint32_t SpinUntilStopped(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  // The destructor marks cleanedUp whenever the stack unwinds, whether the function returns or the
  // thread is ended during a sleep.
  struct CleanUp {
    Probe* probe;
    ~CleanUp() { probe->cleanedUp = true; }
  } cleanUp{probe};
  while (!probe->stop) {
    probe->loops++;
    usleep(5000);
  }
  return 1;
}

TEST_F(ThreadTest, AThreadRunsItsFunctionAndTheWaitSeesItEnd) {
  StartLog(DEBUG_FLAG_FILE);
  Thread_SetVerbose(1);
  Probe probe;
  ThreadStruct* thread = nullptr;
  ASSERT_EQ(Thread_Create(&thread, &probe, ReturnSeven), 1);
  ASSERT_EQ(Thread_WaitForExit(thread, THREAD_INFINITE), 1);
  uint32_t id = 0;
  uint32_t code = 0;
  Thread_GetId(thread, &id);
  Thread_GetExitCode(thread, &code);
  EXPECT_EQ(id, probe.threadId.load());
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(Thread_WaitForExit(thread, 0), 1);  // an ended thread stays ended
  // The handle is printed before Close sets the pointer to null.
  std::string shown = Hex32(thread);
  shown.erase(0, shown.find_first_not_of('0'));
  Thread_Close(&thread);
  EXPECT_EQ(thread, nullptr);
  // Waiting on a null handle counts as already ended.
  EXPECT_EQ(Thread_WaitForExit(nullptr, 100), 1);

  std::string log = Log();
  EXPECT_TRUE(Contains(log, "New thread created [0x" + shown + " / " + std::to_string(id) + "]")) << log;
  EXPECT_TRUE(Contains(log, "Waiting for thread to exit [0x" + shown + " / 268435455ms]")) << log;
  EXPECT_TRUE(Contains(log, "Thread shutdown successfully [0x" + shown + " / ")) << log;
}

TEST_F(ThreadTest, ThreadEndStopsTheThreadWithItsCode) {
  Probe probe;
  ThreadStruct* thread = nullptr;
  ASSERT_EQ(Thread_Create(&thread, &probe, EndEarly), 1);
  ASSERT_EQ(Thread_WaitForExit(thread, 5000), 1);
  uint32_t code = 0;
  Thread_GetExitCode(thread, &code);
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(probe.afterEnd.load());
  Thread_Close(&thread);
}

TEST_F(ThreadTest, AWaitThatRunsOutTerminatesTheThread) {
  StartLog(DEBUG_FLAG_FILE);
  Thread_SetVerbose(1);
  Probe probe;
  ThreadStruct* thread = nullptr;
  ASSERT_EQ(Thread_Create(&thread, &probe, SpinUntilStopped), 1);
  auto start = Clock::now();
  // The 250 ms wait is taken in 100 ms steps, so it runs 300 ms before giving up and ending the
  // thread.
  EXPECT_EQ(Thread_WaitForExit(thread, 250), 0);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 290ms);  // three steps of 100 ms
  EXPECT_LT(waited, 1500ms);
  EXPECT_TRUE(Contains(Log(), "Aborted thread, timeout expired [0x")) << Log();
  // The thread ends at its next sleep and unwinds on the way out.
  ASSERT_EQ(Thread_WaitForExit(thread, 2000), 1);
  EXPECT_TRUE(probe.cleanedUp.load());
  // loops staying the same after 30 ms shows the thread no longer runs.
  int loops = probe.loops.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(probe.loops.load(), loops);
  Thread_Close(&thread);
}

TEST_F(ThreadTest, AClosedHandleLetsTheThreadFinishOnItsOwn) {
  Probe probe;
  ThreadStruct* thread = nullptr;
  ASSERT_EQ(Thread_Create(&thread, &probe, SpinUntilStopped), 1);
  // Close releases the handle without stopping the thread, which then ends by itself once stop is
  // set.
  Thread_Close(&thread);
  probe.stop = true;
  // The wait polls up to 200 times 5 ms, which is one second.
  for (int i = 0; i < 200 && !probe.cleanedUp; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(probe.cleanedUp.load());
}

TEST(ThreadDeathTest, ThePlatformsInfiniteIsRefused) {
  // Passing the platform's INFINITE of 0xFFFFFFFF is fatal; waits must use THREAD_INFINITE.
  EXPECT_EXIT(Thread_WaitForExit(nullptr, 0xFFFFFFFFu), testing::ExitedWithCode(1),
              "Thread_WaitForExit expects THREAD_INFINITE != INFINITE");
  EXPECT_EXIT(ThreadPool_WaitForExit(0xFFFFFFFFu), testing::ExitedWithCode(1),
              "ThreadPool_WaitForExit expects THREAD_INFINITE != INFINITE");
}

// ---- Thread pool -------------------------------------------------------------------------------

struct JobRecord {
  // lock guards order and threads. active and mostActive measure how many jobs overlap, release
  // holds BlockedJob, and started counts how many BlockedJob calls have begun.
  std::mutex lock;
  std::vector<intptr_t> order;
  std::set<DWORD> threads;
  std::atomic<int> active{0};
  std::atomic<int> mostActive{0};
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
};

// Jobs receive only their argument, which carries the job number, so the record is reached through
// this global. SetUp sets it and TearDown clears it.
JobRecord* g_record = nullptr;

void RecordJob(void* argument) {
  std::lock_guard<std::mutex> guard(g_record->lock);
  g_record->order.push_back(reinterpret_cast<intptr_t>(argument));
  g_record->threads.insert(GetCurrentThreadId());
}

void SlowJob(void* argument) {
  int now = ++g_record->active;
  int most = g_record->mostActive.load();
  // The compare-exchange raises mostActive to now only if now is higher. A failed exchange reloads
  // most and tries again.
  while (now > most && !g_record->mostActive.compare_exchange_weak(most, now)) {
  }
  // The 20 ms sleep keeps jobs running long enough to overlap.
  std::this_thread::sleep_for(20ms);
  g_record->active--;
  RecordJob(argument);
}

void BlockedJob(void* argument) {
  g_record->started++;
  while (!g_record->release) std::this_thread::sleep_for(2ms);
  RecordJob(argument);
}

class ThreadPoolTest : public DiagLogTest {
 protected:
  void SetUp() override {
    DiagLogTest::SetUp();
    g_record = &record_;
    // The pool is initialised after the base SetUp and is torn down in the reverse order.
    ThreadPool_Init();
    // The waiter pumps this thread's window messages, as the engine has it do.
    ThreadPool_SetMessagePump(&PumpOneMessage);
  }
  void TearDown() override {
    // release is set before Uninit, so a job still blocked can finish.
    record_.release = true;
    ThreadPool_Uninit();
    g_record = nullptr;
    DiagLogTest::TearDown();
  }
  int32_t Queued() {
    // The -1 shows whether the getter wrote a value.
    int32_t queued = -1;
    ThreadPool_GetQueuedCount(&queued);
    return queued;
  }
  int32_t Running() {
    int32_t running = -1;
    ThreadPool_GetThreadCount(&running);
    return running;
  }
  bool WaitUntil(const std::function<bool()>& done) {
    // WaitUntil polls for up to 400 times 5 ms, which is 2 s, and checks once more at the end.
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  JobRecord record_;
};

TEST_F(ThreadPoolTest, WithoutWorkersTheWaiterRunsEveryJobInTableOrder) {
  // No thread count has been set, so there are no workers, and WaitForExit runs the jobs on the
  // calling thread in the order they were added.
  for (intptr_t i = 0; i < 5; ++i) ASSERT_EQ(ThreadPool_AddJob(reinterpret_cast<void*>(i), RecordJob), 1);
  EXPECT_EQ(Queued(), 5);
  EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
  EXPECT_EQ(record_.order, (std::vector<intptr_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(record_.threads, (std::set<DWORD>{GetCurrentThreadId()}));
  EXPECT_EQ(Queued(), 0);
  // A job without a function is refused.
  EXPECT_EQ(ThreadPool_AddJob(nullptr, nullptr), 0);
}

struct CallbackLog {
  // Callbacks run on worker threads, so events is guarded by lock.
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    // Count matches by prefix, since rfind at position 0 only finds a match at the start.
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
};

TEST_F(ThreadPoolTest, WorkersRunJobsSideBySideAndCallTheCallbacks) {
  CallbackLog log;
  ThreadPool_SetThreadStartCallback(&log, [](void* c) { static_cast<CallbackLog*>(c)->Add("thread start"); });
  ThreadPool_SetThreadEndCallback(&log, [](void* c) { static_cast<CallbackLog*>(c)->Add("thread end"); });
  // When a job starts it is still counted as queued, so the count is at least 1. At its end the
  // count can be 0.
  ThreadPool_SetJobStartCallback(&log, [](void* c, void* argument, int32_t queued) {
    static_cast<CallbackLog*>(c)->Add("job start " + std::to_string(reinterpret_cast<intptr_t>(argument)) +
                                      (queued >= 1 ? "" : " bad count"));
  });
  ThreadPool_SetJobEndCallback(&log, [](void* c, void* argument, int32_t queued) {
    static_cast<CallbackLog*>(c)->Add("job end " + std::to_string(reinterpret_cast<intptr_t>(argument)) +
                                      (queued >= 0 ? "" : " bad count"));
  });
  ASSERT_EQ(ThreadPool_SetThreadCount(3), 1);
  EXPECT_EQ(Running(), 3);
  constexpr int kJobs = 30;
  for (intptr_t i = 0; i < kJobs; ++i) ASSERT_EQ(ThreadPool_AddJob(reinterpret_cast<void*>(i), SlowJob), 1);
  EXPECT_EQ(ThreadPool_WaitForExit(20000), 1);

  std::vector<intptr_t> ran = record_.order;
  std::sort(ran.begin(), ran.end());
  ASSERT_EQ(ran.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  // With workers present, no job runs on the waiting thread.
  EXPECT_EQ(record_.threads.count(GetCurrentThreadId()), 0u);
  // At least two SlowJob calls overlapped.
  EXPECT_GE(record_.mostActive.load(), 2);
  EXPECT_EQ(log.Count("job start"), kJobs);
  EXPECT_EQ(log.Count("job end"), kJobs);
  EXPECT_EQ(log.Count("job start 17"), 1);
  EXPECT_EQ(log.Count("job end 17"), 1);
  EXPECT_FALSE(std::any_of(log.events.begin(), log.events.end(),
                           [](const std::string& e) { return Contains(e, "bad count"); }));
  EXPECT_EQ(log.Count("thread start"), 3);

  ThreadPool_Shutdown();
  // Shutdown ends all three workers, each calling the thread-end callback once.
  EXPECT_EQ(log.Count("thread end"), 3);
  EXPECT_EQ(Running(), 0);
  EXPECT_EQ(ThreadPool_SetThreadCount(2), 0);  // a pool that was shut down stays so until Init
}

TEST_F(ThreadPoolTest, AFullTableRefusesTheNextJob) {
  StartLog(DEBUG_FLAG_FILE);
  for (intptr_t i = 0; i < THREAD_POOL_CAPACITY; ++i) {
    ASSERT_EQ(ThreadPool_AddJob(reinterpret_cast<void*>(i), RecordJob), 1);
  }
  EXPECT_EQ(ThreadPool_AddJob(reinterpret_cast<void*>(-1), RecordJob), 0);
  EXPECT_TRUE(Contains(Log(), "Error: Thread pool job table is full [10000]")) << Log();
  EXPECT_EQ(Queued(), THREAD_POOL_CAPACITY);
  EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
  EXPECT_EQ(record_.order.size(), static_cast<size_t>(THREAD_POOL_CAPACITY));
  EXPECT_EQ(std::count(record_.order.begin(), record_.order.end(), -1), 0);
  // Entries are free again.
  EXPECT_EQ(ThreadPool_AddJob(reinterpret_cast<void*>(-2), RecordJob), 1);
}

TEST_F(ThreadPoolTest, AWaitThatRunsOutLeavesTheJobsQueued) {
  ASSERT_EQ(ThreadPool_SetThreadCount(1), 1);
  ThreadPool_AddJob(reinterpret_cast<void*>(1), BlockedJob);
  ThreadPool_AddJob(reinterpret_cast<void*>(2), RecordJob);
  auto start = Clock::now();
  // The only worker is held by job 1, so the 250 ms wait, taken in 100 ms steps, gives up after at
  // least 290 ms.
  EXPECT_EQ(ThreadPool_WaitForExit(250), 0);
  EXPECT_GE(Clock::now() - start, 290ms);
  // The running job is still counted along with the waiting one.
  EXPECT_EQ(Queued(), 2);
  record_.release = true;
  EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
  EXPECT_EQ(record_.order, (std::vector<intptr_t>{1, 2}));
}

constexpr UINT kDouble = WM_USER + 1;
constexpr UINT kCount = WM_USER + 2;
std::atomic<int> g_counted{0};

LRESULT WaiterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // 21 sent as kDouble comes back as 42.
  if (message == kDouble) return static_cast<LRESULT>(wParam * 2);
  if (message == kCount) {
    g_counted++;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::atomic<HWND> g_waiterWindow{nullptr};
std::atomic<LRESULT> g_sentAnswer{0};

// SendMessageW blocks the worker until the window's own thread, the test thread, handles the
// message.
void SendToWaiter(void*) { g_sentAnswer = SendMessageW(g_waiterWindow.load(), kDouble, 21, 0); }

TEST_F(ThreadPoolTest, TheWaiterKeepsItsWindowMessagesFlowing) {
  WNDCLASSEXW windowClass{};
  windowClass.lpfnWndProc = WaiterProc;
  windowClass.lpszClassName = u"ThreadPoolWaiter";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, u"ThreadPoolWaiter", u"waiter", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_waiterWindow = window;
  g_counted = 0;
  g_sentAnswer = 0;
  // Three kCount messages and a WM_QUIT with code 3 are queued before any waiting starts.
  for (int i = 0; i < 3; ++i) PostMessageW(window, kCount, 0, 0);
  PostQuitMessage(3);

  ASSERT_EQ(ThreadPool_SetThreadCount(1), 1);
  // The job waits for this thread to answer; only the waiting loop can do it.
  ThreadPool_AddJob(nullptr, SendToWaiter);
  // This wait can succeed only because the pump lets the sent message through, so the worker can
  // return.
  EXPECT_EQ(ThreadPool_WaitForExit(10000), 1);
  EXPECT_EQ(g_sentAnswer.load(), 42);

  // Posted messages go one per step of the wait; WM_QUIT is left for the caller's own loop.
  ThreadPool_AddJob(nullptr, BlockedJob);
  // The 500 ms wait has enough steps to handle all three posted messages.
  EXPECT_EQ(ThreadPool_WaitForExit(500), 0);
  EXPECT_EQ(g_counted.load(), 3);
  MSG message;
  // WM_QUIT is still in this thread's queue after the wait.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u);
  record_.release = true;
  EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
  DestroyWindow(window);
}

TEST_F(ThreadPoolTest, LoweringTheCountRetiresIdleWorkers) {
  ASSERT_EQ(ThreadPool_SetThreadCount(4), 1);
  EXPECT_EQ(Running(), 4);
  ASSERT_EQ(ThreadPool_SetThreadCount(2), 1);
  // Retirement happens on the workers' own time, so the count is polled.
  EXPECT_TRUE(WaitUntil([&] { return Running() == 2; }));
  // After another 250 ms the count is still 2, so retired workers are not replaced.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(Running(), 2);
  for (intptr_t i = 0; i < 4; ++i) ThreadPool_AddJob(reinterpret_cast<void*>(i), RecordJob);
  EXPECT_EQ(ThreadPool_WaitForExit(5000), 1);
  EXPECT_EQ(record_.order.size(), 4u);
  EXPECT_EQ(record_.threads.count(GetCurrentThreadId()), 0u);
  // The retired workers are not counted off twice.
  ThreadPool_Shutdown();
  EXPECT_EQ(Running(), 0);
}

TEST_F(ThreadPoolTest, APausedPoolHoldsItsJobsUntilResumed) {
  ASSERT_EQ(ThreadPool_SetThreadCount(1), 1);
  ThreadPool_Pause();
  ThreadPool_AddJob(reinterpret_cast<void*>(5), RecordJob);
  // Paused for 300 ms, the single worker runs nothing, and the job stays queued.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(record_.order.empty());
  EXPECT_EQ(Queued(), 1);
  ThreadPool_Resume();
  EXPECT_EQ(ThreadPool_WaitForExit(5000), 1);
  EXPECT_EQ(record_.order, (std::vector<intptr_t>{5}));
}

TEST_F(ThreadPoolTest, ClearingWhileAJobRunsKeepsTheCountRight) {
  ASSERT_EQ(ThreadPool_SetThreadCount(1), 1);
  ThreadPool_AddJob(reinterpret_cast<void*>(1), BlockedJob);
  ThreadPool_AddJob(reinterpret_cast<void*>(2), RecordJob);
  // Job 1 must be running before the clear, so that the clear meets a running job.
  ASSERT_TRUE(WaitUntil([&] { return record_.started.load() == 1; }));
  // Clearing drops job 2, while job 1 keeps running and is no longer counted.
  ThreadPool_ClearJobs();
  EXPECT_EQ(Queued(), 0);
  // Takes the entry the running job came from.
  ThreadPool_AddJob(reinterpret_cast<void*>(3), RecordJob);
  record_.release = true;
  EXPECT_EQ(ThreadPool_WaitForExit(5000), 1);
  // Job 2 never runs, and job 3 runs after job 1.
  EXPECT_EQ(record_.order, (std::vector<intptr_t>{1, 3}));
  // Job 1 finishing after the clear does not push the count below zero.
  EXPECT_EQ(Queued(), 0);
}

TEST_F(ThreadPoolTest, ShutdownReportsTheJobsThatNeverRan) {
  StartLog(DEBUG_FLAG_FILE);
  ASSERT_EQ(ThreadPool_SetThreadCount(2), 1);
  // Paused, neither worker takes the two jobs before Shutdown.
  ThreadPool_Pause();
  ThreadPool_AddJob(reinterpret_cast<void*>(1), RecordJob);
  ThreadPool_AddJob(reinterpret_cast<void*>(2), SlowJob);
  // Shutdown logs each job that never ran with its table index and function address, and it still
  // stops the workers.
  ThreadPool_Shutdown();
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "Thread pool job was never completed [0 @ " + Hex32(reinterpret_cast<void*>(RecordJob)) + "]"))
      << log;
  EXPECT_TRUE(Contains(log, "Thread pool job was never completed [1 @ " + Hex32(reinterpret_cast<void*>(SlowJob)) + "]"))
      << log;
  EXPECT_FALSE(Contains(log, "Unable to shutdown"));
  EXPECT_EQ(Running(), 0);
  EXPECT_TRUE(record_.order.empty());
  EXPECT_EQ(Queued(), 2);  // reported, not cleared
}

}  // namespace
