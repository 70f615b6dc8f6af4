// The dialog watchdog on real windows of the engine's thread, titled as the control's own
// dialogs are.
#include "test_window.h"
#include "driver_fixture.h"

#include <map>
#include <thread>

using namespace driver_test;

namespace {

// Command ids each test window received, in order; the window procedure has no user data to reach
// the test, so this map is global and cleared in SetUp.
std::map<HWND, std::vector<int>> g_pressed;

// Records the low word of wParam of each WM_COMMAND, the id of the button pressed, and does not
// close the window; everything else goes to the default procedure.
LRESULT RecordingDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    g_pressed[window].push_back(static_cast<int>(LOWORD(wParam)));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class DialogTest : public DriverTest {
 protected:
  std::vector<HWND> dialogs;

  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(velloc::test::RegisterTestWindowClass(u"DriverTestDialog", RecordingDialogProc));
    g_pressed.clear();
  }
  void TearDown() override {
    // Skips windows that are already gone.
    for (HWND dialog : dialogs)
      if (IsWindow(dialog)) DestroyWindow(dialog);
    DriverTest::TearDown();
  }
  // Creates a small top-level window on the test thread and sets its title, which the sweep
  // compares.
  HWND Dialog(const char* title) {
    HWND dialog = CreateWindowExW(0, u"DriverTestDialog", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    SetWindowTextA(dialog, title);
    dialogs.push_back(dialog);
    return dialog;
  }
};

}  // namespace

TEST_F(DialogTest, EachRecognisedTitleGetsItsButtons) {
  struct Case {
    const char* title;
    std::vector<int> buttons;
  };
  // Buttons in the order they are pressed. The rows "security alert" and "Error!" get nothing, so
  // titles match exactly, with case.
  const Case cases[] = {
      {"Explorer User Prompt", {IDCANCEL, IDNO, IDYES}},  // no field for the answer
      {"Choose a digital certificate", {IDOK}},
      {"Security Alert", {IDYES}},
      {"File Download - Security Warning", {IDCANCEL}},
      {"Error", {IDNO}},
      {"Internet Explorer Script Error", {IDYES}},
      {"Microsoft Internet Explorer", {IDNO, IDOK}},
      {"Security Information", {IDOK}},
      {"The adobe FLASH player is not responding", {IDYES}},
      {"security alert", {}},
      {"Error!", {}},
      {"A page", {}},
  };
  std::vector<HWND> windows;
  for (const Case& c : cases) windows.push_back(Dialog(c.title));
  // A single sweep handles every recognised window and returns 1.
  EXPECT_EQ(Velloc_SweepDialogs(velloc), 1);
  for (size_t i = 0; i < windows.size(); i++) {
    SCOPED_TRACE(cases[i].title);
    EXPECT_EQ(g_pressed[windows[i]], cases[i].buttons);
  }
}

TEST_F(DialogTest, APromptWithAFieldIsAnsweredWithTheFixedText) {
  HWND prompt = Dialog("Explorer User Prompt");
  // With an Edit child the prompt gets the fixed text and IDOK, not the three buttons of the
  // prompt without a field.
  HWND edit = CreateWindowExW(0, u"Edit", u"default", WS_CHILD, 0, 0, 10, 10, prompt, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  Velloc_SweepDialogs(velloc);
  char text[64] = {};
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "B mtjh jun");
  EXPECT_EQ(g_pressed[prompt], std::vector<int>{IDOK});
}

TEST_F(DialogTest, TheEngineWindowUntitledWindowsAndOtherThreadsAreLeftAlone) {
  HWND untitled = Dialog("");
  HWND foreign = nullptr;
  std::atomic<int> step{0};
  std::thread other([&] {
    foreign = CreateWindowExW(0, u"DriverTestDialog", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowTextA(foreign, "Security Alert");
    // step 1 tells the test the foreign window exists; the thread then waits for step 2 and
    // destroys its own window, since a window belongs to its creating thread.
    step = 1;
    while (step != 2) std::this_thread::yield();
    DestroyWindow(foreign);
  });
  while (step != 1) std::this_thread::yield();
  // The engine window's title is the page URL, which may look like anything; this one records
  // presses.
  HWND engine = Dialog("Error");
  // The engine window is given a recognised title to show that the sweep skips velloc->Window.
  velloc->Window = engine;
  Velloc_SweepDialogs(velloc);
  step = 2;
  other.join();
  EXPECT_TRUE(g_pressed[engine].empty());
  EXPECT_TRUE(g_pressed[untitled].empty());
  EXPECT_TRUE(g_pressed[foreign].empty());
  // Restores the engine window the fixture set, for the fixture's teardown.
  velloc->Window = window;
}
