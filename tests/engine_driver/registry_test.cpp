// The process-wide window registry, shared by every engine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "script_dispatcher.h"

namespace {

// Distinct non-null handles built from small numbers; no window exists, so the registry only
// stores and returns these values.
HWND FakeWindow(intptr_t n) { return reinterpret_cast<HWND>(0x1000 + n); }

// Each test gets a fresh registry, so names left by one test cannot be found in the next.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ScriptDispatcher_Create(); }
  void TearDown() override { ScriptDispatcher_Destroy(); }
};

TEST_F(RegistryTest, TwoThreadsRegisterFourNamesAndSeeEachOthers) {
  std::atomic<int> registered{0};
  std::atomic<bool> done{false};
  // Each thread registers a 32-character name ending in its number and a decimal name, then stays
  // alive until done is set, so the lookups run while both registering threads still exist.
  auto engine = [&](int n, std::string* threadName) {
    *threadName = std::to_string(1000 + n);
    ScriptDispatcher_Register(("0123456789abcdef0123456789abcde" + std::to_string(n)).c_str(), FakeWindow(n));
    ScriptDispatcher_Register(threadName->c_str(), FakeWindow(n));
    registered++;
    while (!done) std::this_thread::yield();
  };
  std::string name1, name2;
  std::thread a(engine, 1, &name1);
  std::thread b(engine, 2, &name2);
  while (registered < 2) std::this_thread::yield();
  HWND window = nullptr;
  EXPECT_EQ(ScriptDispatcher_Lookup(name1.c_str(), &window), 1);
  EXPECT_EQ(window, FakeWindow(1));
  EXPECT_EQ(ScriptDispatcher_Lookup(name2.c_str(), &window), 1);
  EXPECT_EQ(window, FakeWindow(2));
  // GUID names compare ignoring case.
  EXPECT_EQ(ScriptDispatcher_Lookup("0123456789ABCDEF0123456789ABCDE2", &window), 1);
  EXPECT_EQ(window, FakeWindow(2));
  done = true;
  a.join();
  b.join();
  // The entries outlive the threads that made them; the second unregister returns 0 because the
  // name is gone, and a failed lookup writes null into the handle.
  EXPECT_EQ(ScriptDispatcher_Unregister(name1.c_str()), 1);
  EXPECT_EQ(ScriptDispatcher_Unregister(name1.c_str()), 0);
  EXPECT_EQ(ScriptDispatcher_Lookup(name1.c_str(), &window), 0);
  EXPECT_EQ(window, nullptr);
}

TEST_F(RegistryTest, RegisteringANameAgainReplacesItsWindow) {
  // Names compare ignoring case, so ENGINE replaces the window kept under engine instead of adding
  // a second entry.
  ScriptDispatcher_Register("engine", FakeWindow(1));
  ScriptDispatcher_Register("ENGINE", FakeWindow(2));
  HWND window = nullptr;
  EXPECT_EQ(ScriptDispatcher_Lookup("Engine", &window), 1);
  EXPECT_EQ(window, FakeWindow(2));
  EXPECT_EQ(ScriptDispatcher_Unregister("engine"), 1);
  EXPECT_EQ(ScriptDispatcher_Lookup("engine", &window), 0);
}

// A 300-byte name is kept as its first 239 bytes; 238 bytes do not match, so lookup compares the
// whole stored name rather than a prefix.
TEST_F(RegistryTest, LongNamesAreCutTo239Bytes) {
  const std::string longName(300, 'n');
  ScriptDispatcher_Register(longName.c_str(), FakeWindow(7));
  HWND window = nullptr;
  EXPECT_EQ(ScriptDispatcher_Lookup(std::string(239, 'n').c_str(), &window), 1);
  EXPECT_EQ(window, FakeWindow(7));
  EXPECT_EQ(ScriptDispatcher_Lookup(std::string(238, 'n').c_str(), &window), 0);
}

// Four threads each register 500 names and remove the odd-numbered half; exactly 4 × 250 = 1000
// lookups succeed only if no concurrent insert or removal loses another thread's entry.
TEST_F(RegistryTest, ConcurrentUseKeepsEveryEntry) {
  std::thread threads[4];
  for (int t = 0; t < 4; t++) {
    threads[t] = std::thread([t] {
      for (int i = 0; i < 500; i++) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        ScriptDispatcher_Register(name.c_str(), FakeWindow(i));
        HWND window = nullptr;
        ScriptDispatcher_Lookup(name.c_str(), &window);
        if (i % 2) ScriptDispatcher_Unregister(name.c_str());
      }
    });
  }
  for (auto& t : threads) t.join();
  HWND window = nullptr;
  int found = 0;
  for (int t = 0; t < 4; t++)
    for (int i = 0; i < 500; i++) found += ScriptDispatcher_Lookup((std::to_string(t) + "-" + std::to_string(i)).c_str(), &window);
  EXPECT_EQ(found, 4 * 250);
}

TEST(RegistryLifetime, WithoutARegistryNothingIsFound) {
  // Destroy runs with no registry in place and still returns 1; afterwards register returns 0 and
  // lookup sets the handle to null.
  ScriptDispatcher_Destroy();
  EXPECT_EQ(ScriptDispatcher_Register("x", FakeWindow(1)), 0);
  HWND window = FakeWindow(1);
  EXPECT_EQ(ScriptDispatcher_Lookup("x", &window), 0);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(ScriptDispatcher_Destroy(), 1);  // twice is harmless
}

}  // namespace
