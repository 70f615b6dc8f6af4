// The URL model and the header tokenizer: a table of URLs and the fields they split into, the
// cuts at field capacity, composing back, and header blocks with folded and odd lines.
#include <gtest/gtest.h>

#include <string>

#include "internet.h"

namespace {

// Each UTF-16 unit is cast to one char, so only ASCII text comes through unchanged. Every string
// these tests narrow is ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

using Getter = int (*)(UrlUtf16Struct*, char16_t*, int);

// The buffer holds URL_LOCATION_SIZE units. Expecting 1 asserts that the field fit whole, since a
// getter returns 0 when it had to cut its copy. The result is read up to the first terminator.
std::string Field(UrlUtf16Struct* url, Getter getter) {
  char16_t buffer[URL_LOCATION_SIZE];
  EXPECT_EQ(getter(url, buffer, URL_LOCATION_SIZE), 1);
  return Narrow(buffer);
}

// Every test gets a fresh handle from UrlUtf16_Create. TearDown also checks that UrlUtf16_Destroy
// sets the caller's pointer to null.
class Url : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(UrlUtf16_Create(&url_), 1); }
  void TearDown() override {
    UrlUtf16_Destroy(&url_);
    EXPECT_EQ(url_, nullptr);
  }
  // Each byte is widened to one char16_t. An ASSERT inside a helper only leaves the helper, so the
  // calling test keeps running after a failed parse.
  void Parse(const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    ASSERT_EQ(UrlUtf16_Parse(url_, wide.c_str()), 1);
  }
  int Port() {
    // Starting at -1 makes an untouched output show up, instead of a stale port.
    int port = -1;
    UrlUtf16_GetPort(url_, &port);
    return port;
  }
  std::string Composed() { return Field(url_, UrlUtf16_Compose); }

  UrlUtf16Struct* url_ = nullptr;
};

// One table row holds an input and the value every getter should give. Port 0 stands for no
// default: ftp, no scheme, or a port that is not a number.
struct UrlCase {
  const char* text;
  const char* scheme;
  const char* userInfo;
  const char* host;
  int port;
  const char* request;
  const char* path;
  const char* query;
  const char* fragment;
  const char* domain;
  const char* subdomain;
};

TEST_F(Url, ParsesIntoFields) {
  const UrlCase cases[] = {
      {"http://www.example.com:8080/a/b.html?x=1#top", "http", "", "www.example.com", 8080,
       "/a/b.html?x=1#top", "/a/b.html", "?x=1", "#top", "example.com", "www"},
      {"https://example.com", "https", "", "example.com", 443, "/", "", "", "", "example.com", ""},
      {"www.example.com/x", "", "", "www.example.com", 0, "/x", "/x", "", "", "example.com", "www"},
      {"http://192.168.0.1/", "http", "", "192.168.0.1", 80, "/", "/", "", "", "168.0.1", "192"},
      {"HTTPS://a.b.example.com/", "HTTPS", "", "a.b.example.com", 443, "/", "/", "", "",
       "b.example.com", "a"},
      {"http://user:pw@host.example.org:81/p", "http", "user:pw", "host.example.org", 81, "/p", "/p",
       "", "", "example.org", "host"},
      {"http://[::1]:8080/x", "http", "", "[::1]", 8080, "/x", "/x", "", "", "[::1]", ""},
      {"https://[2001:db8::1]/", "https", "", "[2001:db8::1]", 443, "/", "/", "", "", "[2001:db8::1]",
       ""},
      {"http://x.com?q=1#f", "http", "", "x.com", 80, "?q=1#f", "", "?q=1", "#f", "x.com", ""},
      {"http://x.com#f?not=query", "http", "", "x.com", 80, "#f?not=query", "", "", "#f?not=query",
       "x.com", ""},
      {"http://x.com/a?b?c", "http", "", "x.com", 80, "/a?b?c", "/a", "?b?c", "", "x.com", ""},
      {"ftp://files.example.com/pub", "ftp", "", "files.example.com", 0, "/pub", "/pub", "", "",
       "example.com", "files"},
      {"http://x.com:/p", "http", "", "x.com", 80, "/p", "/p", "", "", "x.com", ""},
      {"http://x.com:abc/", "http", "", "x.com", 0, "/", "/", "", "", "x.com", ""},
      {"example.com/?u=http://other.com/", "", "", "example.com", 0, "/?u=http://other.com/", "/",
       "?u=http://other.com/", "", "example.com", ""},
      {"  http://x.com/p \t\r\nInjected: yes", "http", "", "x.com", 80, "/p", "/p", "", "", "x.com",
       ""},
      {"localhost", "", "", "localhost", 0, "/", "", "", "", "localhost", ""},
      {"", "", "", "", 0, "/", "", "", "", "", ""},
  };
  // One handle serves every row, so each Parse must overwrite every field the previous row set.
  // SCOPED_TRACE names the input on failure.
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(Field(url_, UrlUtf16_GetScheme), c.scheme);
    EXPECT_EQ(Field(url_, UrlUtf16_GetUserInfo), c.userInfo);
    EXPECT_EQ(Field(url_, UrlUtf16_GetHost), c.host);
    EXPECT_EQ(Port(), c.port);
    EXPECT_EQ(Field(url_, UrlUtf16_GetRequest), c.request);
    EXPECT_EQ(Field(url_, UrlUtf16_GetPath), c.path);
    EXPECT_EQ(Field(url_, UrlUtf16_GetQuery), c.query);
    EXPECT_EQ(Field(url_, UrlUtf16_GetFragment), c.fragment);
    EXPECT_EQ(Field(url_, UrlUtf16_GetDomain), c.domain);
    EXPECT_EQ(Field(url_, UrlUtf16_GetSubdomain), c.subdomain);
  }
}

TEST_F(Url, LocationIsTheTrimmedFirstLine) {
  // Leading blanks go, the text is cut at the first CR or LF, and the trailing blanks and tab
  // before it are dropped.
  Parse("  http://x.com/p \t\r\nInjected: yes");
  EXPECT_EQ(Field(url_, UrlUtf16_GetLocation), "http://x.com/p");
  Parse("http://x.com/a\nb");
  EXPECT_EQ(Field(url_, UrlUtf16_GetLocation), "http://x.com/a");
}

TEST_F(Url, CutsOverLongFieldsAtTheirCapacity) {
  // A 300-unit host is cut to URL_HOST_SIZE - 1 units. The ":81" after it is still read.
  Parse("http://" + std::string(300, 'h') + ":81/p");
  EXPECT_EQ(Field(url_, UrlUtf16_GetHost), std::string(URL_HOST_SIZE - 1, 'h'));
  EXPECT_EQ(Port(), 81);  // the port is read before the host is cut

  Parse(std::string(40, 's') + "://h/");
  EXPECT_EQ(Field(url_, UrlUtf16_GetScheme), std::string(URL_SCHEME_SIZE - 1, 's'));

  // The '#' counts against the fragment's capacity, so only URL_FRAGMENT_SIZE - 2 'f's remain.
  Parse("http://h/p#" + std::string(100, 'f'));
  EXPECT_EQ(Field(url_, UrlUtf16_GetFragment), "#" + std::string(URL_FRAGMENT_SIZE - 2, 'f'));

  Parse("http://h/" + std::string(3000, 'p') + "?q");
  std::string location = Field(url_, UrlUtf16_GetLocation);
  EXPECT_EQ(location.size(), static_cast<size_t>(URL_LOCATION_SIZE - 1));
  EXPECT_EQ(Field(url_, UrlUtf16_GetRequest), location.substr(8));
  EXPECT_EQ(Field(url_, UrlUtf16_GetQuery), "");  // the '?' fell beyond the location's capacity
}

TEST_F(Url, GettersReportACutCopy) {
  Parse("http://www.example.com/");
  char16_t small[5];
  EXPECT_EQ(UrlUtf16_GetHost(url_, small, 5), 0);
  EXPECT_EQ(Narrow(small), "www.");
  // With capacity 0 the call still reports a cut copy. The buffer is not read afterwards.
  EXPECT_EQ(UrlUtf16_GetHost(url_, small, 0), 0);
}

// The port is left out only when it equals the scheme's default. The scheme is matched regardless
// of case: https with 443 and HTTP with 80 are dropped. http with 443 and ftp with 21 are kept. An
// empty path composes as "/".
TEST_F(Url, ComposesBackToText) {
  const struct {
    const char* text;
    const char* composed;
  } cases[] = {
      {"http://www.example.com:8080/a/b.html?x=1#top", "http://www.example.com:8080/a/b.html?x=1#top"},
      {"https://example.com", "https://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:443/", "https://example.com/"},
      {"HTTP://example.com:80/", "HTTP://example.com/"},
      {"ftp://files.example.com/pub", "ftp://files.example.com/pub"},
      {"ftp://files.example.com:21/pub", "ftp://files.example.com:21/pub"},
      {"www.example.com/x", "www.example.com/x"},
      {"http://u:p@[::1]:8080/x", "http://u:p@[::1]:8080/x"},
  };
  for (const auto& c : cases) {
    Parse(c.text);
    EXPECT_EQ(Composed(), c.composed) << c.text;
  }
}

TEST_F(Url, StartsResetAndIsEditable) {
  EXPECT_EQ(Field(url_, UrlUtf16_GetLocation), "http://localhost/");
  EXPECT_EQ(Composed(), "http://localhost/");
  EXPECT_EQ(Field(url_, UrlUtf16_GetPath), "/");
  EXPECT_EQ(Port(), 80);

  UrlUtf16_SetScheme(url_, u"https");
  UrlUtf16_SetHost(url_, u"shop.example.com");
  UrlUtf16_SetPort(url_, 8443);
  // The request is split into path, query and fragment, as it is when parsing, so the getters
  // below see its parts.
  UrlUtf16_SetRequest(url_, u"/cart/item.json?id=3#x");
  EXPECT_EQ(Composed(), "https://shop.example.com:8443/cart/item.json?id=3#x");
  EXPECT_EQ(Field(url_, UrlUtf16_GetPath), "/cart/item.json");
  EXPECT_EQ(Field(url_, UrlUtf16_GetQuery), "?id=3");
  EXPECT_EQ(Field(url_, UrlUtf16_GetFragment), "#x");

  Parse("https://a.example.com:9/p");
  // Reset returns the handle to its initial location after a parse.
  UrlUtf16_Reset(url_);
  EXPECT_EQ(Composed(), "http://localhost/");
  EXPECT_EQ(Field(url_, UrlUtf16_GetRequest), "/");
}

// The file path runs through the last '/'. The name follows that slash and stops before the query.
// The title runs to the last '.', so "b.tar.gz" gives "b.tar" and "gz". A path with no '/' gives
// all four empty.
TEST_F(Url, SplitsThePathIntoFileParts) {
  const struct {
    const char* url;
    const char* filePath;
    const char* fileName;
    const char* fileTitle;
    const char* fileExtension;
  } cases[] = {
      {"http://h/a/b.tar.gz?x", "/a/", "b.tar.gz", "b.tar", "gz"},
      {"http://h/dir/", "/dir/", "", "", ""},
      {"http://h/noext", "/", "noext", "noext", ""},
      {"http://h", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Parse(c.url);
    EXPECT_EQ(Field(url_, UrlUtf16_GetFilePath), c.filePath);
    EXPECT_EQ(Field(url_, UrlUtf16_GetFileName), c.fileName);
    EXPECT_EQ(Field(url_, UrlUtf16_GetFileTitle), c.fileTitle);
    EXPECT_EQ(Field(url_, UrlUtf16_GetFileExtension), c.fileExtension);
  }
  // Print only has its return value checked here.
  EXPECT_EQ(UrlUtf16_Print(url_), 1);
}

// ---- Header tokenizer --------------------------------------------------------------------------

class Header : public ::testing::Test {
 protected:
  // Every test gets its own tokenizer. TearDown checks that Destroy sets the pointer to null.
  void SetUp() override { ASSERT_EQ(HeaderTokenizerUtf16_Create(&tokenizer_), 1); }
  void TearDown() override {
    HeaderTokenizerUtf16_Destroy(&tokenizer_);
    EXPECT_EQ(tokenizer_, nullptr);
  }
  // Every (field, value) pair, as "field|value" lines.
  std::string Walk(const std::u16string& text) {
    // The text must stay alive while the walk runs, which the caller's string guarantees.
    HeaderTokenizerUtf16_SetText(tokenizer_, text.c_str());
    return WalkAgain();
  }
  std::string WalkAgain() {
    std::string out;
    char16_t *field, *value;
    // First starts the pass and Next continues it. Both return 0 once no pair is left.
    for (int more = HeaderTokenizerUtf16_First(tokenizer_, &field, &value); more;
         more = HeaderTokenizerUtf16_Next(tokenizer_, &field, &value)) {
      out += Narrow(field) + "|" + Narrow(value) + "\n";
    }
    // After the last call the tokenizer sets the field to null.
    EXPECT_EQ(field, nullptr);
    return out;
  }
  HeaderTokenizerUtf16Struct* tokenizer_ = nullptr;
};

// The rows show the rules. Leading blanks are skipped. A continuation line stays inside the value
// with its CR LF and indent. A line without a colon gives an empty field. Only the first colon
// splits, as in "Time: 12:30". The walk stops at the first empty line. A final line without CR LF
// still counts, and a block that opens with an empty line gives nothing.
TEST_F(Header, SplitsABlockIntoFieldsAndValues) {
  const struct {
    const char16_t* text;
    const char* pairs;
  } cases[] = {
      {u"  Leading: blanks\r\nX-Folded: one\r\n\ttwo\r\n three\r\nNoColon here\r\n"
       u"Empty:\r\nTime: 12:30\r\n\r\nBody: not a header\r\n",
       "Leading|blanks\nX-Folded|one\r\n\ttwo\r\n three\n|NoColon here\nEmpty|\nTime|12:30\n"},
      // A folded line belongs to the line before it, also when that line has no colon.
      {u"NoColon\r\n Folded: in\r\n", "NoColon\r\n Folded|in\n"},
      {u"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
       "|HTTP/1.1 200 OK\nContent-Type|text/html\n"},
      {u"A: 1\r\nB:2", "A|1\nB|2\n"},
      {u"A: 1\r\n", "A|1\n"},
      {u"\r\nA: 1\r\n", ""},
      {u"", ""},
      {u"Last: folded\r\n ", "Last|folded\r\n \n"},
  };
  // Pairs are joined as "field|value\n". Any CR LF left in the expected text is a folded line,
  // kept verbatim.
  for (const auto& c : cases) {
    std::u16string text(c.text);
    EXPECT_EQ(Walk(text), c.pairs) << Narrow(text);
  }
}

// Each expected length is the offset just past the first CR LF CR LF. "A: 1\r\n\r\nbody" gives 4 +
// 2 + 2 = 8. With no such run the length is 0.
TEST_F(Header, MeasuresTheBlockUpToItsEmptyLine) {
  const struct {
    const char16_t* text;
    int length;
  } cases[] = {
      {u"A: 1\r\n\r\nbody", 8},
      {u"A: 1\r\nB: 2\r\n", 0},
      {u"\r\n\r\n", 4},
  };
  for (const auto& c : cases) {
    HeaderTokenizerUtf16_SetText(tokenizer_, c.text);
    // Starting at -1 shows whether the call wrote the output at all.
    int length = -1;
    HeaderTokenizerUtf16_GetBlockLength(tokenizer_, &length);
    EXPECT_EQ(length, c.length) << Narrow(c.text);
  }
}

TEST_F(Header, StaysAtTheEndAndRestartsFromTheOriginalText) {
  std::string expected = "Cookie|a=1\nHost|x\n";
  EXPECT_EQ(Walk(u"Cookie: a=1\r\nHost: x\r\n\r\nLate: header\r\n"), expected);
  char16_t *field, *value;
  // The walk ended at the empty line, and Next keeps returning 0 instead of moving on to "Late:
  // header".
  EXPECT_EQ(HeaderTokenizerUtf16_Next(tokenizer_, &field, &value), 0);  // not the body

  // Callers may write into the values; the next pass still sees the text as given.
  ASSERT_EQ(HeaderTokenizerUtf16_First(tokenizer_, &field, &value), 1);
  // This cuts the returned "a=1" to "a" in the buffer the tokenizer handed out, yet the expected
  // walk still reads "a=1".
  value[1] = u'\0';
  EXPECT_EQ(WalkAgain(), expected);
}

// The name is the run just before the first '=', starting after a preceding blank: "text/html;
// charset=utf-8" gives "charset". The value runs to the end of the text, so later '=' and ';' stay
// in it.
TEST(HeaderNameValue, FindsTheParameterAtTheFirstEquals) {
  const struct {
    const char16_t* text;
    const char* name;  // null: no '='
    const char* value;
  } cases[] = {
      {u"session=abc; path=/", "session", "abc; path=/"},
      {u"x; id=5", "id", "5"},
      {u"text/html; charset=utf-8", "charset", "utf-8"},
      {u"=v", "", "v"},
      {u"a==b", "a", "=b"},
      {u"novalue", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char16_t *name, *value;
    int nameLength = -1;
    int found = Header_FindNameValue(c.text, &name, &nameLength, &value);
    std::string trace = Narrow(c.text);
    if (!c.name) {
      EXPECT_EQ(found, 0) << trace;
      continue;
    }
    ASSERT_EQ(found, 1) << trace;
    // The name points into the text and is not cut at the '=', so it is built from pointer and
    // length.
    EXPECT_EQ(Narrow(std::u16string(name, nameLength)), c.name) << trace;
    EXPECT_EQ(Narrow(value), c.value) << trace;
  }
}

}  // namespace
