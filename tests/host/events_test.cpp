// The event sink driven with the events a control sends, through its real Invoke, on a real engine
// instance: what reaches the engine (status, progress, title, errors, HTTP code, redirects, stop)
// and when the page is declared complete on the engine window's queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using host_test::EngineFixture;
using host_test::StubBrowser;
using host_test::StubDocument;
using velloc::DispatchArgs;

// Collects what the engine's callbacks pass on. exitAnswer is what AnswerExit returns when the
// engine asks whether to stop.
struct Recorded {
  std::vector<std::u16string> statuses;
  std::vector<float> progress;
  std::vector<IHTMLDocument2*> documents;
  int32_t exitAnswer = 0;
};

// Each callback gets back the Recorded pointer given when it was registered, and returns 1.
int RecordStatus(VellocStruct*, void* user, const char16_t* text) {
  static_cast<Recorded*>(user)->statuses.push_back(text);
  return 1;
}

int RecordProgress(VellocStruct*, void* user, float percent) {
  static_cast<Recorded*>(user)->progress.push_back(percent);
  return 1;
}

int RecordDocument(VellocStruct*, void* user, IHTMLDocument2* document) {
  static_cast<Recorded*>(user)->documents.push_back(document);
  return 1;
}

int32_t AnswerExit(void* user) {
  return static_cast<Recorded*>(user)->exitAnswer;
}

class EventsTest : public EngineFixture {
 protected:
  // Each test takes the sink's IDispatch and resets the sink. The top browser starts out loading,
  // so a complete on it cannot end the page until a test raises its ready state.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_NE(velloc_->EventSink, nullptr);
    ASSERT_EQ(S_OK, Events_GetDispatch(velloc_->EventSink, &sink_));
    ASSERT_EQ(S_OK, Events_Reset(velloc_->EventSink));
    top_.readyState = READYSTATE_LOADING;
  }

  // Invokes the sink as a method with args' parameters. The result is passed as given, so tests
  // can send null.
  HRESULT Fire(DISPID id, DispatchArgs& args, VARIANT* result = nullptr) {
    return sink_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), result, nullptr,
                         nullptr);
  }

  // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel); frame null: top.
  VARIANT_BOOL BeforeNavigate(StubBrowser& browser, const std::u16string& url, const char16_t* frame = nullptr) {
    // Each argument is pushed in the event's declared order. Cancel is read back after the call,
    // so the return value is the sink's decision for that URL.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT empty;
    VariantInit(&empty);
    DispatchArgs args;
    args.Dispatch(browser.Dispatch()).BstrRef(url).I4Ref(0);
    if (frame != nullptr)
      args.BstrRef(frame);
    else
      args.EmptyRef();
    args.VariantRef(empty).BstrRef(u"").BoolRef(&cancel);
    EXPECT_EQ(S_OK, Fire(DISPID_BEFORENAVIGATE2, args));
    return cancel;
  }

  void DocumentComplete(StubBrowser& browser, const std::u16string& url = u"http://127.0.0.1/") {
    DispatchArgs args;
    args.Dispatch(browser.Dispatch()).BstrRef(url);
    EXPECT_EQ(S_OK, Fire(DISPID_DOCUMENTCOMPLETE, args));
  }

  // NavigateError(pDisp, URL, Frame, StatusCode, Cancel)
  void NavigateError(StubBrowser& browser, const std::u16string& url, LONG code, const char16_t* frame = nullptr) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    DispatchArgs args;
    args.Dispatch(browser.Dispatch()).BstrRef(url);
    if (frame != nullptr)
      args.BstrRef(frame);
    else
      args.EmptyRef();
    args.I4Ref(code).BoolRef(&cancel);
    EXPECT_EQ(S_OK, Fire(DISPID_NAVIGATEERROR, args));
    // A navigation error leaves cancel false.
    EXPECT_EQ(VARIANT_FALSE, cancel);  // the navigation itself goes on
  }

  void StatusText(const std::u16string& text) {
    DispatchArgs args;
    args.Bstr(text);
    EXPECT_EQ(S_OK, Fire(DISPID_STATUSTEXTCHANGE, args));
  }

  // Starts at 0, so it reads 0 if the call writes nothing.
  int32_t HttpCode() {
    int32_t code = 0;
    Velloc_GetHttpCode(velloc_, &code);
    return code;
  }

  IDispatch* sink_ = nullptr;
  StubBrowser top_;
  // Three stub browsers that stand for frames of the top page.
  StubBrowser frames_[3];
  Recorded recorded_;
};

// ---- Status, progress, title ---------------------------------------------------------------------

TEST_F(EventsTest, StatusTextPassesOnceAndKeepsItsPercentSign) {
  // A repeat of the last text passed on is dropped, and so is an empty text. The same text passes
  // again once another text has come between. The "%" reaches the callback unchanged.
  Velloc_SetStatusCallback(velloc_, &recorded_, RecordStatus);
  StatusText(u"Loading 50% done");
  StatusText(u"Loading 50% done");
  StatusText(u"");
  StatusText(u"100%");
  StatusText(u"Loading 50% done");
  const std::vector<std::u16string> expected = {u"Loading 50% done", u"100%", u"Loading 50% done"};
  EXPECT_EQ(expected, recorded_.statuses);

  // A text longer than the sink keeps, all of it "%": cut, never into half a pair.
  std::u16string percents(5000, u'%');
  StatusText(percents);
  ASSERT_EQ(4u, recorded_.statuses.size());
  EXPECT_EQ(std::u16string(recorded_.statuses.back().size(), u'%'), recorded_.statuses.back());
  EXPECT_FALSE(recorded_.statuses.back().empty());
}

// A maximum of 0 or -1 gives no progress call. With 3 of 4 the callback receives 3 / 4 * 100 = 75.
TEST_F(EventsTest, ProgressInPercentOnlyWithAMaximum) {
  Velloc_SetProgressCallback(velloc_, &recorded_, RecordProgress);
  for (LONG maximum : {0, -1}) {
    DispatchArgs none;
    none.I4(5).I4(maximum);
    EXPECT_EQ(S_OK, Fire(DISPID_PROGRESSCHANGE, none));
  }
  EXPECT_TRUE(recorded_.progress.empty());
  DispatchArgs args;
  args.I4(3).I4(4);
  EXPECT_EQ(S_OK, Fire(DISPID_PROGRESSCHANGE, args));
  ASSERT_EQ(1u, recorded_.progress.size());
  EXPECT_FLOAT_EQ(75.0f, recorded_.progress[0]);
}

TEST_F(EventsTest, TitleReachesTheEngine) {
  DispatchArgs args;
  args.Bstr(u"A page title");
  EXPECT_EQ(S_OK, Fire(DISPID_TITLECHANGE, args));
  // The title is stored in the engine's Title.
  EXPECT_EQ(std::u16string(u"A page title"), std::u16string(velloc_->Title));
}

// ---- Windows, downloads, window events -----------------------------------------------------------

TEST_F(EventsTest, NewWindowsAreCancelled) {
  // Both new window events, NewWindow2 and NewWindow3, set their cancel to VARIANT_TRUE.
  VARIANT_BOOL cancel2 = VARIANT_FALSE;
  IDispatch* opened = nullptr;
  DispatchArgs second;
  second.DispatchRef(&opened).BoolRef(&cancel2);
  EXPECT_EQ(S_OK, Fire(DISPID_NEWWINDOW2, second));
  EXPECT_EQ(VARIANT_TRUE, cancel2);

  VARIANT_BOOL cancel3 = VARIANT_FALSE;
  DispatchArgs third;
  third.DispatchRef(&opened).BoolRef(&cancel3).UI4(NWMF_USERINITED).Bstr(u"http://a/").Bstr(u"http://a/popup");
  EXPECT_EQ(S_OK, Fire(DISPID_NEWWINDOW3, third));
  EXPECT_EQ(VARIANT_TRUE, cancel3);
}

// With the first argument true, cancel stays false and no error is added. With it false, the
// download is cancelled and the error is appended. A null cancel pointer gives E_POINTER.
TEST_F(EventsTest, DownloadsAreCancelledAndFailTheJob) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  DispatchArgs page;
  page.Bool(true).BoolRef(&cancel);
  EXPECT_EQ(S_OK, Fire(DISPID_FILEDOWNLOAD, page));
  EXPECT_EQ(VARIANT_FALSE, cancel);
  EXPECT_EQ(u"", ErrorText());

  DispatchArgs download;
  download.Bool(false).BoolRef(&cancel);
  EXPECT_EQ(S_OK, Fire(DISPID_FILEDOWNLOAD, download));
  EXPECT_EQ(VARIANT_TRUE, cancel);
  EXPECT_EQ(u"Active document is not a web page. ", ErrorText());

  DispatchArgs noCancel;
  noCancel.Bool(false).BoolRef(nullptr);
  EXPECT_EQ(E_POINTER, Fire(DISPID_FILEDOWNLOAD, noCancel));
}

// The three window events return VT_BOOL true and need a result pointer. DownloadBegin is not a
// member the sink answers.
TEST_F(EventsTest, WindowEventsAreAnsweredAsHandled) {
  for (DISPID id : {DISPID_HTMLWINDOWEVENTS2_ONERROR, DISPID_HTMLWINDOWEVENTS2_ONLOAD,
                    DISPID_HTMLWINDOWEVENTS2_ONUNLOAD}) {
    SCOPED_TRACE(id);
    DispatchArgs args;
    velloc::ScopedVariant result;
    EXPECT_EQ(S_OK, Fire(id, args, &result));
    EXPECT_EQ(VT_BOOL, result.Get().vt);
    EXPECT_EQ(VARIANT_TRUE, result.Get().boolVal);
    EXPECT_EQ(E_POINTER, Fire(id, args, nullptr));
  }
  DispatchArgs args;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Fire(DISPID_DOWNLOADBEGIN, args));
}

// With the exit callback answering 1, the sink returns S_FALSE before handling the event: Title
// stays empty and StopRequested is set.
TEST_F(EventsTest, ExitCallbackStopsTheJobBeforeTheEvent) {
  Velloc_SetExitCallback(velloc_, &recorded_, AnswerExit);
  recorded_.exitAnswer = 1;
  DispatchArgs args;
  args.Bstr(u"Not taken");
  EXPECT_EQ(S_FALSE, Fire(DISPID_TITLECHANGE, args));
  EXPECT_EQ(u"", std::u16string(velloc_->Title));
  EXPECT_EQ(1, velloc_->StopRequested);
}

// ---- Navigation ----------------------------------------------------------------------------------

TEST_F(EventsTest, FirstNavigationNamesTheTopBrowserAndTheNavigatedUrl) {
  // The first top navigation records this browser as the top dispatch and keeps the URL as given.
  EXPECT_EQ(VARIANT_FALSE, BeforeNavigate(top_, u"http://127.0.0.1/frames.html?q=a%20b"));
  IDispatch* topDispatch = nullptr;
  Velloc_GetTopDispatch(velloc_, &topDispatch);
  EXPECT_EQ(top_.Dispatch(), topDispatch);
  // The URL is recorded as it came, "%" and all.
  EXPECT_EQ(std::u16string(u"http://127.0.0.1/frames.html?q=a%20b"), std::u16string(velloc_->NavigatedUrl));

  // Navigations naming a frame change neither NavigatedUrl nor the redirect count.
  for (int i = 0; i < 3; ++i) BeforeNavigate(frames_[i], u"http://127.0.0.1/frame.html", u"f");
  EXPECT_EQ(std::u16string(u"http://127.0.0.1/frames.html?q=a%20b"), std::u16string(velloc_->NavigatedUrl));
  // Frames are not redirects.
  EXPECT_EQ(0, velloc_->RedirectCount);
}

// A later top navigation counts one redirect and becomes RedirectUrl. After Events_Reset, the next
// job's first top navigation makes the count 2. NavigatedUrl still holds the first job's URL, and
// the new browser becomes the top dispatch.
TEST_F(EventsTest, LaterTopNavigationsAreRedirectsAlsoInLaterJobs) {
  BeforeNavigate(top_, u"http://127.0.0.1/first");
  BeforeNavigate(frames_[0], u"http://127.0.0.1/frame", u"f");
  BeforeNavigate(top_, u"http://127.0.0.1/second");
  EXPECT_EQ(1, velloc_->RedirectCount);
  EXPECT_EQ(std::u16string(u"http://127.0.0.1/second"), std::u16string(velloc_->RedirectUrl));

  // The next job's first navigation is a redirect too: the sink has navigated before.
  Events_Reset(velloc_->EventSink);
  StubBrowser nextTop;
  BeforeNavigate(nextTop, u"http://127.0.0.1/next-job");
  EXPECT_EQ(2, velloc_->RedirectCount);
  EXPECT_EQ(std::u16string(u"http://127.0.0.1/first"), std::u16string(velloc_->NavigatedUrl));
  IDispatch* topDispatch = nullptr;
  Velloc_GetTopDispatch(velloc_, &topDispatch);
  EXPECT_EQ(nextTop.Dispatch(), topDispatch);
}

// A javascript URL is cancelled only at top level, not in a named frame. The cancelled top
// navigation is not counted as a redirect, so the count stays 0.
TEST_F(EventsTest, ScriptUrlsAreCancelledAtTopLevelOnly) {
  EXPECT_EQ(VARIANT_FALSE, BeforeNavigate(top_, u"http://127.0.0.1/"));
  EXPECT_EQ(VARIANT_FALSE, BeforeNavigate(frames_[0], u"javascript:void(0)", u"f"));
  EXPECT_EQ(VARIANT_TRUE, BeforeNavigate(top_, u"javascript:alert(1)"));
  EXPECT_EQ(0, velloc_->RedirectCount);
}

// Only an error from the top browser with no frame name adds the message with its URL and stops
// the job, unless errors are ignored. A code above 999 is not kept as the HTTP code, though the
// large moniker code is kept whole. Another browser's error adds no text but still leaves its 500
// as the code.
TEST_F(EventsTest, NavigationErrorsOfTheTopDocument) {
  struct ErrorCase {
    const char* name;
    bool frameNamed;     // Frame argument given
    bool topBrowser;     // pDisp is the top browser
    LONG code;
    int32_t ignoreErrors;
    int32_t httpCode;    // expected HttpCode afterwards
    std::u16string error;
    int32_t stopped;
  };
  const std::u16string url = u"http://127.0.0.1/missing";
  const ErrorCase cases[] = {
      {"404 at top", false, true, 404, 0, 404,
       u"Navigation error [http://127.0.0.1/missing (404: Requested resource not found)]. ", 1},
      {"404 in a frame", true, false, 404, 0, 0, u"", 0},
      {"404 in a frame of the top browser", true, true, 404, 0, 0, u"", 0},
      {"moniker code", false, true, static_cast<LONG>(0x800C0005), 0, static_cast<int32_t>(0x800C0005),
       u"Navigation error [http://127.0.0.1/missing (Net: Resource not found)]. ", 1},
      {"ignored errors", false, true, 503, 1, 503,
       u"Navigation error [http://127.0.0.1/missing (503: The service is temporarily overloaded)]. ", 0},
      {"unknown code", false, true, 418, 0, 418,
       u"Navigation error [http://127.0.0.1/missing (Unknown navigation error has occured)]. ", 1},
      {"no HTTP code above 999", false, true, 1200, 0, 0,
       u"Navigation error [http://127.0.0.1/missing (Unknown navigation error has occured)]. ", 1},
      {"another browser", false, false, 500, 0, 500, u"", 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Tearing down and setting up again gives each case a fresh engine and sink.
    TearDown();
    SetUp();
    Velloc_SetIgnoreErrors(velloc_, c.ignoreErrors);
    BeforeNavigate(top_, url);
    NavigateError(c.topBrowser ? top_ : frames_[0], url, c.code, c.frameNamed ? u"left" : nullptr);
    EXPECT_EQ(c.httpCode, HttpCode());
    EXPECT_EQ(c.error, ErrorText());
    EXPECT_EQ(c.stopped, velloc_->StopRequested);
  }
}

// ---- Completion ----------------------------------------------------------------------------------

TEST_F(EventsTest, FramesetCompletesOnceOnTheTopDocument) {
  Velloc_SetDocumentCallback(velloc_, &recorded_, RecordDocument);
  StubDocument frameDocument;
  frameDocument.window = reinterpret_cast<HWND>(0x1234);
  // Only frames_[1] is given a document, and it is the one document offered.
  frames_[1].document = &frameDocument;

  // Ignored: no top browser has been named yet.
  DocumentComplete(top_);  // before any navigation: no top browser yet
  BeforeNavigate(top_, u"http://127.0.0.1/frames.html");
  for (int i = 0; i < 3; ++i) BeforeNavigate(frames_[i], u"http://127.0.0.1/frame.html", u"f");
  top_.readyState = READYSTATE_INTERACTIVE;
  for (int i = 0; i < 3; ++i) DocumentComplete(frames_[i]);
  DocumentComplete(top_);  // the top, not yet complete
  // While the top is only interactive, no completion message is posted.
  EXPECT_EQ(0, TakeMessages(WM_VELLOC_DOCUMENT));
  // Every document is offered; its window becomes the browser window.
  ASSERT_EQ(1u, recorded_.documents.size());
  EXPECT_EQ(static_cast<IHTMLDocument2*>(&frameDocument), recorded_.documents[0]);
  EXPECT_EQ(reinterpret_cast<HWND>(0x1234), velloc_->BrowserWindow);

  top_.readyState = READYSTATE_COMPLETE;
  // Two completes at READYSTATE_COMPLETE post a single message, and the HTTP code with no error
  // reads 200.
  DocumentComplete(top_);
  DocumentComplete(top_);
  EXPECT_EQ(1, TakeMessages(WM_VELLOC_DOCUMENT));
  EXPECT_EQ(200, HttpCode());

  // A late frame error no longer touches the finished job.
  NavigateError(top_, u"http://127.0.0.1/late", 500);
  EXPECT_EQ(u"", ErrorText());
}

TEST_F(EventsTest, StoppedJobDoesNotComplete) {
  BeforeNavigate(top_, u"http://127.0.0.1/");
  // A requested stop keeps even a complete top document from posting.
  velloc_->StopRequested = 1;
  top_.readyState = READYSTATE_COMPLETE;
  DocumentComplete(top_);
  EXPECT_EQ(0, TakeMessages(WM_VELLOC_DOCUMENT));
}

TEST_F(EventsTest, CapturedErrorPageKeepsItsStatus) {
  // With errors ignored, the 404 page completes and keeps 404.
  Velloc_SetIgnoreErrors(velloc_, 1);
  BeforeNavigate(top_, u"http://127.0.0.1/missing");
  NavigateError(top_, u"http://127.0.0.1/missing", 404);
  top_.readyState = READYSTATE_COMPLETE;
  DocumentComplete(top_);
  EXPECT_EQ(1, TakeMessages(WM_VELLOC_DOCUMENT));
  EXPECT_EQ(404, HttpCode());

  // An error page that moves on to a working one ends with the working one's status.
  Events_Reset(velloc_->EventSink);
  StubBrowser next;
  next.readyState = READYSTATE_COMPLETE;
  BeforeNavigate(next, u"http://127.0.0.1/missing");
  NavigateError(next, u"http://127.0.0.1/missing", 404);
  BeforeNavigate(next, u"http://127.0.0.1/found");
  DocumentComplete(next);
  EXPECT_EQ(1, TakeMessages(WM_VELLOC_DOCUMENT));
  EXPECT_EQ(200, HttpCode());
}

// In every case the number of skipped completes is the smaller of the maximum and the pending
// count, so a 0 on either side means no wait. Maximum 1 with 3 pending skips 1, and maximum 3 with
// 2 pending skips 2.
TEST_F(EventsTest, AnnouncedRedirectsDelayTheCompletion) {
  struct WaitCase {
    int32_t redirectMaximum;
    int32_t redirectPending;
    int skipped;  // top-level document completes skipped before the page completes
  };
  const WaitCase cases[] = {
      {1, 0, 0}, {2, 0, 0}, {0, 5, 0}, {1, 1, 1}, {2, 1, 1}, {1, 3, 1}, {3, 2, 2}, {2, 2, 2},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "maximum " << c.redirectMaximum << " pending " << c.redirectPending);
    TearDown();
    SetUp();
    Velloc_SetRedirectMaximum(velloc_, c.redirectMaximum);
    Velloc_SetRedirectPending(velloc_, c.redirectPending);
    top_.readyState = READYSTATE_COMPLETE;
    BeforeNavigate(top_, u"http://127.0.0.1/refresh");
    // Each skipped complete posts nothing. Only the next one after them ends the page.
    for (int i = 0; i < c.skipped; ++i) {
      DocumentComplete(top_);
      EXPECT_EQ(0, TakeMessages(WM_VELLOC_DOCUMENT)) << "skip " << i;
    }
    DocumentComplete(top_);
    EXPECT_EQ(1, TakeMessages(WM_VELLOC_DOCUMENT));
  }
}

}  // namespace
