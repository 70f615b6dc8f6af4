// The engine window and its hosted control outside a job: creation registers the window under
// both names and announces the control, sizing keeps the control at least one pixel wide and
// gives it the size even when only the control had lost it, and destruction takes it all down again.
#include "engine_job_harness.h"
#include "mshtml.h"
#include "velloc_browser.h"
#include "velloc_driver.h"

using namespace engine_test;

TEST(EngineWindow, CreationSizingAndDestruction) {
  Job job;
  VellocStruct* velloc = job.velloc;
  ASSERT_EQ(Velloc_CreateWindow(velloc), 1) << job.Error();
  ASSERT_NE(velloc->Window, nullptr);
  ASSERT_NE(velloc->OleObject, nullptr);
  ASSERT_NE(velloc->WebBrowser, nullptr);
  EXPECT_EQ(job.Error(), "");

  // Registered under its GUID text (32 lower-case hex digits) and its thread id.
  ASSERT_EQ(strlen(velloc->IdGuidString), 32u);
  EXPECT_EQ(strspn(velloc->IdGuidString, "0123456789abcdef"), 32u);
  EXPECT_EQ(std::string(velloc->ThreadIdString), std::to_string(GetCurrentThreadId()));
  HWND found = nullptr;
  EXPECT_EQ(ScriptDispatcher_Lookup(velloc->IdGuidString, &found), 1);
  EXPECT_EQ(found, velloc->Window);
  EXPECT_EQ(ScriptDispatcher_Lookup(velloc->ThreadIdString, &found), 1);
  EXPECT_EQ(found, velloc->Window);

  MSG message;
  ASSERT_EQ(PeekMessageW(&message, velloc->Window, 0, 0, PM_REMOVE), TRUE);
  EXPECT_EQ(message.message, WM_VELLOC_BROWSER_READY);

  // A window of no size still leaves the control one pixel each way.
  ASSERT_EQ(Velloc_ResizeBrowser(velloc, 0, 0), 1) << job.Error();
  RECT rect{};
  GetWindowRect(velloc->Window, &rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  LONG width = 0, height = 0;
  velloc->WebBrowser->get_Width(&width);
  velloc->WebBrowser->get_Height(&height);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 1);

  ASSERT_EQ(Velloc_ResizeBrowser(velloc, 800, 600), 1);
  velloc->WebBrowser->get_Width(&width);
  EXPECT_EQ(width, 800);
  // The window has the size already, the control, sized on its own since, has not: it gets it again
  // (a control left smaller than the page would draw only that much of it).
  velloc->WebBrowser->put_Width(640);
  ASSERT_EQ(Velloc_ResizeBrowser(velloc, 800, 600), 1);
  velloc->WebBrowser->get_Width(&width);
  EXPECT_EQ(width, 800);

  const std::string guid = velloc->IdGuidString;
  const std::string thread = velloc->ThreadIdString;
  EXPECT_EQ(Velloc_DestroyWindow(velloc), 1);
  EXPECT_EQ(velloc->Window, nullptr);
  EXPECT_EQ(velloc->OleObject, nullptr);
  EXPECT_EQ(velloc->WebBrowser, nullptr);
  EXPECT_EQ(velloc->State, 7);
  EXPECT_EQ(ScriptDispatcher_Lookup(guid.c_str(), &found), 0);
  EXPECT_EQ(ScriptDispatcher_Lookup(thread.c_str(), &found), 0);
}

TEST(EngineWindow, ResizingWithoutAWindowOrControlFails) {
  Job job;
  EXPECT_EQ(Velloc_ResizeBrowser(job.velloc, 10, 10), 0);
  EXPECT_EQ(job.Error(), "Browser window has not been created. ");
}

// A control that cannot announce itself ready (here: no event sink to connect) ends the job at
// once instead of leaving it waiting for ever.
TEST(EngineWindow, AControlThatNeverGetsReadyFailsTheJob) {
  Job job;
  EventsStruct* sink = job.velloc->EventSink;
  job.velloc->EventSink = nullptr;
  EXPECT_FALSE(job.Run("http://127.0.0.1:9/", std::chrono::seconds(10)));
  job.velloc->EventSink = sink;
  EXPECT_EQ(job.velloc->State, 8);
  EXPECT_EQ(job.Error(), "Unable to attach browser events [00]. ");
  EXPECT_EQ(job.velloc->Window, nullptr);
  EXPECT_LT(job.ended, 2.0);
}
