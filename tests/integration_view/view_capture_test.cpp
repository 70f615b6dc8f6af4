// Whole jobs on pages built the way today's sites are (elements sized by the view, fixed and sticky
// parts, frame sets, long real documents), checked against the browser's own picture of the same
// page in the same first view: the image is as tall as the page is in that view, and its top rows
// are the rows the browser itself shows there.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../integration_engine/engine_job_harness.h"
#include "cdp.h"
#include "velloc.h"
#include "webbrowser_page.h"

namespace {

using namespace engine_test;
using nlohmann::json;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 768;
const char kPythonDocs[] = "/usr/share/doc/python3-doc/html";

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

bool DecodePng(const std::vector<uint8_t>& data, Picture* picture) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr;
  size_t size = 0;
  bool ok = spng_set_png_buffer(ctx, data.data(), data.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    picture->rgb.resize(size);
    ok = spng_decode_image(ctx, picture->rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    picture->width = static_cast<int>(ihdr.width);
    picture->height = static_cast<int>(ihdr.height);
  }
  spng_ctx_free(ctx);
  return ok;
}

bool ReadPng(const std::string& path, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !data.empty() && DecodePng(data, picture);
}

// The share of pixels in the top rows that differ between two pictures (anti-aliasing may differ
// in a few).
double TopRowsDifference(const Picture& a, const Picture& b, int rows) {
  const int width = std::min(a.width, b.width);
  rows = std::min({rows, a.height, b.height});
  size_t differing = 0;
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < width; x++)
      if (a.At(x, y) != b.At(x, y)) differing++;
  return static_cast<double>(differing) / (static_cast<double>(width) * rows);
}

// What the browser itself shows of a page in a fresh tab with the same first view and no scroll
// bars: the page's height there, a number read by script, and the view's own screenshot.
struct BrowserView {
  int pageHeight = 0;
  json value;
  Picture top;
  Picture whole;  // the browser's own full-page screenshot, when asked for
};

BrowserView AskTheBrowser(const std::string& url, const std::string& expression = "0", bool wholePage = false) {
  BrowserView view;
  auto page = velloc::PageSession::Open(std::chrono::seconds(30));
  page->Call("Emulation.setDeviceMetricsOverride",
             {{"width", kViewWidth}, {"height", kViewHeight}, {"deviceScaleFactor", 1}, {"mobile", false}});
  page->Call("Emulation.setScrollbarsHidden", {{"hidden", true}});
  page->Call("Page.navigate", {{"url", url}});
  const std::string loaded =
      "new Promise(r => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))"
      ".then(() => document.fonts.ready).then(() => [document.documentElement.scrollHeight, " +
      expression + "])";
  json reply = page->Call("Runtime.evaluate", {{"expression", loaded}, {"awaitPromise", true}, {"returnByValue", true}},
                          std::chrono::seconds(30));
  const json result = reply["result"]["value"];
  view.pageHeight = result[0].get<int>();
  view.value = result[1];
  reply = page->Call("Page.captureScreenshot", {{"format", "png"}}, std::chrono::seconds(30));
  std::vector<uint8_t> png;
  velloc::CdpDecodeBase64(reply["data"].get<std::string>(), png);
  DecodePng(png, &view.top);
  if (wholePage) {
    const json clip = {{"x", 0}, {"y", 0}, {"width", kViewWidth}, {"height", view.pageHeight}, {"scale", 1}};
    reply = page->Call("Page.captureScreenshot",
                       {{"format", "png"}, {"clip", clip}, {"captureBeyondViewport", true}}, std::chrono::seconds(30));
    velloc::CdpDecodeBase64(reply["data"].get<std::string>(), png);
    DecodePng(png, &view.whole);
  }
  return view;
}

// The blocks of the very tall page: 1000 rows each, every one its own colour. At 400 wide the page
// is drawn in two bands.
constexpr int kTallBlocks = 150;
uint32_t BlockColour(int i) { return ((i * 37) % 256) << 16 | ((i * 91) % 256) << 8 | (((255 - i * 7) % 256 + 256) % 256); }
std::string BlockColourText(int i) {
  char text[8];
  snprintf(text, sizeof text, "%06x", BlockColour(i));
  return text;
}

// The lazy images' colours.
constexpr int kLazyImages = 20;
constexpr int kSkippedSections = 20;
uint32_t LazyColour(int i) { return ((i * 40) % 256) << 16 | ((i * 90 + 50) % 256) << 8 | ((200 - i * 9) % 256); }
std::string LazyColourText(int i) {
  char text[8];
  snprintf(text, sizeof text, "%06x", LazyColour(i));
  return text;
}
// A monospaced font: four letters of it at 80 pixels are 192 pixels wide.
const char kSlowFontFile[] = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

class ViewCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto page = [](const std::string& path, const std::string& html) {
      Server().Route(path, [html](const TestRequest&, TestResponse& r) { r.SetBody(html, "text/html"); });
    };
    const std::string head = "<!doctype html><html><head><style>body{margin:0;font:16px sans-serif}";
    page("/hero", head +
                      ".hero{height:100vh;background:rgb(200,0,0)} .rest{height:2000px;background:rgb(0,0,200)}"
                      ".badge{position:fixed;top:0;right:0;width:100px;height:50px;background:rgb(250,250,0)}"
                      "</style></head><body><div class=hero></div><div class=rest></div><div class=badge></div>"
                      "</body></html>");
    page("/wrapper", head +
                         ".wrap{min-height:100vh;display:grid;grid-template-rows:80px 1fr 40px}"
                         "header{background:rgb(0,120,0)} main{background:rgb(230,230,230)}"
                         "footer{background:rgb(40,40,40)}</style></head><body><div class=wrap><header></header>"
                         "<main><p>Short content: the wrapper is as tall as the view.</p></main><footer></footer>"
                         "</div></body></html>");
    page("/sidebar", head +
                         "nav{position:fixed;left:0;top:0;bottom:0;width:150px;background:rgb(0,160,0)}"
                         "main{margin-left:150px;height:3000px;background:rgb(240,240,255)}"
                         "</style></head><body><nav></nav><main>main</main></body></html>");
    page("/sticky", head +
                        "header{position:sticky;top:0;height:60px;background:rgb(0,100,220)}"
                        "section{height:2500px;background:linear-gradient(rgb(255,255,255),rgb(0,0,0))}"
                        "</style></head><body><header>head</header><section></section></body></html>");
    std::string text;
    for (int i = 0; i < 40; i++)
      text += "<p>" + std::to_string(i) +
              " words that wrap with the width of their frame, again and again and again, so that a narrower "
              "frame makes a taller document.</p>";
    page("/frames", "<html><frameset cols='30%,70%'><frame src='/frames/left'><frame src='/frames/right'>"
                    "</frameset></html>");
    page("/frames/left", "<html><body style='margin:0;background:rgb(200,255,200)'>left</body></html>");
    page("/frames/right", "<html><body style='margin:0;font:16px sans-serif'>" + text + text + "</body></html>");
    page("/links", head +
                       "a{position:absolute;display:block}</style></head><body>"
                       "<div style='height:3000px'></div>"
                       "<a href='/one' style='left:100px;top:200px;width:80px;height:20px'>one</a>"
                       "<iframe src='/links/inner' style='position:absolute;left:0;top:1000px;border:0;"
                       "width:400px;height:200px'></iframe></body></html>");
    std::string tall = "<!doctype html><html><body style='margin:0'>";
    for (int i = 0; i < kTallBlocks; i++) tall += "<div style='height:1000px;background:#" + BlockColourText(i) + "'></div>";
    page("/tall", tall + "</body></html>");
    // Pages whose scrolling box is smaller than what they show: the view's height on html and body
    // with a longer grid in them, a body of fixed height, a negative margin, an absolutely placed
    // block below the flow, and overflow set by the page on html or body.
    const std::string gradient = "<div style='height:2000px;background:linear-gradient(rgb(200,30,30),rgb(30,30,200))'>"
                                 "</div><div style='height:50px;background:rgb(0,200,0)'></div>";
    const auto styled = [&](const std::string& style, const std::string& body) {
      return head + style + "</style></head><body>" + body + "</body></html>";
    };
    page("/box/grid", styled("html,body{height:100%} .wrap{min-height:100vh;display:grid;"
                             "grid-template-rows:80px 1500px 80px} header{background:rgb(200,30,30)}"
                             "main{background:linear-gradient(rgb(30,200,30),rgb(30,30,200))}"
                             "footer{background:rgb(200,200,30)}",
                             "<div class=wrap><header></header><main></main><footer></footer></div>"));
    page("/box/html-hidden", styled("html{overflow:hidden}", gradient));
    page("/box/short-body", styled("body{height:600px}", gradient));
    page("/box/negative-margin", styled(".up{margin-bottom:-400px}",
                                        "<div class=up>" + gradient + "</div><div style='height:100px;"
                                        "background:rgb(200,0,200)'></div>"));
    page("/box/below-flow", styled("body{position:relative}",
                                   "<div style='height:300px;background:rgb(90,90,90)'></div><div style='position:"
                                   "absolute;top:2500px;height:100px;width:100%;background:rgb(0,200,200)'></div>"));
    page("/box/body-x-hidden", styled("html,body{height:100%} body{overflow-x:hidden}", gradient));
    page("/box/body-hidden", styled("html,body{height:100%} body{overflow:hidden}", gradient));
    // Twenty images marked lazy, one every 580 rows of a 12,000-row page, each its own colour.
    std::string lazy = head + ".s{height:580px;position:relative} img{position:absolute;left:100px;top:100px}"
                              "</style></head><body>";
    for (int i = 0; i < kLazyImages; i++) {
      lazy += "<div class=s><img loading=lazy width=200 height=200 src='/lazy/" + std::to_string(i) + ".svg'></div>";
      const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'><rect width='200' "
                              "height='200' fill='#" + LazyColourText(i) + "'/></svg>";
      Server().Route("/lazy/" + std::to_string(i) + ".svg",
                     [svg](const TestRequest&, TestResponse& r) { r.SetBody(svg, "image/svg+xml"); });
    }
    page("/lazy", lazy + "<div style='height:400px'></div></body></html>");
    // Twenty sections the browser renders only near the view (content-visibility: auto, with a
    // placeholder of 100 rows), each 500 rows of its own colour, and one the page hides.
    std::string skipped = head + "section{content-visibility:auto;contain-intrinsic-size:auto 100px}"
                                 ".hidden{content-visibility:hidden;height:300px;background:rgb(250,0,0)}"
                                 "</style></head><body>";
    for (int i = 0; i < kSkippedSections; i++)
      skipped += "<section><div style='height:500px;background:#" + LazyColourText(i) + "'></div></section>";
    page("/skipped", skipped + "<div class=hidden><div style='height:300px;background:rgb(0,250,0)'></div></div>"
                               "</body></html>");
    // A web font the page only asks for once it has loaded, and which takes three seconds to come.
    Server().Route("/fonts/slow.ttf", [](const TestRequest&, TestResponse& r) {
      std::ifstream in(kSlowFontFile, std::ios::binary);
      r.SetBody(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "font/ttf");
      r.Delay(std::chrono::milliseconds(3000));
    });
    page("/font", head + "@font-face{font-family:Slow;src:url(/fonts/slow.ttf)} span{font-size:80px;"
                         "background:rgb(200,0,0);color:rgb(200,0,0);line-height:1}</style></head><body><span "
                         "id=t>WWWW</span><script>onload = () => { document.getElementById('t').style.fontFamily ="
                         " 'Slow, serif'; };</script></body></html>");
    page("/links/inner", "<html><body style='margin:0'><a href='/two' style='position:absolute;display:block;"
                         "left:10px;top:20px;width:60px;height:40px'>two</a></body></html>");
  }

  // Runs one job at the first view's width, to a PNG; the picture it wrote.
  Picture Capture(const std::string& url, const std::function<void(VellocStruct*)>& settings = nullptr) {
    Job job;
    const std::string path = output.Path("shot-" + std::to_string(shots_++) + ".png");
    job.SetOutput(path);
    Velloc_SetBrowserWidth(job.velloc, kViewWidth);
    if (settings) settings(job.velloc);
    EXPECT_TRUE(job.Open(url)) << job.StatusDump();
    Picture picture;
    EXPECT_TRUE(ReadPng(path, &picture)) << path;
    return picture;
  }

  OutputFolder output;
  int shots_ = 0;
};

// The page is as tall as in the first view and its top rows are the browser's own: nothing sized by
// the view grows, fixed and sticky parts sit where the view shows them.
TEST_F(ViewCapture, PagesKeepTheirHeightInTheFirstView) {
  struct Case {
    const char* path;
    int height;  // as the browser reports it in the first view
    std::vector<std::pair<std::pair<int, int>, uint32_t>> pixels;
  } cases[] = {
      {"/hero", kViewHeight + 2000, {{{640, kViewHeight - 1}, 0xC80000}, {{640, kViewHeight}, 0x0000C8},
                                     {{1250, 10}, 0xFAFA00}, {{1250, 100}, 0xC80000}}},
      {"/wrapper", kViewHeight, {{{10, 10}, 0x007800}, {{10, kViewHeight - 1}, 0x282828}}},
      // The fixed sidebar is as tall as the view, not the page.
      {"/sidebar", 3000, {{{10, kViewHeight - 1}, 0x00A000}, {{10, kViewHeight + 10}, 0xFFFFFF}}},
      {"/sticky", 60 + 2500, {{{300, 10}, 0x0064DC}, {{300, 59}, 0x0064DC}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const BrowserView browser = AskTheBrowser(Server().Url(c.path));
    EXPECT_EQ(browser.pageHeight, c.height);
    const Picture picture = Capture(Server().Url(c.path));
    EXPECT_EQ(picture.width, kViewWidth);
    EXPECT_EQ(picture.height, c.height);
    if (picture.height == 0) continue;
    for (const auto& [at, rgb] : c.pixels)
      EXPECT_EQ(picture.At(at.first, at.second), rgb) << at.first << "," << at.second;
    EXPECT_LT(TopRowsDifference(picture, browser.top, kViewHeight), 0.002);
  }
}

// A page whose scrolling box (html or body) is smaller than its content is drawn whole, as the
// browser's own full-page screenshot draws it: nothing below the first view comes out white.
TEST_F(ViewCapture, ContentBeyondTheScrollingBoxIsDrawn) {
  struct Case {
    const char* path;
    int height;
    std::pair<int, int> below;  // a point below the first view that holds the page's colour
  } cases[] = {
      {"/box/grid", 1660, {640, 1620}},          {"/box/html-hidden", 2050, {640, 2020}},
      {"/box/short-body", 2050, {640, 2020}},    {"/box/negative-margin", 2050, {640, 2020}},
      {"/box/below-flow", 2600, {640, 2550}},    {"/box/body-x-hidden", 2050, {640, 2020}},
      {"/box/body-hidden", 2050, {640, 2020}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const BrowserView browser = AskTheBrowser(Server().Url(c.path), "0", true);
    ASSERT_EQ(browser.pageHeight, c.height);
    const Picture picture = Capture(Server().Url(c.path));
    ASSERT_EQ(picture.width, kViewWidth);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_NE(picture.At(c.below.first, c.below.second), 0xFFFFFFu);
    EXPECT_EQ(picture.At(c.below.first, c.below.second), browser.whole.At(c.below.first, c.below.second));
    EXPECT_LT(TopRowsDifference(picture, browser.whole, c.height), 0.002);
  }
}

// Images marked lazy are drawn all down the page, not only those near the first view, and the page
// is never scrolled for them.
TEST_F(ViewCapture, LazyImagesAreDrawn) {
  const Picture picture = Capture(Server().Url("/lazy"));
  ASSERT_EQ(picture.height, kLazyImages * 580 + 400);
  for (int i = 0; i < kLazyImages; i++) EXPECT_EQ(picture.At(200, i * 580 + 200), LazyColour(i)) << "image " << i;
}

// Parts the browser renders only near its view are drawn all down the page, at their own height;
// a part the page hides stays hidden.
TEST_F(ViewCapture, PartsRenderedOnlyNearTheViewAreDrawn) {
  const Picture picture = Capture(Server().Url("/skipped"));
  ASSERT_EQ(picture.height, kSkippedSections * 500 + 300);
  for (int i = 0; i < kSkippedSections; i++)
    EXPECT_EQ(picture.At(200, i * 500 + 250), LazyColour(i)) << "section " << i;
  EXPECT_EQ(picture.At(200, kSkippedSections * 500 + 150), 0xFA0000u) << "the hidden part's own box";
}

// A web font that arrives after the document completed (and after the settle time) is waited for:
// the text is measured and drawn in it, not in the fallback.
TEST_F(ViewCapture, LateWebFontIsWaitedFor) {
  if (!std::filesystem::exists(kSlowFontFile)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  const Picture picture = Capture(Server().Url("/font"));
  ASSERT_GE(picture.height, 80);
  // Four letters are 192 pixels wide in the font, 302 in the fallback (a few edge pixels blend).
  int red = 0;
  for (int x = 0; x < picture.width; x++) red += picture.At(x, 40) == 0xC80000u;
  EXPECT_NEAR(red, 192, 8);
}

// A frame set is laid out at the fixed width from the first pass on, so its image is as tall as its
// tallest frame's document at that width, with no blank rows below.
TEST_F(ViewCapture, FrameSetAtAFixedWidth) {
  const BrowserView browser =
      AskTheBrowser(Server().Url("/frames"), "frames[1].document.documentElement.scrollHeight");
  const int frameHeight = browser.value.get<int>();
  ASSERT_GT(frameHeight, 2 * kViewHeight);
  const Picture picture = Capture(Server().Url("/frames"));
  EXPECT_EQ(picture.width, kViewWidth);
  EXPECT_NEAR(picture.height, frameHeight, frameHeight / 100);
  // Text reaches the last rows of the right frame.
  bool ink = false;
  for (int y = std::max(0, picture.height - 150); y < picture.height && !ink; y++)
    for (int x = 400; x < kViewWidth && !ink; x++) ink = picture.At(x, y) != 0xFFFFFF;
  EXPECT_TRUE(ink);
}

// The link list is in pixels of the image written, here half the page's size, frames included.
TEST_F(ViewCapture, LinkListIsInPixelsOfTheImage) {
  const std::string links = output.Path("page.link");
  const Picture picture = Capture(Server().Url("/links"), [&](VellocStruct* velloc) {
    Velloc_SetBrowserWidth(velloc, 1000);
    Velloc_SetImageWidth(velloc, 500);
    Velloc_SetLinkFilename(velloc, Wide(links).c_str());
  });
  EXPECT_EQ(picture.width, 500);
  EXPECT_EQ(picture.height, 1500);
  std::ifstream in(links);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {Server().Url("/one") + " [50,100,40,10]",
                                             Server().Url("/two") + " [5,510,30,20]"};
  EXPECT_EQ(lines, expected);
}

// A page far taller than one picture of the browser is drawn in bands, and every row of every band
// is really drawn (a browser drawing beyond its limits leaves white bands and says nothing).
TEST_F(ViewCapture, VeryTallPageIsDrawnToItsLastRow) {
  // Straight from the browser's pictures, and through the bitmap (a crop of one column, which the
  // image then regains by scaling: the blocks keep their colours).
  for (const int crop : {0, 1}) {
    SCOPED_TRACE(crop ? "through the bitmap" : "straight");
    const Picture picture = Capture(Server().Url("/tall"), [crop](VellocStruct* velloc) {
      Velloc_SetBrowserWidth(velloc, 400);
      Velloc_SetPageTimeout(velloc, 120);
      Velloc_SetImageCrop(velloc, crop, 0, 0, 0);
    });
    ASSERT_EQ(picture.width, 400);
    ASSERT_EQ(picture.height, kTallBlocks * 1000);
    int wrong = 0, firstWrong = -1;
    for (int y = 0; y < picture.height; y++) {
      if (picture.At(200, y) != BlockColour(y / 1000) && wrong++ == 0) firstWrong = y;
    }
    EXPECT_EQ(wrong, 0) << "first wrong row " << firstWrong;
  }
}

// A long real document (Debian's Python documentation, installed by the set-up): the height it
// has in the first view, and the browser's own top rows.
TEST_F(ViewCapture, LongRealDocument) {
  if (!std::filesystem::exists(std::string(kPythonDocs) + "/library/index.html"))
    GTEST_SKIP() << "python3-doc is not installed";
  static TestServer docs(kPythonDocs);
  const std::string url = docs.Url("/library/index.html");
  const BrowserView browser = AskTheBrowser(url);
  ASSERT_GT(browser.pageHeight, 5000);
  const Picture picture = Capture(url);
  EXPECT_EQ(picture.width, kViewWidth);
  EXPECT_NEAR(picture.height, browser.pageHeight, browser.pageHeight / 100);
  EXPECT_LT(TopRowsDifference(picture, browser.top, kViewHeight), 0.002);
}

}  // namespace
