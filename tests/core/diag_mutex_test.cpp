// Mutexes: ownership by thread with recursion, time-outs, names shared within the process and
// across processes, and release by the kernel when a holder dies. Also signals.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "diag_log_fixture.h"

namespace {

// The process id in the name keeps runs of the test side by side from sharing a mutex.
std::u16string UniqueName(const char* what) {
  char name[128];
  snprintf(name, sizeof(name), "Global\\DiagTest-%s-%d", what, (int)getpid());
  return DiagWide(name);
}

// An empty name leaves the mutex unnamed. "everyone" opens it to all users.
MutexStruct* NewMutex(const std::u16string& name = u"", bool everyone = false) {
  MutexStruct* mutex = nullptr;
  EXPECT_EQ(Mutex_Create(&mutex), 1);
  if (!name.empty()) Mutex_SetName(mutex, name.c_str());
  if (everyone) Mutex_SetEveryone(mutex, 1);
  return mutex;
}

// Tries the lock from another thread, as another owner would.
int LockFromOtherThread(MutexStruct* mutex, uint32_t timeoutMs) {
  // The result is read only after join, so the test thread never sees a half-finished value.
  int result = -1;
  std::thread other([&] {
    result = Mutex_Lock(mutex, timeoutMs, __FILE__, __LINE__);
    // A successful lock is released at once, so the test thread finds the mutex as it left it.
    if (result) Mutex_Unlock(mutex, __FILE__, __LINE__);
  });
  other.join();
  return result;
}

}  // namespace

using DiagMutexTest = DiagLogTest;

TEST_F(DiagMutexTest, ZeroTimeOutOnANeverLockedMutexFails) {
  MutexStruct* mutex = NewMutex();
  // A zero time-out on a mutex that has never been locked fails. After one lock and unlock cycle,
  // the same call succeeds.
  EXPECT_EQ(Mutex_Lock(mutex, 0, __FILE__, __LINE__), 0);
  ASSERT_EQ(Mutex_Lock(mutex, 100, __FILE__, __LINE__), 1);
  ASSERT_EQ(Mutex_Unlock(mutex, __FILE__, __LINE__), 1);
  EXPECT_EQ(Mutex_Lock(mutex, 0, __FILE__, __LINE__), 1) << "free and existing now";
  EXPECT_EQ(Mutex_Unlock(mutex, __FILE__, __LINE__), 1);
  // A call with no source file is refused.
  EXPECT_EQ(Mutex_Lock(mutex, 100, nullptr, 0), 0) << "no source file";
  Mutex_Destroy(&mutex);
  EXPECT_EQ(mutex, nullptr);
}

TEST_F(DiagMutexTest, OwnerMayLockAgainOthersWait) {
  StartLog(DEBUG_FLAG_FILE);
  MutexStruct* mutex = NewMutex();
  ASSERT_EQ(Mutex_Lock(mutex, MUTEX_INFINITE, __FILE__, __LINE__), 1);
  // The owning thread locks again at once. The mutex is now held twice and needs two unlocks.
  ASSERT_EQ(Mutex_Lock(mutex, 10, __FILE__, __LINE__), 1);
  EXPECT_EQ(LockFromOtherThread(mutex, 30), 0);
  EXPECT_EQ(Mutex_Unlock(mutex, __FILE__, __LINE__), 1);
  EXPECT_EQ(LockFromOtherThread(mutex, 30), 0) << "still held once";
  EXPECT_EQ(Mutex_Unlock(mutex, __FILE__, __LINE__), 1);
  EXPECT_EQ(LockFromOtherThread(mutex, 30), 1);
  // After the other thread's lock and unlock, the test thread no longer owns the mutex. Its unlock
  // fails and is logged with the file and line given.
  EXPECT_EQ(Mutex_Unlock(mutex, "caller.cpp", 77), 0) << "not the owner";
  EXPECT_EQ(Log(), "Failed to release mutex [(1), caller.cpp @ Line 77]\n");
  Mutex_Destroy(&mutex);
}

TEST_F(DiagMutexTest, RecordsOfOneNameShareOneLock) {
  std::u16string name = UniqueName("shared");
  MutexStruct* first = NewMutex(name);
  MutexStruct* second = NewMutex(name);
  char16_t read[300];
  ASSERT_EQ(Mutex_GetName(second, read, 300), 1);
  EXPECT_EQ(std::u16string(read), name);
  EXPECT_EQ(Mutex_HasName(first), 1);

  ASSERT_EQ(Mutex_Lock(first, 100, __FILE__, __LINE__), 1);
  // Two records with one name are one lock, so the owning thread's lock on the second record
  // counts as recursion.
  EXPECT_EQ(Mutex_Lock(second, 100, __FILE__, __LINE__), 1) << "same owner, same mutex";
  Mutex_Unlock(second, __FILE__, __LINE__);
  // The first record still holds the lock, so another thread times out on the second record.
  EXPECT_EQ(LockFromOtherThread(second, 30), 0);
  Mutex_Unlock(first, __FILE__, __LINE__);
  EXPECT_EQ(LockFromOtherThread(second, 30), 1);
  Mutex_Destroy(&first);
  Mutex_Destroy(&second);
}

TEST_F(DiagMutexTest, NamedMutexSpansProcessesAndDiesWithItsHolder) {
  std::u16string name = UniqueName("process");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The pipe makes the parent wait until the child holds the lock before it tries the lock itself.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MutexStruct* held = NewMutex(name, true);
    char ok = Mutex_Lock(held, MUTEX_INFINITE, __FILE__, __LINE__) ? '1' : '0';
    // The child leaves with _exit, which skips the atexit handlers and static destructors of its
    // forked copy of the test program.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();  // holds the lock until killed
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  MutexStruct* mutex = NewMutex(name, true);
  EXPECT_EQ(Mutex_Lock(mutex, 100, __FILE__, __LINE__), 0) << "held by the other process";
  // Killing the child and reaping it must free the lock, with no unlock ever called.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Mutex_Lock(mutex, 2000, __FILE__, __LINE__), 1) << "released by the holder's death";
  Mutex_Unlock(mutex, __FILE__, __LINE__);
  Mutex_Destroy(&mutex);
  close(ready[0]);
  close(ready[1]);

  // The lock file is open to everyone, under a name safe for the file system.
  std::string file = "/tmp/velloc-locks/Global%5CDiagTest-process-" + std::to_string(getpid());
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  // The lock file is removed so that runs do not leave files behind.
  unlink(file.c_str());
}

TEST(DiagSignal, ManualResetStaysSetForAllWaiters) {
  SIGNAL signal = nullptr;
  ASSERT_EQ(Signal_Create(&signal), 1);
  int state = -1;
  ASSERT_EQ(Signal_Get(signal, &state), 1);
  EXPECT_EQ(state, 0);
  std::atomic<int> woken{0};
  std::thread waiters[3];
  for (auto& waiter : waiters) {
    waiter = std::thread([&] {
      int set = 0;
      // After the wait, "set" holds the signal's state, so each of the three threads adds 1 if it
      // was woken by the Set.
      Signal_Wait(signal, &set, MUTEX_INFINITE, __FILE__, __LINE__);
      woken += set;
    });
  }
  Signal_Set(signal, 1);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
  // A zero time-out reads the state without blocking. The state stays 1 because the reset is
  // manual.
  Signal_Wait(signal, &state, 0, __FILE__, __LINE__);
  EXPECT_EQ(state, 1);
  Signal_Set(signal, 0);
  // Once the signal is cleared, a 20 ms wait times out and reports 0.
  Signal_Wait(signal, &state, 20, __FILE__, __LINE__);
  EXPECT_EQ(state, 0);

  SIGNAL a = nullptr, b = nullptr;
  // Two signals created under one name share their state.
  ASSERT_EQ(Signal_CreateNamed(&a, u"diag-named"), 1);
  ASSERT_EQ(Signal_CreateNamed(&b, u"diag-named"), 1);
  Signal_Set(a, 1);
  Signal_Get(b, &state);
  EXPECT_EQ(state, 1) << "one name, one signal";
  Signal_Destroy(&a);
  Signal_Destroy(&b);
  Signal_Destroy(&signal);
  EXPECT_EQ(signal, nullptr);

  volatile int32_t counter = 0;
  // Both calls return the counter's value after the change.
  EXPECT_EQ(Interlocked_Increment(&counter), 1);
  EXPECT_EQ(Interlocked_Decrement(&counter), 0);
}
