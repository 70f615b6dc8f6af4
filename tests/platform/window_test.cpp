// The in-process window layer: creation and destruction, queues across threads, enumeration, text,
// timers and the fate of handles after their window is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kDouble = WM_USER + 1;     // answers wParam * 2
constexpr UINT kSendBack = WM_USER + 2;   // sends kDouble to the window in lParam, answers its result
// No case handles it in RecordingProc, so it goes to DefWindowProcW; only its record in g_seen
// matters.
constexpr UINT kProbe = WM_APP + 7;

// One record per message RecordingProc handled, including the thread that ran it, so tests can
// check order and owner thread.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  DWORD thread;
  bool childAlive;  // for WM_DESTROY: whether the window's first child still existed
  // Filled only for WM_NCCREATE and WM_CREATE, from CREATESTRUCTW's lpCreateParams; null for every
  // other message.
  void* createParam;
};

// Guards g_seen, because procedures run on the test thread and on other threads that own windows.
std::mutex g_seenLock;
std::vector<Seen> g_seen;
// Atomic because a test sets it before DestroyWindow, and RecordingProc reads it at WM_DESTROY.
std::atomic<HWND> g_watchedChild{nullptr};

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Seen seen{window, message, wParam, GetCurrentThreadId(), false, nullptr};
  if (message == WM_NCCREATE || message == WM_CREATE) {
    seen.createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
  }
  if (message == WM_DESTROY) seen.childAlive = IsWindow(g_watchedChild.load()) != 0;
  {
    // The lock covers only the push and not the dispatch below; kSendBack's nested SendMessageW
    // re-enters RecordingProc, which would otherwise block on the non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.push_back(seen);
  }
  switch (message) {
    case kDouble:
      return static_cast<LRESULT>(wParam * 2);
    case kSendBack:
      // Answers with whatever the other window's kDouble returns; with wParam 5 that is 10.
      return SendMessageW(reinterpret_cast<HWND>(lParam), kDouble, wParam, 0);
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Records each message, then refuses creation by returning -1 from WM_CREATE; the test expects
// CreateWindowExW to give null and one WM_DESTROY.
LRESULT RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RecordingProc(window, message, wParam, lParam);
  if (message == WM_CREATE) return -1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Zero-initialized class with only size, procedure and name set; the returned atom is not checked.
void Register(const char16_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
}

// Copies the matching records under the lock, in arrival order, so callers can read them while
// other threads keep recording.
std::vector<Seen> SeenFor(UINT message) {
  std::lock_guard<std::mutex> guard(g_seenLock);
  std::vector<Seen> found;
  for (const Seen& seen : g_seen) {
    if (seen.message == message) found.push_back(seen);
  }
  return found;
}

// std::u16string stops at the first null, so this relies on GetWindowTextW terminating within the
// 256 units.
std::u16string TitleOf(HWND window) {
  char16_t buffer[256];
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

// Appends each handle to the vector passed through LPARAM; returning TRUE keeps the enumeration
// going.
BOOL Collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// Pumps the calling thread's messages until `done` holds or two seconds pass.
template <typename Predicate>
bool PumpUntil(Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    // The 10 ms wait bounds each round, so the predicate and deadline are rechecked even when
    // nothing arrives; pumping on this thread is what lets cross-thread sends and posts reach its
    // windows.
    if (WaitForMessage(10) && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  // Registered once for the whole suite; later lookups such as "velloctest" and "VELLOCTEST"
  // differ only in case.
  static void SetUpTestSuite() {
    Register(u"VellocTest", RecordingProc);
    Register(u"VellocRefuse", RefusingProc);
  }

  // Clears the shared record and the watched child, so each test sees only its own messages.
  void SetUp() override {
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.clear();
    g_watchedChild = nullptr;
  }

  // Destroys windows newest first; handles a test already destroyed just make DestroyWindow fail,
  // as the destroy test expects. The drain then drops leftover posts and timer messages.
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) DestroyWindow(*it);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // Only non-null windows are kept for TearDown; param reaches WM_NCCREATE and WM_CREATE as
  // lpCreateParams.
  HWND Make(const char16_t* title, HWND parent = nullptr, DWORD style = 0, const char16_t* windowClass = u"VellocTest",
            void* param = nullptr) {
    HWND window = CreateWindowExW(0, windowClass, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, parent, nullptr, nullptr, param);
    if (window != nullptr) made_.push_back(window);
    return window;
  }

  std::vector<HWND> made_;
};

TEST_F(WindowTest, CreationHandsOverParametersAndKeepsWindowData) {
  int marker = 0;
  // The lower-case class name still finds "VellocTest", and GetClassNameW is expected to return
  // the registered spelling.
  HWND window = Make(u"Hidden engine", nullptr, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, u"velloctest", &marker);
  ASSERT_NE(window, nullptr);
  auto nccreate = SeenFor(WM_NCCREATE);
  auto create = SeenFor(WM_CREATE);
  ASSERT_EQ(nccreate.size(), 1u);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(nccreate[0].createParam, &marker);
  EXPECT_EQ(create[0].createParam, &marker);
  EXPECT_EQ(TitleOf(window), u"Hidden engine");

  char16_t name[16];
  // The count excludes the terminator: 10 for "VellocTest", and with a buffer of 5 it copies 4
  // characters plus the null, "Vell".
  EXPECT_EQ(GetClassNameW(window, name, 16), 10);
  EXPECT_EQ(std::u16string(name), u"VellocTest");  // as registered, whatever case was asked for
  EXPECT_EQ(GetClassNameW(window, name, 5), 4);
  EXPECT_EQ(std::u16string(name), u"Vell");

  // SetWindowLongPtrW returns the previous value: 0 for a fresh window, then 1234.
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 5678), 1234);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 5678);
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
  EXPECT_EQ(process, static_cast<DWORD>(getpid()));

  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_GT(rect.right - rect.left, 0);
  // With flags 0 the window becomes 320x200, and the client rect is expected to match exactly;
  // only this call is expected to produce a WM_SIZE.
  ASSERT_TRUE(SetWindowPos(window, HWND_TOP, 0, 0, 320, 200, 0));
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.right, 320);
  EXPECT_EQ(rect.bottom, 200);
  auto sized = SeenFor(WM_SIZE);
  ASSERT_EQ(sized.size(), 1u);
}

TEST_F(WindowTest, RefusedOrImpossibleCreationsLeaveNothingBehind) {
  EXPECT_EQ(Make(u"refused", nullptr, 0, u"VellocRefuse"), nullptr);
  EXPECT_EQ(SeenFor(WM_DESTROY).size(), 1u);  // a refused window is destroyed again
  // An unregistered class and a WS_CHILD window without a parent both yield null.
  EXPECT_EQ(Make(u"x", nullptr, 0, u"NoSuchClass"), nullptr);
  EXPECT_EQ(Make(u"x", nullptr, WS_CHILD), nullptr);
  std::vector<HWND> left;
  // FALSE with an empty list means none of the three failed creations left a window for this
  // thread.
  EXPECT_FALSE(EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&left)));
  EXPECT_TRUE(left.empty());

  WNDCLASSEXW duplicate{};
  duplicate.lpfnWndProc = RecordingProc;
  // The name differs from "VellocTest" only in case, and registration is expected to return 0.
  duplicate.lpszClassName = u"VELLOCTEST";
  EXPECT_EQ(RegisterClassExW(&duplicate), 0);

  Register(u"VellocShortLived", RecordingProc);
  HWND window = Make(u"x", nullptr, 0, u"VellocShortLived");
  ASSERT_NE(window, nullptr);
  // Unregistering fails while a window of the class exists and succeeds once it is destroyed.
  EXPECT_FALSE(UnregisterClassW(u"VellocShortLived", nullptr));
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassW(u"VellocShortLived", nullptr));
}

TEST_F(WindowTest, DestroyRunsDestroyTopDownAndRemovesTheWholeTree) {
  HWND parent = Make(u"parent");
  HWND child = Make(u"child", parent, WS_CHILD);
  HWND grandchild = Make(u"grandchild", child, WS_CHILD);
  // Not WS_CHILD, so parent becomes its owner; GetParent still reports parent.
  HWND owned = Make(u"owned dialog", parent);
  ASSERT_TRUE(parent && child && grandchild && owned);
  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_EQ(GetParent(owned), parent);
  g_watchedChild = child;
  // A message still queued for a window is dropped with it.
  ASSERT_TRUE(PostMessageW(child, kProbe, 0, 0));

  ASSERT_TRUE(DestroyWindow(parent));

  auto destroyed = SeenFor(WM_DESTROY);
  // WM_DESTROY goes top-down with the owned window first: owned, parent, child, grandchild.
  // WM_NCDESTROY goes the other way, with the grandchild's before the child's and the parent's
  // last.
  ASSERT_EQ(destroyed.size(), 4u);
  EXPECT_EQ(destroyed[0].window, owned);
  EXPECT_EQ(destroyed[1].window, parent);
  EXPECT_TRUE(destroyed[1].childAlive);  // children exist while the parent handles WM_DESTROY
  EXPECT_EQ(destroyed[2].window, child);
  EXPECT_EQ(destroyed[3].window, grandchild);
  auto finals = SeenFor(WM_NCDESTROY);
  ASSERT_EQ(finals.size(), 4u);
  EXPECT_EQ(finals[1].window, grandchild);
  EXPECT_EQ(finals[3].window, parent);

  // Every call on a destroyed handle fails or returns 0 or null, and none reaches a procedure.
  for (HWND gone : {parent, child, grandchild, owned}) {
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessageW(gone, kProbe, 0, 0));
    EXPECT_EQ(SendMessageW(gone, kDouble, 4, 0), 0);
    EXPECT_FALSE(SetWindowTextW(gone, u"late"));
    EXPECT_EQ(GetWindowLongPtrW(gone, GWLP_USERDATA), 0);
    EXPECT_EQ(GetParent(gone), nullptr);
    EXPECT_FALSE(DestroyWindow(gone));
  }
  MSG message;
  // The kProbe posted to child was dropped with it, so the queue is empty.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  // A new window never gets an old handle back.
  HWND fresh = Make(u"fresh");
  EXPECT_NE(fresh, parent);
  EXPECT_NE(fresh, grandchild);
}

// A top-level window moved inside another keeps its data, timers and queued messages, goes with its
// new parent, and can never end up inside itself.
TEST_F(WindowTest, SetParentMovesAWindowIntoAnotherWithWhatItHolds) {
  HWND host = Make(u"host");
  HWND other = Make(u"other");
  HWND moved = Make(u"moved");
  ASSERT_TRUE(host && other && moved);
  SetWindowLongPtrW(moved, GWLP_USERDATA, 42);
  ASSERT_TRUE(PostMessageW(moved, kProbe, 7, 0));
  // A top-level window had no parent, so SetParent returns null; the window is expected to gain
  // WS_CHILD.
  EXPECT_EQ(SetParent(moved, host), nullptr);
  EXPECT_EQ(GetParent(moved), host);
  EXPECT_NE(GetWindowLongPtrW(moved, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_EQ(GetWindowLongPtrW(moved, GWLP_USERDATA), 42);
  EXPECT_EQ(FindWindowExW(host, nullptr, nullptr, u"moved"), moved);
  // A null parent searches only top-level windows, and moved is no longer one.
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, u"moved"), nullptr);
  MSG message;
  // The message posted before the move is still queued for the window.
  ASSERT_TRUE(PeekMessageW(&message, moved, kProbe, kProbe, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);

  EXPECT_EQ(SetParent(host, moved), nullptr) << "a window cannot go inside its own child";
  // A window cannot become its own parent either.
  EXPECT_EQ(SetParent(moved, moved), nullptr);
  BOOL movedElsewhere = TRUE;
  // SetParent from a thread that does not own the window fails and leaves the parent unchanged.
  std::thread([&] { movedElsewhere = SetParent(moved, other) != nullptr; }).join();
  EXPECT_FALSE(movedElsewhere);
  EXPECT_EQ(GetParent(moved), host);

  // Returns the previous parent, host.
  EXPECT_EQ(SetParent(moved, other), host);
  ASSERT_TRUE(DestroyWindow(other));
  // Destroying the new parent takes the moved window with it, while the old parent stays.
  EXPECT_FALSE(IsWindow(moved));
  EXPECT_TRUE(IsWindow(host));
}

TEST_F(WindowTest, OnlyTheOwnerThreadDestroysAWindow) {
  HWND window = Make(u"mine");
  BOOL destroyedElsewhere = TRUE;
  // DestroyWindow from a thread that does not own the window fails, and the window survives.
  std::thread([&] { destroyedElsewhere = DestroyWindow(window); }).join();
  EXPECT_FALSE(destroyedElsewhere);
  EXPECT_TRUE(IsWindow(window));
  // WM_CLOSE's default answer destroys the window.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowTest, PostsFromOtherThreadsArriveInOrderOnTheOwnerThread) {
  HWND window = Make(u"target");
  constexpr int kEach = 200;
  // Each thread posts consecutive wParams from its base: 0..199 and 10000..10199.
  auto post = [&](WPARAM base) {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(window, kProbe, base + i, 0));
  };
  std::thread first(post, 0);
  std::thread second(post, 10000);
  // All 400 posts are handled on this thread while it pumps.
  ASSERT_TRUE(PumpUntil([] { return SeenFor(kProbe).size() == 2 * kEach; }));
  first.join();
  second.join();
  WPARAM lastFirst = 0;
  WPARAM lastSecond = 10000;
  for (const Seen& seen : SeenFor(kProbe)) {
    EXPECT_EQ(seen.thread, GetCurrentThreadId());
    // The two streams may interleave, but within each stream every value must follow the previous
    // one; 0 and 10000 have no predecessor, so the check skips them.
    WPARAM& last = seen.wParam < 10000 ? lastFirst : lastSecond;
    if (seen.wParam != 0 && seen.wParam != 10000) {
      EXPECT_EQ(seen.wParam, last + 1);
    }
    last = seen.wParam;
  }
}

TEST_F(WindowTest, PeekFiltersByWindowAndRange) {
  HWND one = Make(u"one");
  HWND two = Make(u"two");
  struct Case {
    const char* name;
    HWND filter;
    UINT min;
    UINT max;
    UINT expected;  // 0: nothing
  };
  // Each case posts WM_USER+10 to one, WM_USER+20 to two and WM_APP+30 to the thread; the range
  // case skips +10 and finds +20, and window one has nothing in that range.
  const Case cases[] = {
      {"everything", nullptr, 0, 0, WM_USER + 10},
      {"window two", two, 0, 0, WM_USER + 20},
      {"thread only", HWND_THREAD_ONLY, 0, 0, WM_APP + 30},
      {"range", nullptr, WM_USER + 15, WM_USER + 25, WM_USER + 20},
      {"range of window one, empty", one, WM_USER + 15, WM_USER + 25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PostMessageW(one, WM_USER + 10, 0, 0));
    ASSERT_TRUE(PostMessageW(two, WM_USER + 20, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 30, 0, 0));
    MSG message{};
    BOOL found = PeekMessageW(&message, c.filter, c.min, c.max, PM_NOREMOVE);
    EXPECT_EQ(found != 0, c.expected != 0);
    if (found) {
      EXPECT_EQ(message.message, c.expected);
      // PM_NOREMOVE left it there.
      MSG again{};
      ASSERT_TRUE(PeekMessageW(&again, c.filter, c.min, c.max, PM_REMOVE));
      EXPECT_EQ(again.message, c.expected);
    }
    // The drain keeps leftovers from shifting the next case.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

TEST_F(WindowTest, AQueueNobodyEmptiesStopsTakingPostsAt10000) {
  HWND window = Make(u"flooded");
  // After 10000 posts, both a window post and a thread post are refused.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(window, kProbe, i, 0));
  EXPECT_FALSE(PostMessageW(window, kProbe, 0, 0));
  EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), kProbe, 0, 0));
  MSG message;
  // Taking one message frees a slot; the oldest post, wParam 0, comes out first.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window, kProbe, 0, 0));
}

TEST_F(WindowTest, QuitComesAfterThePostedMessages) {
  HWND window = Make(u"loop");
  PostMessageW(window, kProbe, 1, 0);
  // Quit is expected after both posts even though it was posted between them; GetMessageW then
  // returns 0 and carries the exit code 7 in wParam.
  PostQuitMessage(7);
  PostMessageW(window, kProbe, 2, 0);
  MSG message;
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.wParam, 2u);
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 7u);
}

TEST_F(WindowTest, SendFromAnotherThreadRunsOnTheOwnerAndReturnsTheAnswer) {
  HWND window = Make(u"answering");
  std::atomic<LRESULT> answer{-1};
  // The sender blocks until this thread's pump runs the procedure; -1 marks that no answer has
  // come yet, and 21 doubled is 42.
  std::thread sender([&] { answer = SendMessageW(window, kDouble, 21, 0); });
  ASSERT_TRUE(PumpUntil([&] { return answer.load() != -1; }));
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  auto handled = SeenFor(kDouble);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].thread, GetCurrentThreadId());
}

TEST_F(WindowTest, ThreadsSendingToEachOtherDoNotLockUp) {
  HWND mine = Make(u"main side");
  std::atomic<LRESULT> answer{-1};
  std::thread other([&] {
    // A window owned by the other thread, so the kSendBack reply must be handled there while that
    // thread still waits.
    HWND theirs = CreateWindowExW(0, u"VellocTest", u"other side", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The main thread answers by sending back to this thread, which is still waiting in SendMessageW.
    answer = SendMessageW(mine, kSendBack, 5, reinterpret_cast<LPARAM>(theirs));
    DestroyWindow(theirs);
  });
  // The main thread must pump for the first send to be handled, and the waiting thread must take
  // the nested send; 5 doubled is 10.
  ASSERT_TRUE(PumpUntil([&] { return answer.load() != -1; }));
  other.join();
  EXPECT_EQ(answer.load(), 10);
}

TEST_F(WindowTest, ASenderIsReleasedWhenTheOwnerThreadEnds) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> sending{false};
  std::thread owner([&] {
    window = CreateWindowExW(0, u"VellocTest", u"never pumps", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    while (!sending) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // the send is now waiting; this thread ends without answering
  });
  while (window.load() == nullptr) std::this_thread::sleep_for(1ms);
  // The owner id is read while the thread is still alive.
  DWORD ownerId = GetWindowThreadProcessId(window, nullptr);
  sending = true;
  // The send returns 0 once the owner ends, and the empty kDouble record shows the procedure never
  // ran.
  EXPECT_EQ(SendMessageW(window, kDouble, 3, 0), 0);
  owner.join();
  EXPECT_FALSE(IsWindow(window));  // a thread's windows end with it
  // Posting to a thread that has ended fails.
  EXPECT_FALSE(PostThreadMessageW(ownerId, kProbe, 0, 0));
  EXPECT_TRUE(SeenFor(kDouble).empty());
}

TEST_F(WindowTest, EnumerationAndSearchFollowTheTree) {
  HWND first = Make(u"first");
  HWND second = Make(u"second");
  HWND panel = Make(u"panel", first, WS_CHILD);
  HWND button = Make(u"OK", panel, WS_CHILD, u"Button");
  HWND edit = Make(u"answer", panel, WS_CHILD, u"Edit");
  HWND edit2 = Make(u"answer 2", panel, WS_CHILD, u"Edit");
  ASSERT_TRUE(first && second && panel && button && edit && edit2);

  std::atomic<HWND> foreign{nullptr};
  std::atomic<bool> release{false};
  std::thread other([&] {
    foreign = CreateWindowExW(0, u"VellocTest", u"Security Alert", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (foreign.load() == nullptr) std::this_thread::sleep_for(1ms);

  std::vector<HWND> list;
  EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&list)));
  // Only this thread's top-level windows are listed, in creation order, and children are not.
  EXPECT_EQ(list, (std::vector<HWND>{first, second}));
  list.clear();
  // A callback that returns FALSE stops the walk, and EnumThreadWindows then returns FALSE.
  EXPECT_FALSE(EnumThreadWindows(GetCurrentThreadId(), [](HWND, LPARAM) -> BOOL { return FALSE; }, 0));
  DWORD otherId = GetWindowThreadProcessId(foreign, nullptr);
  EXPECT_TRUE(EnumThreadWindows(otherId, Collect, reinterpret_cast<LPARAM>(&list)));
  EXPECT_EQ(list, (std::vector<HWND>{foreign.load()}));
  list.clear();
  // All descendants are listed depth-first: panel, then its three children.
  EnumChildWindows(first, Collect, reinterpret_cast<LPARAM>(&list));
  EXPECT_EQ(list, (std::vector<HWND>{panel, button, edit, edit2}));

  // Class names match regardless of case; the second argument resumes the search after that child,
  // and after the last one nothing is found.
  EXPECT_EQ(FindWindowExW(panel, nullptr, u"edit", nullptr), edit);
  EXPECT_EQ(FindWindowExW(panel, edit, u"EDIT", nullptr), edit2);
  EXPECT_EQ(FindWindowExW(panel, edit2, u"Edit", nullptr), nullptr);
  EXPECT_EQ(FindWindowExA(panel, nullptr, "Button", "OK"), button);
  EXPECT_EQ(FindWindowExW(first, nullptr, u"Edit", nullptr), nullptr);  // only direct children
  // FindWindowW finds another thread's top-level window by its title.
  EXPECT_EQ(FindWindowW(nullptr, u"Security Alert"), foreign.load());

  release = true;
  other.join();
  // The other thread's window ended with it, so enumeration finds nothing.
  EXPECT_FALSE(EnumThreadWindows(otherId, Collect, reinterpret_cast<LPARAM>(&list)));
}

TEST_F(WindowTest, TitlesAreCutToTheBufferAndReadableFromOtherThreads) {
  HWND window = Make(u"");
  ASSERT_TRUE(SetWindowTextW(window, u"Explorer User Prompt"));
  // 20 characters, not counting the terminator.
  EXPECT_EQ(GetWindowTextLengthW(window), 20);
  struct Case {
    int size;
    int copied;
    std::u16string text;
  };
  // The size includes the terminator: 9 copies 8 characters, and 1 copies nothing but the null.
  for (const Case& c : {Case{64, 20, u"Explorer User Prompt"}, Case{9, 8, u"Explorer"}, Case{1, 0, u""}}) {
    char16_t buffer[64];
    EXPECT_EQ(GetWindowTextW(window, buffer, c.size), c.copied);
    EXPECT_EQ(std::u16string(buffer), c.text);
  }

  ASSERT_TRUE(SetWindowTextA(window, "Gr\xC3\xBC\xC3\x9F" "e"));  // "Grüße"
  EXPECT_EQ(TitleOf(window), u"Gr\u00FC\u00DFe");
  char narrow[8];
  // The narrow text is counted in UTF-8 bytes: "Gr" plus the two-byte ü is 4 bytes, which fits a
  // buffer of 5 with the null.
  EXPECT_EQ(GetWindowTextA(window, narrow, 5), 4);
  EXPECT_STREQ(narrow, "Gr\xC3\xBC");
  EXPECT_EQ(GetWindowTextA(window, narrow, 4), 2);  // never half a character
  EXPECT_STREQ(narrow, "Gr");

  std::u16string seenThere;
  std::atomic<bool> done{false};
  // The other thread reads the title directly, but its SetWindowTextW is carried out by the owner
  // while the main thread pumps.
  std::thread other([&] {
    seenThere = TitleOf(window);
    SetWindowTextW(window, u"set from afar");  // handled by the owner thread
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  other.join();
  EXPECT_EQ(seenThere, u"Gr\u00FC\u00DFe");
  EXPECT_EQ(TitleOf(window), u"set from afar");
  bool handledHere = false;
  // At least one WM_SETTEXT must have been handled on the test thread.
  for (const Seen& seen : SeenFor(WM_SETTEXT)) handledHere |= seen.thread == GetCurrentThreadId();
  EXPECT_TRUE(handledHere);
}

std::atomic<int> g_timerCalls{0};
void CountingTimer(HWND, UINT, UINT_PTR, DWORD) { g_timerCalls++; }

TEST_F(WindowTest, TimersComeThroughTheQueueUntilKilled) {
  HWND window = Make(u"ticking");
  // With a window, SetTimer returns the given id, 5.
  ASSERT_EQ(SetTimer(window, 5, 20, nullptr), 5u);
  int ticks = 0;
  MSG message;
  auto start = std::chrono::steady_clock::now();
  while (ticks < 3 && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) {
      EXPECT_EQ(message.hwnd, window);
      EXPECT_EQ(message.wParam, 5u);
      ticks++;
    }
    DispatchMessageW(&message);
  }
  // Three 20 ms intervals take 60 ms; the bound allows 5 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  EXPECT_EQ(SeenFor(WM_TIMER).size(), 3u);
  ASSERT_TRUE(KillTimer(window, 5));
  // A second kill of the same timer fails, and no timer message arrives within 60 ms.
  EXPECT_FALSE(KillTimer(window, 5));
  EXPECT_FALSE(WaitForMessage(60));

  // A thread timer with a procedure: DispatchMessageW calls it; a forged WM_TIMER calls nothing.
  g_timerCalls = 0;
  // With no window, SetTimer picks the id itself, and it must not be 0.
  UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimer);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitForMessage(1000));
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(message.wParam, id);
  DispatchMessageW(&message);
  EXPECT_EQ(g_timerCalls.load(), 1);
  // A copy with a different id reaches no timer procedure, so the count stays 1.
  MSG forged = message;
  forged.wParam = id + 1;
  DispatchMessageW(&forged);
  EXPECT_EQ(g_timerCalls.load(), 1);
  EXPECT_TRUE(KillTimer(nullptr, id));

  // A window's timers end with it.
  SetTimer(window, 9, 10, nullptr);
  // Destroying the window removes its timer, so KillTimer fails and no WM_TIMER arrives.
  DestroyWindow(window);
  EXPECT_FALSE(KillTimer(window, 9));
  EXPECT_FALSE(WaitForMessage(40));
}

TEST_F(WindowTest, WaitForMessageWakesOnAPostOrTimesOut) {
  auto start = std::chrono::steady_clock::now();
  // With nothing queued, the wait runs its full 80 ms and returns false.
  EXPECT_FALSE(WaitForMessage(80));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

  DWORD me = GetCurrentThreadId();
  // The post comes after 30 ms, well inside the 5-second wait.
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    PostThreadMessageW(me, kProbe, 0, 0);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForMessage(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  poster.join();
  EXPECT_TRUE(WaitForMessage(0));  // still there until taken
}

}  // namespace
