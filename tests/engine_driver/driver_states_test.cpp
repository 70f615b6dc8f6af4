// How a job moves through the driver's states and ends: the stop request, the exit callback, the
// end states and their results, the document-complete handler's own decisions.
#include "driver_fixture.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace driver_test;

TEST_F(DriverTest, StopStopsTheControlOnceButPostsEveryTime) {
  CountingBrowser browser;
  velloc->WebBrowser = &browser;
  EXPECT_EQ(Velloc_Stop(velloc), 1);
  EXPECT_EQ(Velloc_Stop(velloc), 1);
  EXPECT_EQ(browser.stops, 1);
  EXPECT_EQ(browser.quits, 1);
  EXPECT_EQ(velloc->StopRequested, 1);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_STOPPED, 0, 0}, {WM_VELLOC_STOPPED, 0, 0}}));
}

TEST_F(DriverTest, AStoppedBrowserLeadsThroughStatesSixAndSevenToItsEnd) {
  UseExitCallback();
  EnterWaitState();
  Deliver(WM_VELLOC_STOPPED);
  EXPECT_EQ(Velloc_Process(velloc), 0);
  EXPECT_EQ(velloc->State, 6);
  EXPECT_EQ(Velloc_Process(velloc), 0);  // the pass that finds the change only clears it
  EXPECT_EQ(velloc->State, 6);
  EXPECT_EQ(Velloc_Process(velloc), 0);
  EXPECT_EQ(velloc->State, 7);
  EXPECT_EQ(exitCalls, 1);  // polled once while waiting
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(exitCalls, 2);  // and told once that the job ends
  // No image was taken before the stop: the job did not capture its page.
  EXPECT_EQ(velloc->State, 8);
  EXPECT_EQ(velloc->Window, nullptr);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().second, "Stopped before the page was captured. ");
  EXPECT_EQ(Velloc_Process(velloc), 1);
}

TEST_F(DriverTest, ExitCallbackEndsTheWaitAsAFailureOnlyBeforeTheFirstImage) {
  UseExitCallback();
  exitAnswer = 1;
  EnterWaitState();
  EXPECT_EQ(Velloc_Process(velloc), 0);
  EXPECT_EQ(velloc->State, 7);
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(velloc->State, 8);
  EXPECT_EQ(exitCalls, 2);  // the poll that ended the wait, and the one call when the job ends
  EXPECT_EQ(Error(), "Stopped before the page was captured. ");

  // With an image taken, a stop ends the job as captured.
  velloc->ErrorText[0] = 0;
  EnterWaitState();
  velloc->ImageLoopCount = 1;
  EXPECT_EQ(Velloc_Process(velloc), 0);
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(velloc->State, 9);
}

TEST_F(DriverTest, AnErrorTextFailsTheJobAndIsShownAsItStands) {
  EnterWaitState();
  Velloc_SetState(velloc, 7);
  Velloc_SetError(velloc, u"Cannot navigate web browser [%s]", u"http://x/?a=%25d%s");
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(velloc->State, 8);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().second, "Cannot navigate web browser [http://x/?a=%25d%s]. ");
}

TEST_F(DriverTest, OpenWithoutUrlFailsAtOnceWithAResultLine) {
  char csv[] = "/tmp/velloc-driver-csv-XXXXXX";
  int fd = mkstemp(csv);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(csv);
  std::u16string csv16 = velloc::Utf8ToUtf16(csv);
  Velloc_SetCsvFilename(velloc, csv16.c_str());
  velloc->Window = nullptr;
  EXPECT_EQ(Velloc_Open(velloc, nullptr), 0);
  EXPECT_EQ(velloc->State, 8);
  EXPECT_EQ(Error(), "Invalid or empty url. ");
  std::ifstream file(csv);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("Invalid or empty url"), std::string::npos) << text.str();
  unlink(csv);
}

TEST_F(DriverTest, AJobStartClearsTheResultsOfTheLastOne) {
  Velloc_SetError(velloc, u"old");
  velloc->ImageFileName[0] = u'x';
  velloc->CapturedImageWidth = 5;
  velloc->DocumentCompleteDone = 1;
  velloc->ImageLoopCount = 3;
  Signal_Set(velloc->FirstMeasureSignal, 1);
  Signal_Set(velloc->DocumentWaitSignal, 1);
  velloc->Window = nullptr;
  Velloc_Reset(velloc);  // URL empty: the job ends in its first pass, after the clearing
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(Error(), "Invalid or empty url. ");
  EXPECT_EQ(velloc->ImageFileName[0], 0);
  EXPECT_EQ(velloc->CapturedImageWidth, 0);
  EXPECT_EQ(velloc->DocumentCompleteDone, 0);
  EXPECT_EQ(velloc->ImageLoopCount, 0);
  EXPECT_FALSE(IsSet(velloc->FirstMeasureSignal));
  EXPECT_FALSE(IsSet(velloc->DocumentWaitSignal));
  EXPECT_TRUE(IsSet(velloc->PageTimerSignal));
}

TEST_F(DriverTest, DocumentCompleteHandlerRunsOnceAndStopsOnACanceledNavigation) {
  struct Case {
    const char16_t* title;
    int exitAnswer;
    const char* error;  // empty: the handler goes on to prepare the page
  };
  const Case cases[] = {
      {u"Navigation Canceled", 0, "Navigation canceled. "},
      {u"navigation CANCELED", 0, "Navigation canceled. "},
      {u"Navigation Canceled?", 1, "User aborted. "},
      {u"A page", 1, "User aborted. "},
  };
  UseExitCallback();
  for (const Case& c : cases) {
    SCOPED_TRACE(velloc::Utf16ToUtf8(std::u16string(c.title)));
    velloc->ErrorText[0] = 0;
    velloc->DocumentCompleteDone = 0;
    velloc->StopRequested = 0;
    exitAnswer = c.exitAnswer;
    Velloc_SetTitle(velloc, c.title);
    EXPECT_EQ(Velloc_OnDocumentComplete(velloc), 0);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_STOPPED, 0, 0}}));
    // Once per job, whatever comes after.
    velloc->ErrorText[0] = 0;
    EXPECT_EQ(Velloc_OnDocumentComplete(velloc), 1);
    EXPECT_EQ(Error(), "");
  }
}

TEST_F(DriverTest, SnapshotAbandonedByTheExitCallbackStopsTheJob) {
  UseExitCallback();
  exitAnswer = 1;
  EXPECT_EQ(Velloc_TakeSnapshot(velloc), 0);
  EXPECT_EQ(velloc->ImageLoopCount, 0);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_STOPPED, 0, 0}}));
}

TEST_F(DriverTest, ZoomIsAppliedInWholePercents) {
  CountingBrowser browser;
  velloc->WebBrowser = &browser;
  EXPECT_EQ(Velloc_SetZoom(velloc, 150.7f), 1);
  EXPECT_EQ(browser.commandTarget.commands, (std::vector<std::pair<DWORD, LONG>>{{OLECMDID_OPTICAL_ZOOM, 150}}));
}
