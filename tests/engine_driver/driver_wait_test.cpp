// The waiting state of the driver: whole-second ticks, the document wait, the page timer, the
// image wait, and the messages that start, restart and end them.
#include "driver_fixture.h"
#include "velloc_browser.h"

using namespace driver_test;

namespace {

const Posted kDocumentDue{WM_VELLOC_DOCUMENT, 1, 0};
const Posted kPageTimeout{WM_VELLOC_PAGE_TIMEOUT, 1, 0};
const Posted kCaptureDue{WM_VELLOC_CAPTURE, 1, 0};

bool Contains(const std::vector<Posted>& posted, const Posted& wanted) {
  for (const Posted& p : posted)
    if (p == wanted) return true;
  return false;
}

}  // namespace

// The tick on which the document-complete handler is asked for, after the page reported complete.
TEST_F(DriverTest, DocumentWaitEndsTwoTicksAfterTheConfiguredWait) {
  struct Case {
    int documentWait;
    int flashDetected;
    int documentWaitFlash;
    int dueTick;
    std::vector<std::pair<int, std::string>> statuses;
  };
  const Case cases[] = {
      {0, 0, 0, 2, {}},
      {5, 0, 0, 7,
       {{3, "Waiting 5.0 seconds for document to load"}, {7, "Document wait time of 5.0s has been reached"}}},
      // Flash content replaces the wait; the wait statuses speak of the ordinary wait, which is 0.
      {0, 1, 10, 12, {}},
      {3, 0, 10, 5, {{3, "Waiting 3.0 seconds for document to load"}, {5, "Document wait time of 3.0s has been reached"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DocumentWait " << c.documentWait << " flash " << c.flashDetected << "/"
                                    << c.documentWaitFlash);
    velloc->DocumentWait = c.documentWait;
    velloc->FlashDetected = c.flashDetected;
    velloc->DocumentWaitFlash = c.documentWaitFlash;
    velloc->DocumentCompleteDone = 0;
    statuses.clear();
    tick = 0;
    EnterWaitState();
    Deliver(WM_VELLOC_DOCUMENT, 0, 0);  // the event sink's top-level document complete
    int dueTick = 0;
    for (int i = 0; i < 15 && dueTick == 0; i++) {
      ASSERT_EQ(Tick(), 0);
      if (Contains(Drain(), kDocumentDue)) dueTick = tick;
    }
    EXPECT_EQ(dueTick, c.dueTick);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_FALSE(IsSet(velloc->DocumentWaitSignal));
    EXPECT_EQ(velloc->DocumentWaitMs, 0);
  }
}

TEST_F(DriverTest, APassWithinASecondIsNoTickAndALatePassCountsOnce) {
  EnterWaitState();
  Deliver(WM_VELLOC_DOCUMENT, 0, 0);
  now_ += 0.5;
  Velloc_Process(velloc);
  now_ += 0.5;  // exactly one second since the last tick: still none
  Velloc_Process(velloc);
  EXPECT_EQ(velloc->DocumentWaitMs, 0);
  EXPECT_EQ(velloc->TickMs, 0);
  now_ += 5.0;  // a pass that comes very late does not catch up the missed seconds
  Velloc_Process(velloc);
  EXPECT_EQ(velloc->DocumentWaitMs, 1000);
  EXPECT_EQ(velloc->TickMs, 1000);
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(velloc->ElapsedSeconds, 6);
}

TEST_F(DriverTest, ASecondDocumentCompleteRestartsTheWait) {
  EnterWaitState();
  Deliver(WM_VELLOC_DOCUMENT, 0, 0);
  Tick();
  EXPECT_EQ(velloc->DocumentWaitMs, 1000);
  Deliver(WM_VELLOC_DOCUMENT, 0, 0);
  EXPECT_EQ(velloc->DocumentWaitMs, 0);
  Tick();
  EXPECT_FALSE(Contains(Drain(), kDocumentDue));
  Tick();
  EXPECT_TRUE(Contains(Drain(), kDocumentDue));
}

TEST_F(DriverTest, PageTimerFiresOnceAndOnlyWhenNoOtherWaitRuns) {
  struct Case {
    int pageTimeout;
    int fireTick;  // 0: never within 12 ticks
  };
  // Time-outs near the largest value neither wrap nor fire early.
  for (Case c : {Case{3, 3}, Case{0, 0}, Case{-5, 0}, Case{1, 1}, Case{2147484, 0}, Case{INT32_MAX, 0}}) {
    SCOPED_TRACE(c.pageTimeout);
    velloc->PageTimeout = c.pageTimeout;
    velloc->PageTimerMs = 0;
    statuses.clear();
    tick = 0;
    EnterWaitState();
    int fired = 0;
    int fireTick = 0;
    for (int i = 0; i < 12; i++) {
      Tick();
      if (Contains(Drain(), kPageTimeout)) {
        fired++;
        if (fireTick == 0) fireTick = tick;
      }
    }
    EXPECT_EQ(fireTick, c.fireTick);
    EXPECT_EQ(fired, c.fireTick ? 1 : 0);
    if (c.pageTimeout == 3) {
      const std::vector<std::pair<int, std::string>> expected = {
          {3, "Page timeout of 3.0s has been reached"}, {3, "Attempting snapshot, after no document complete"}};
      EXPECT_EQ(statuses, expected);
    }
  }
}

// A page that keeps moving on (a new document every second, each announced as a redirect first)
// restarts the document wait until the page time-out has run out; from then on the wait runs to its end.
TEST_F(DriverTest, PastThePageTimeoutAPageThatKeepsMovingNoLongerHoldsTheJob) {
  velloc->PageTimeout = 3;
  EnterWaitState();
  int documentTick = 0;
  for (int i = 0; i < 12 && documentTick == 0; i++) {
    Velloc_OnRedirect(velloc, u"http://127.0.0.1/again", u"Test");
    Deliver(WM_VELLOC_DOCUMENT, 0, 0);
    Tick();
    if (Contains(Drain(), kDocumentDue)) documentTick = tick;
  }
  // The time-out is reached on tick 3; the wait restarted just before counts that tick and the next.
  EXPECT_EQ(documentTick, 4);
}

TEST_F(DriverTest, PageTimerWaitsWhileTheDocumentWaitRuns) {
  velloc->PageTimeout = 2;
  velloc->DocumentWait = 3;  // five ticks of document wait
  EnterWaitState();
  Tick();
  Deliver(WM_VELLOC_DOCUMENT, 0, 0);  // the page reports complete after the first tick
  std::vector<int> timeoutTicks;
  int documentTick = 0;
  for (int i = 0; i < 8; i++) {
    Tick();
    auto posted = Drain();
    if (Contains(posted, kPageTimeout)) timeoutTicks.push_back(tick);
    if (Contains(posted, kDocumentDue)) documentTick = tick;
  }
  EXPECT_EQ(documentTick, 6);
  // Due since tick 2 but held back while the document wait ran. The timer is looked at before the
  // wait on every tick, so it fires on the tick after the one that ended the wait.
  EXPECT_EQ(timeoutTicks, std::vector<int>{7});
}

TEST_F(DriverTest, PageTimeoutWithoutATopBrowserFailsTheJob) {
  velloc->PageTimeout = 30;
  CountingBrowser browser;
  velloc->WebBrowser = &browser;
  Deliver(WM_VELLOC_PAGE_TIMEOUT, 1, 0);
  EXPECT_EQ(Error(), "Page load timeout [30]. ");
  EXPECT_EQ(browser.stops, 1);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_STOPPED, 0, 0}, {WM_VELLOC_DOCUMENT, 0, 0}}));

  // With the page's top browser object the page is captured as it is: its loading stops (the
  // control's Stop, not the job's) and the document wait starts.
  velloc->ErrorText[0] = 0;
  velloc->StopRequested = 0;
  velloc->TopDispatch = &browser;
  Deliver(WM_VELLOC_PAGE_TIMEOUT, 1, 0);
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(browser.stops, 2);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_DOCUMENT, 0, 0}}));
  velloc->TopDispatch = nullptr;
}

TEST_F(DriverTest, ImageWaitCountsItsSecondsThenAsksForTheImage) {
  velloc->ImageWait = 2;
  velloc->ImageWaitLoop = 3;
  velloc->ImageLoopCount = 1;
  EnterWaitState();
  Deliver(WM_VELLOC_CAPTURE, 0, 0);  // the page is prepared
  EXPECT_TRUE(IsSet(velloc->ImageWaitSignal));
  Tick();
  EXPECT_FALSE(Contains(Drain(), kCaptureDue));
  Tick();
  EXPECT_TRUE(Contains(Drain(), kCaptureDue));
  EXPECT_FALSE(IsSet(velloc->ImageWaitSignal));
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "Waiting 2.0 seconds for before creating image (loop 1/3)"},
      {2, "Image creation wait time of 2.0s has been reached"}};
  EXPECT_EQ(statuses, expected);
}

TEST_F(DriverTest, PreparedPageIsCapturedOnceTheThreeSignalsAreSet) {
  EnterWaitState();
  Deliver(WM_VELLOC_FIRST_MEASURE);
  Deliver(WM_VELLOC_PREPARED);
  Velloc_Process(velloc);
  EXPECT_TRUE(Drain().empty());
  Deliver(WM_VELLOC_FINAL_SIZE, 0, 0);
  Velloc_Process(velloc);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{WM_VELLOC_CAPTURE, 0, 0}}));
  EXPECT_FALSE(IsSet(velloc->FinalSizeSignal));
  EXPECT_FALSE(IsSet(velloc->PreparedSignal));
  EXPECT_TRUE(IsSet(velloc->FirstMeasureSignal));
  Velloc_Process(velloc);
  EXPECT_TRUE(Drain().empty());
}
