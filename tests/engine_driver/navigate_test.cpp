// The navigation request: the header block built from the caller's custom headers, the user
// agent and the form type, the post body, the flags, and the failures.
#include "driver_fixture.h"

using namespace driver_test;

TEST_F(DriverTest, HeaderBlockIsAssembledFromTheCustomHeaders) {
  struct Case {
    const char16_t* custom;
    const char16_t* userAgent;
    const char16_t* post;
    const char16_t* block;
  };
  const Case cases[] = {
      {u"X-A: 1||X-B: 2", u"", u"", u"X-A: 1\r\nX-B: 2\r\n"},
      // Lines without a colon keep an empty name.
      {u"X-A::1", u"", u"", u": X-A\r\n: 1\r\n"},
      {u"X-A: 1\r\nX-B: 2", u"", u"", u"X-A: 1\r\nX-B: 2\r\n"},
      // Cookies go to the cookie store, never into the block; the name is case-sensitive.
      {u"Cookie: sid=abc||X-B: 2", u"", u"", u"X-B: 2\r\n"},
      {u"cookie: sid=abc", u"", u"", u"cookie: sid=abc\r\n"},
      {u"Cookie: nothing", u"", u"", u""},
      {u"", u"Agent/1.0", u"", u"User-Agent: Agent/1.0\r\n"},
      {u"X-A: 1", u"Agent/1.0", u"a=1",
       u"X-A: 1\r\nUser-Agent: Agent/1.0\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(velloc::Utf16ToUtf8(std::u16string(c.custom)));
    CountingBrowser browser;
    velloc->WebBrowser = &browser;
    Velloc_SetUrl(velloc, u"http://127.0.0.1:9/page");
    Velloc_SetCustomHeaders(velloc, c.custom);
    Velloc_SetUserAgent(velloc, c.userAgent);
    Velloc_SetPostData(velloc, c.post);
    velloc->StopRequested = 1;
    ASSERT_EQ(Velloc_Navigate(velloc), 1);
    EXPECT_EQ(browser.headers, c.block);
    EXPECT_EQ(std::u16string(velloc->CustomHeaders), c.block);  // the job keeps the block it sent
    EXPECT_EQ(velloc->StopRequested, 0);
    EXPECT_EQ(browser.url, u"http://127.0.0.1:9/page");
    EXPECT_EQ(browser.flags, 0x70E);
    EXPECT_EQ(browser.frameType, VT_EMPTY);
    EXPECT_EQ(browser.hasBody, c.post[0] != 0);
    velloc->WebBrowser = nullptr;
  }
}

TEST_F(DriverTest, PostBodyIsTheUtf8OfThePostData) {
  CountingBrowser browser;
  velloc->WebBrowser = &browser;
  Velloc_SetUrl(velloc, u"http://127.0.0.1:9/form");
  Velloc_SetPostData(velloc, u"name=J\u00fcrgen&city=\u6771\u4eac");
  ASSERT_EQ(Velloc_Navigate(velloc), 1);
  ASSERT_TRUE(browser.hasBody);
  EXPECT_EQ(browser.body, "name=J\xc3\xbcrgen&city=\xe6\x9d\xb1\xe4\xba\xac");
}

TEST_F(DriverTest, ASecondJobAssemblesItsBlockFromTheFirstOnesBlock) {
  CountingBrowser browser;
  velloc->WebBrowser = &browser;
  Velloc_SetUrl(velloc, u"http://127.0.0.1:9/");
  Velloc_SetCustomHeaders(velloc, u"X-A: 1");
  Velloc_SetUserAgent(velloc, u"UA");
  ASSERT_EQ(Velloc_Navigate(velloc), 1);
  ASSERT_EQ(Velloc_Navigate(velloc), 1);
  EXPECT_EQ(browser.headers, u"X-A: 1\r\nUser-Agent: UA\r\nUser-Agent: UA\r\n");
}

TEST_F(DriverTest, NavigationFailuresAreReported) {
  Velloc_SetUrl(velloc, u"http://127.0.0.1:9/");
  EXPECT_EQ(Velloc_Navigate(velloc), 0);
  EXPECT_EQ(Error(), "Invalid browser object. ");

  CountingBrowser browser;
  browser.navigateResult = E_FAIL;
  velloc->WebBrowser = &browser;
  velloc->ErrorText[0] = 0;
  EXPECT_EQ(Velloc_Navigate(velloc), 0);
  EXPECT_EQ(Error(), "Cannot navigate web browser [http://127.0.0.1:9/]. ");
  EXPECT_EQ(browser.stops, 1);  // the control is stopped before every request
}

TEST_F(DriverTest, ANavigationThatFailsInStateFourFailsTheJob) {
  Velloc_SetState(velloc, 4);
  Velloc_SetUrl(velloc, u"http://127.0.0.1:9/");
  EXPECT_EQ(Velloc_Process(velloc), 0);  // the pass that finds the change
  EXPECT_EQ(velloc->State, 4);
  EXPECT_EQ(Velloc_Process(velloc), 1);
  EXPECT_EQ(velloc->State, 8);
  EXPECT_EQ(Error(), "Invalid browser object. ");
  EXPECT_EQ(velloc->Window, nullptr);
}
