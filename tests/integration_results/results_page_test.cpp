// The result records against real pages in headless Chromium: the meta scan, the link list (scaled
// to the captured image, offset into frames, script links left out, image map areas listed), the
// HTML copy, and the disk cache the browser fills while it loads a page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../integration/control_harness.h"
#include "browser_pool.h"
#include "tarn-str.h"
#include "test_server.h"
#include "velloc.h"
#include "velloc_instance.h"
#include "velloc_results.h"

using namespace velloc;
using namespace velloc::test;

namespace {

// Every test process gets a browser profile of its own, so that its disk cache holds only what this
// process loaded and nothing it deletes belongs to another test.
class OwnProfile : public ::testing::Environment {
 public:
  // Runs once before any test, so every browser the process starts can read VELLOC_PROFILE_DIR;
  // mkdtemp fills in the XXXXXX in place, and setenv's last argument 1 replaces any value
  // inherited from the caller.
  void SetUp() override {
    char pattern[] = "/tmp/velloc-results-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("VELLOC_PROFILE_DIR", directory_.c_str(), 1);
  }
  // The pool is shut down first, then the variable is unset, and only then is the profile
  // directory removed.
  void TearDown() override {
    BrowserPool::Instance().Shutdown();
    unsetenv("VELLOC_PROFILE_DIR");
    // The single quotes hold because the name comes from the fixed mkdtemp pattern, which contains
    // no quote.
    const std::string command = "rm -rf '" + directory_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << directory_;
  }

 private:
  std::string directory_;
};
::testing::Environment* const kOwnProfile = ::testing::AddGlobalTestEnvironment(new OwnProfile);

// Created on first use and never deleted, so routes added by one test stay registered for later
// ones and the server outlives every fixture.
TestServer& Server() {
  static TestServer* server = new TestServer();
  return *server;
}

// An unreadable or missing path yields an empty string rather than an error, so a missing output
// file shows up as a failed content check.
std::string ReadFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  std::stringstream content;
  content << input.rdbuf();
  return content.str();
}

// UTF-8 never needs more UTF-16 units than it has bytes, so size()+1 holds the text plus
// terminator; the string is then cut back to the converted length, e.g. "héllo" is 6 bytes but 5
// units.
std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(Str_LengthW(wide.c_str())));
  return wide;
}

// A UTF-16 unit never takes more than 3 UTF-8 bytes (a surrogate pair of 2 units takes 4), so
// length*3+1 is enough; the zero fill guarantees find('\0') succeeds.
std::string Narrow(const char16_t* text) {
  std::string narrow(static_cast<size_t>(Str_LengthW(text)) * 3 + 1, '\0');
  Str_WideToUtf8(narrow.data(), text, static_cast<int>(narrow.size()));
  narrow.resize(narrow.find('\0'));
  return narrow;
}

// An instance bound to a hosted control, as the driver leaves it once the page is complete.
class ResultsPageTest : public ::testing::Test {
 protected:
  // Both browser fields point at the harness's control, standing in for what a driver would set,
  // and each test writes into its own temporary folder.
  void SetUp() override {
    char pattern[] = "/tmp/velloc-results-out-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    output_ = pattern;
    ASSERT_TRUE(harness_.Open());
    ASSERT_EQ(1, Velloc_Create(&velloc_));
    velloc_->WebBrowser = harness_.browser.Get();
    velloc_->TopDispatch = harness_.browser.Get();
  }
  // The borrowed fields are nulled before Velloc_Destroy, and the instance goes before
  // harness_.Close(), because the harness owns the object they were set from.
  void TearDown() override {
    if (velloc_ != nullptr) {
      velloc_->WebBrowser = nullptr;
      velloc_->TopDispatch = nullptr;
      Velloc_Destroy(&velloc_);
    }
    harness_.Close();
    const std::string command = "rm -rf '" + output_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << output_;
  }

  // The handler captures html and type by value because the route outlives this call; events are
  // cleared before navigating so that what follows comes from this load only.
  void Load(const std::string& path, const std::string& html, const std::string& type = "text/html") {
    Server().Route(path, [html, type](const TestRequest&, TestResponse& r) { r.SetBody(html, type); });
    harness_.events.events.clear();
    ASSERT_EQ(harness_.Navigate(Server().Url(path)), S_OK);
    ASSERT_TRUE(harness_.WaitComplete()) << path;
    const std::u16string url = Wide(Server().Url(path));
    // The instance is not filled in by a driver here, so its Url is copied in by hand, capped at
    // VELLOC_URL_SIZE.
    Str_CopyW(velloc_->Url, url.c_str(), VELLOC_URL_SIZE);
  }

  // An empty or missing links.link gives an empty vector.
  std::vector<std::string> LinkLines() {
    std::vector<std::string> lines;
    std::stringstream text(ReadFile(output_ + "/links.link"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  ControlHarness harness_;
  VellocStruct* velloc_ = nullptr;
  std::string output_;
};

// With the time-out of 10 set below: 5 counts (1), 30 exceeds it (0), 'url=/next' has no leading
// delay (0), 'Refresh' with 3 counts (1), 5 then 60 gives 0 because the later element decides, and
// a name='robots' meta gives 0.
TEST_F(ResultsPageTest, MetaRefreshCountsOnlyDelaysWithinTheTimeout) {
  const struct {
    const char* name;
    const char* metas;
    int expected;
  } cases[] = {
      {"delay within the time-out", "<meta http-equiv='refresh' content='5;url=/next'>", 1},
      {"delay beyond the time-out", "<meta http-equiv='refresh' content='30'>", 0},
      {"no leading delay", "<meta http-equiv='refresh' content='url=/next'>", 0},
      {"capitalised name", "<meta http-equiv='Refresh' content='3; URL=/next'>", 1},
      {"the later element decides",
       "<meta http-equiv='refresh' content='5'><meta http-equiv='refresh' content='60'>", 0},
      {"no refresh at all", "<meta name='robots' content='5'>", 0},
  };
  Velloc_SetMetaRefreshTimeout(velloc_, 10);
  int page = 0;
  for (const auto& c : cases) {
    // Each case gets its own path (/meta0, /meta1, ...) so no page is served from an earlier
    // route.
    Load("/meta" + std::to_string(page++), std::string("<html><head>") + c.metas + "</head><body>x</body></html>");
    EXPECT_EQ(Velloc_TestMetaRefresh(velloc_, harness_.browser.Get()), c.expected) << c.name;
  }
  // An XML document keeps its tag names in lower case, and a refresh after many elements still counts.
  std::string paragraphs;
  // The refresh is placed in the body after 100 paragraphs, and 2 is within the time-out of 10, so
  // 1 is expected.
  for (int i = 0; i < 100; i++) paragraphs += "<p>" + std::to_string(i) + "</p>";
  Load("/xhtml",
       "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>x</title></head><body>" + paragraphs +
           "<meta http-equiv='refresh' content='2; url=/next'/></body></html>",
       "application/xhtml+xml");
  EXPECT_EQ(Velloc_TestMetaRefresh(velloc_, harness_.browser.Get()), 1);
}

TEST_F(ResultsPageTest, MetaScanKeepsKeywordsAndDescription) {
  Load("/described",
       "<html><head><meta name='Keywords' content='cats, \"dogs\"'>"
       "<meta name='description' content='A page about pets'></head><body>x</body></html>");
  // No refresh is present, so 0; the scan still fills keywords and description, keeping the
  // embedded quotes verbatim and matching 'Keywords' despite its capital.
  EXPECT_EQ(Velloc_TestMetaRefresh(velloc_, harness_.browser.Get()), 0);
  EXPECT_EQ(Narrow(velloc_->MetaKeywords), "cats, \"dogs\"");
  EXPECT_EQ(Narrow(velloc_->MetaDescription), "A page about pets");
}

TEST_F(ResultsPageTest, LinkListIsScaledToTheCapturedImage) {
  Load("/big",
       "<html><body style='margin:0'><div style='width:2000px;height:4000px'></div>"
       "<a id=a href='/target' style='position:absolute;left:100px;top:200px;width:80px;height:20px;"
       "display:block'>go</a>"
       "<a href='javascript:void(0)' style='position:absolute;left:0;top:0'>script</a>"
       "<a href='/onclick' onclick='javascript:run()' style='position:absolute;left:0;top:40px'>kept</a>"
       "<map name=m><area shape=rect coords='0,0,10,10' href='/area'></map>"
       "<img usemap='#m' width=10 height=10 style='position:absolute;left:0;top:80px'>"
       "</body></html>");
  // A 2000×4000 page scaled to width 500 gives factor 1/4 and an image 1000 tall, so the link at
  // (100,200) sized 80×20 becomes [25,50,20,5] in x,y,width,height order.
  velloc_->CurrentBrowserWidth = 2000;
  velloc_->CurrentBrowserHeight = 4000;
  velloc_->ImageWidth = 500;  // the image will be 500 x 1000
  Velloc_SetLinkFilename(velloc_, Wide(output_ + "/links").c_str());  // gets ".link"

  ASSERT_EQ(1, Velloc_WriteLinkList(velloc_, harness_.Document().Get()));
  const auto lines = LinkLines();
  // Three lines are expected: /target, /onclick (its href is ordinary even though its handler is
  // script) and the map area; the javascript: href is left out.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), Server().Url("/target") + " [25,50,20,5]"), lines.end());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("/onclick [") != std::string::npos; }),
            lines.end());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("/area [") != std::string::npos; }),
            lines.end());
  for (const auto& line : lines) EXPECT_EQ(line.find("javascript:"), std::string::npos) << line;
}

TEST_F(ResultsPageTest, LinksInAFrameAreOffsetByTheFrameBeforeScaling) {
  Server().Route("/inner", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><body style='margin:0'><a href='/deep' style='position:absolute;left:10px;top:20px;"
              "width:50px;height:10px;display:block'>in</a></body></html>",
              "text/html");
  });
  Load("/framed",
       "<html><body style='margin:0'>"
       "<iframe src='/inner' style='position:absolute;left:0;top:300px;width:400px;height:200px;border:0'>"
       "</iframe></body></html>");
  // The frame sits at top 300, so its link at (10,20) sized 50×10 is at (10,320) on the page;
  // halved for a 1000×1000 page written 500 tall, that is [5,160,25,5].
  velloc_->CurrentBrowserWidth = 1000;
  velloc_->CurrentBrowserHeight = 1000;
  velloc_->ImageHeight = 500;  // the image will be 500 x 500
  // This name already ends in .link, and only links.link is read, so no second extension may be
  // added.
  Velloc_SetLinkFilename(velloc_, Wide(output_ + "/links.link").c_str());

  ASSERT_EQ(1, Velloc_WriteLinkList(velloc_, harness_.Document().Get()));
  const auto lines = LinkLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Server().Url("/deep") + " [5,160,25,5]");
}

TEST_F(ResultsPageTest, LinkListWithoutFileNameWritesNothing) {
  Load("/plain", "<html><body><a href='/x'>x</a></body></html>");
  // No link file name was set, so the call returns 0.
  EXPECT_EQ(0, Velloc_WriteLinkList(velloc_, harness_.Document().Get()));
}

TEST_F(ResultsPageTest, HtmlCopyIsTheDocumentAsTheBrowserHasIt) {
  Load("/live",
       "<!DOCTYPE html><html><head><title>Live</title></head><body><p>served</p>"
       "<script>const p = document.createElement('p'); p.id = 'added'; document.body.appendChild(p);</script>"
       "</body></html>");
  // The copies folder does not exist yet, so the save has to create it for the read below to
  // succeed.
  Velloc_SetHtmlFilename(velloc_, Wide(output_ + "/copies/page").c_str());  // gets ".htm"
  ASSERT_EQ(1, Velloc_SaveHtml(velloc_, harness_.Document().Get()));
  const std::string html = ReadFile(output_ + "/copies/page.htm");
  // rfind with position 0 matches only at the start, so this checks the copy begins with the
  // doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 200);
  EXPECT_NE(html.find("<p>served</p>"), std::string::npos);
  // The element exists only in the live document and is serialised with double-quoted attributes.
  EXPECT_NE(html.find("<p id=\"added\"></p>"), std::string::npos);  // written by the page's script
}

// ---- Disk cache ----------------------------------------------------------------------------------

struct CachedItem {
  // Stored as std::string copies because the cache hands out char pointers that belong to its
  // object.
  std::string source;
  std::string file;
};

// Each call opens a fresh cache object and reads from disk, so repeated calls see new entries; if
// Cache_Create fails the list is empty, and Cache_Load's result is not checked.
std::vector<CachedItem> LoadCache() {
  std::vector<CachedItem> items;
  CacheStruct* cache = nullptr;
  if (!Cache_Create(&cache)) return items;
  Cache_Load(cache);
  CacheMemberStruct* member = nullptr;
  for (int more = Cache_MemberGetFirst(cache, &member); more; more = Cache_MemberGetNext(cache, member, &member)) {
    const char* source = nullptr;
    const char* file = nullptr;
    Cache_MemberGetSourcePtr(cache, member, &source);
    Cache_MemberGetFilenamePtr(cache, member, &file);
    items.push_back({source, file});
  }
  Cache_Destroy(&cache);
  return items;
}

// Matches the source URL exactly, query string included.
bool Lists(const std::vector<CachedItem>& items, const std::string& source) {
  return std::any_of(items.begin(), items.end(), [&](const CachedItem& i) { return i.source == source; });
}

TEST_F(ResultsPageTest, CacheListsWhatThePageLoadedAndDeletesOne) {
  // The process id in the query makes both URLs unique to this process, and the max-age header
  // lets the browser store them.
  const std::string tag = std::to_string(getpid());
  auto cacheable = [](const std::string& type, const std::string& body) {
    return [type, body](const TestRequest&, TestResponse& r) {
      r.SetHeader("Cache-Control", "public, max-age=3600");
      r.SetBody(body, type);
    };
  };
  Server().Route("/style.css", cacheable("text/css", "body { color: #123456; }"));
  Server().Route("/script.js", cacheable("application/javascript", "window.loaded = 1;"));
  const std::string css = Server().Url("/style.css?" + tag);
  const std::string js = Server().Url("/script.js?" + tag);
  Load("/cacheable", "<html><head><link rel=stylesheet href='" + css + "'><script src='" + js +
                         "'></script></head><body>cached</body></html>");

  // The browser writes its cache in the background: wait until both entries are on disk.
  std::vector<CachedItem> items;
  // Polls for at most 15 seconds, pumping the harness 100 ms between disk reads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    harness_.Pump(std::chrono::milliseconds(100));
    items = LoadCache();
  } while (!(Lists(items, css) && Lists(items, js)) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(Lists(items, css) && Lists(items, js)) << items.size() << " items";

  CacheStruct* cache = nullptr;
  ASSERT_EQ(1, Cache_Create(&cache));
  ASSERT_EQ(1, Cache_Load(cache));
  CacheMemberStruct* member = nullptr;
  bool deleted = false;
  for (int more = Cache_MemberGetFirst(cache, &member); more; more = Cache_MemberGetNext(cache, member, &member)) {
    const char* source = nullptr;
    const char* file = nullptr;
    Cache_MemberGetSourcePtr(cache, member, &source);
    Cache_MemberGetFilenamePtr(cache, member, &file);
    // The const char* is compared to a std::string, so this compares text, not pointers.
    if (source == css) {
      ASSERT_EQ(1, Cache_MemberDelete(cache, member));
      struct stat info;
      // A failing stat shows the cached file itself is gone, not only its listing.
      EXPECT_NE(stat(file, &info), 0) << file;
      deleted = true;
    }
  }
  Cache_Destroy(&cache);
  EXPECT_TRUE(deleted);

  // A fresh load from disk shows the deletion persisted and touched only the stylesheet's entry.
  const auto after = LoadCache();
  EXPECT_FALSE(Lists(after, css));
  EXPECT_TRUE(Lists(after, js));
}

}  // namespace
