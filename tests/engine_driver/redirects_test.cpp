// Redirect counting from response headers and from the control's navigations.
#include "driver_fixture.h"

using namespace driver_test;

// Both counters are reset before each case, so the numbers are per header block. Location,
// Content-Location, Refresh and Redirect count whatever their case, while X-Location and Locations
// do not; the first case counts two names but leaves one pending.
TEST_F(DriverTest, ResponseHeadersAnnounceRedirectsByName) {
  struct Case {
    const char16_t* headers;
    int count;
    int pending;
  };
  const Case cases[] = {
      {u"HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Location: /b\r\n\r\n", 2, 1},
      {u"HTTP/1.1 301 Moved\r\nlocation: /a\r\n\r\n", 1, 1},
      {u"HTTP/1.1 200 OK\r\nX-Location: /a\r\nLocations: /b\r\n\r\n", 0, 0},
      {u"HTTP/1.1 200 OK\r\nREFRESH: 0; url=/x\r\nRedirect: /y\r\nContent-Type: text/html\r\n\r\n", 2, 2},
      // Only the block up to the empty line counts.
      {u"HTTP/1.1 200 OK\r\n\r\nLocation: /late\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(velloc::Utf16ToUtf8(std::u16string(c.headers)));
    velloc->RedirectCount = 0;
    velloc->RedirectPending = 0;
    EXPECT_EQ(Velloc_SetResponseHeaders(velloc, c.headers), 1);
    EXPECT_EQ(velloc->RedirectCount, c.count);
    EXPECT_EQ(velloc->RedirectPending, c.pending);
    // The header text is kept whole, including the part after the empty line that was not counted.
    EXPECT_EQ(std::u16string(velloc->ResponseHeaders), c.headers);
  }
}

// about:blank and a URL that holds javascript: return 0, are not counted and leave the running
// document wait alone; the first counted redirect clears that wait.
TEST_F(DriverTest, RedirectsAreCountedAndAbandonTheRunningDocumentWait) {
  Signal_Set(velloc->DocumentWaitSignal, 1);
  EXPECT_EQ(Velloc_OnRedirect(velloc, u"about:blank", u"Events"), 0);
  EXPECT_EQ(Velloc_OnRedirect(velloc, u"http://h/?next=javascript:x", u"Events"), 0);
  EXPECT_TRUE(IsSet(velloc->DocumentWaitSignal));
  EXPECT_EQ(velloc->RedirectCount, 0);

  EXPECT_EQ(Velloc_OnRedirect(velloc, u"http://h/one", u"ReportProgress"), 1);
  EXPECT_FALSE(IsSet(velloc->DocumentWaitSignal));
  EXPECT_EQ(Velloc_OnRedirect(velloc, u"http://h/two", u"Events"), 1);
  EXPECT_EQ(velloc->RedirectCount, 2);
  EXPECT_EQ(std::u16string(velloc->RedirectUrl), u"http://h/two");

  // A URL of 3009 characters is kept as its first 2082 characters.
  std::u16string longUrl = u"http://h/" + std::u16string(3000, u'a');
  Velloc_OnRedirect(velloc, longUrl.c_str(), u"Events");
  EXPECT_EQ(std::u16string(velloc->RedirectUrl).size(), 2082u);
}
