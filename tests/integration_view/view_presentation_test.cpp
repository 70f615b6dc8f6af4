// The page shown for its picture as asked: one element wherever it lies, an app's scrolling pane
// grown to its content, moving pages still, a colour scheme, and content a page loads from its own
// scroll handlers.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../integration_engine/engine_job_harness.h"
#include "velloc.h"
#include "velloc_options.h"

namespace {

using namespace engine_test;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string bytes;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

bool ReadImage(const std::string& path, Image* image) {
  std::ifstream in(path, std::ios::binary);
  image->bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image->bytes.empty()) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr;
  size_t size = 0;
  bool ok = spng_set_png_buffer(ctx, image->bytes.data(), image->bytes.size()) == 0 &&
            spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    image->rgb.resize(size);
    ok = spng_decode_image(ctx, image->rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    image->width = static_cast<int>(ihdr.width);
    image->height = static_cast<int>(ihdr.height);
  }
  spng_ctx_free(ctx);
  return ok;
}

const std::string kHead = "<!doctype html><html><head><style>body{margin:0;font:16px sans-serif}";

void ServePages() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto page = [](const std::string& path, const std::string& html) {
      Server().Route(path, [html](const TestRequest&, TestResponse& r) { r.SetBody(html, "text/html"); });
    };
    // A target far below the view, another inside a frame of the same origin.
    page("/element", kHead + "#target{margin-left:50px;width:300px;height:200px;background:rgb(10,120,200)}"
                             "</style></head><body><div style='height:2500px;background:rgb(230,230,230)'></div>"
                             "<div id=target></div><div style='height:500px'></div>"
                             "<iframe src='/element/inner' style='border:0;width:400px;height:300px'></iframe>"
                             "</body></html>");
    page("/element/inner", kHead + "</style></head><body><div style='height:100px'></div><p id=deep "
                                   "style='margin:0 0 0 20px;width:120px;height:80px;background:rgb(200,60,0)'>"
                                   "</p></body></html>");
    // An app shell: html and body fill the view and never scroll, a fixed header, a scrolling main
    // of 8,000 rows whose last rows are a marker.
    page("/shell", kHead + "html,body{height:100%;overflow:hidden} body{display:flex;flex-direction:column}"
                           "header{flex:0 0 60px;background:rgb(0,90,160)} main{flex:1;overflow:auto}"
                           ".content{height:7950px;background:rgb(245,245,220)} .end{height:50px;"
                           "background:rgb(160,0,90)}</style></head><body><header></header><main><div "
                           "class=content></div><div class=end></div></main></body></html>");
    // Moves all the time: an endless animation, a transition started on load, a caret in a field.
    page("/moving", kHead + "@keyframes spin{from{transform:rotate(0)}to{transform:rotate(360deg)}}"
                            ".spin{margin:40px;width:200px;height:50px;background:rgb(0,150,0);"
                            "animation:spin 0.7s linear infinite} .grow{height:40px;width:100px;"
                            "background:rgb(150,0,150);transition:width 5s linear} .grow.on{width:900px}"
                            "</style></head><body><div class=spin></div><div class=grow id=g></div>"
                            "<input autofocus value='text'><script>onload = () => "
                            "requestAnimationFrame(() => document.getElementById('g').classList.add('on'));"
                            "</script></body></html>");
    // A black square of 100 CSS pixels on white, at (50, 50).
    page("/square", kHead + "#sq{position:absolute;left:50px;top:50px;width:100px;height:100px;"
                            "background:rgb(0,0,0)}</style></head><body style='height:400px'><div id=sq></div>"
                            "</body></html>");
    page("/scheme", kHead + "body{background:rgb(255,255,255)} @media (prefers-color-scheme: dark)"
                            "{body{background:rgb(20,20,30)}}</style></head><body style='height:300px'>"
                            "</body></html>");
    // Content the page adds from its own scroll handler, one block for each new view it reaches.
    page("/onscroll", kHead + "div{height:700px} .late{background:rgb(0,160,160)}</style></head><body>"
                              "<div style='height:2000px;background:rgb(240,240,240)'></div><script>let added = 0;"
                              "addEventListener('scroll', () => { while (added < 3 && scrollY + innerHeight >="
                              " document.body.scrollHeight - 10) { const d = document.createElement('div');"
                              " d.className = 'late'; document.body.appendChild(d); added++; } });"
                              "</script></body></html>");
  });
}

class ViewPresentation : public ::testing::Test {
 protected:
  void SetUp() override { ServePages(); }

  // Runs one job with the given settings; whether it succeeded, and its picture when it wrote one.
  bool Capture(const std::string& path, const std::vector<std::pair<std::u16string, std::u16string>>& options,
               Image* image, std::string* error = nullptr) {
    Job job;
    const std::string file = output.Path("shot-" + std::to_string(shots_++) + ".png");
    job.SetOutput(file);
    Velloc_SetBrowserWidth(job.velloc, 1280);
    for (const auto& [name, value] : options) Velloc_SetOption(job.velloc, name.c_str(), value.c_str());
    const bool ok = job.Open(Server().Url(path));
    if (error) *error = job.Error();
    if (std::filesystem::exists(file)) EXPECT_TRUE(ReadImage(file, image)) << file;
    return ok;
  }

  OutputFolder output;
  int shots_ = 0;
};

TEST_F(ViewPresentation, OneElementWhereverItLies) {
  struct Case {
    const char16_t* selector;
    int width, height;
    uint32_t colour;
  } cases[] = {{u"#target", 300, 200, 0x0A78C8}, {u"#deep", 120, 80, 0xC83C00}};
  for (const Case& c : cases) {
    Image image;
    ASSERT_TRUE(Capture("/element", {{u"Selector", c.selector}}, &image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.At(0, 0), c.colour);
    EXPECT_EQ(image.At(c.width - 1, c.height - 1), c.colour);
  }
  // Nothing matches, or the text is no selector: the job fails and writes no image.
  for (const auto& [selector, text] : {std::pair{u"#missing", "No element matches the selector [#missing]"},
                                       std::pair{u"div[", "Invalid selector [div[]"}}) {
    Image image;
    std::string error;
    EXPECT_FALSE(Capture("/element", {{u"Selector", selector}}, &image, &error));
    EXPECT_NE(error.find(text), std::string::npos) << error;
    EXPECT_TRUE(image.bytes.empty());
  }
}

TEST_F(ViewPresentation, AppPaneGrowsToItsContent) {
  Image shell;
  ASSERT_TRUE(Capture("/shell", {}, &shell));
  EXPECT_EQ(shell.height, 768) << "without the setting the app shows one view";
  Image grown;
  ASSERT_TRUE(Capture("/shell", {{u"ExpandPane", u"1"}}, &grown));
  EXPECT_EQ(grown.height, 60 + 8000);
  EXPECT_EQ(grown.At(640, 30), 0x005AA0u) << "the header, once, at the top";
  EXPECT_EQ(grown.At(640, 100), 0xF5F5DCu);
  EXPECT_EQ(grown.At(640, grown.height - 10), 0xA0005Au) << "the pane's last rows";
}

TEST_F(ViewPresentation, MovingPageFrozenGivesTheSameImageTwice) {
  Image first, second;
  ASSERT_TRUE(Capture("/moving", {{u"Freeze", u"1"}}, &first));
  ASSERT_TRUE(Capture("/moving", {{u"Freeze", u"1"}}, &second));
  EXPECT_TRUE(first.bytes == second.bytes);
  // The transition is at its end: the bar is 900 pixels wide.
  EXPECT_EQ(first.At(850, 150), 0x960096u);
}

// At a scale the image has that many pixels per CSS pixel, the layout stays, and edges stay sharp.
TEST_F(ViewPresentation, ScaleDrawsMorePixelsOfTheSameLayout) {
  for (const double scale : {2.0, 2.625}) {
    SCOPED_TRACE(scale);
    Image image;
    ASSERT_TRUE(Capture("/square", {{u"Scale", scale == 2.0 ? u"2" : u"2.625"}}, &image));
    EXPECT_EQ(image.width, static_cast<int>(std::lround(1280 * scale)));
    EXPECT_EQ(image.height, static_cast<int>(std::lround(400 * scale)));
    // The square's edge: white one image pixel outside it, black one pixel inside.
    const int edge = static_cast<int>(std::lround(50 * scale));
    const int middle = static_cast<int>(std::lround(100 * scale));
    EXPECT_EQ(image.At(edge - 1, middle), 0xFFFFFFu);
    EXPECT_EQ(image.At(edge + 1, middle), 0x000000u);
    const int far = static_cast<int>(std::lround(150 * scale));
    EXPECT_EQ(image.At(far - 2, middle), 0x000000u);
    EXPECT_EQ(image.At(far + 1, middle), 0xFFFFFFu);
  }
  // An element at a scale: its box in image pixels.
  Image element;
  ASSERT_TRUE(Capture("/square", {{u"Scale", u"2"}, {u"Selector", u"#sq"}}, &element));
  EXPECT_EQ(element.width, 200);
  EXPECT_EQ(element.height, 200);
}

TEST_F(ViewPresentation, ColourSchemeAndReducedMotionReachThePage) {
  Image light, dark;
  ASSERT_TRUE(Capture("/scheme", {}, &light));
  ASSERT_TRUE(Capture("/scheme", {{u"ColorScheme", u"dark"}, {u"ReducedMotion", u"1"}}, &dark));
  EXPECT_EQ(light.At(10, 10), 0xFFFFFFu);
  EXPECT_EQ(dark.At(10, 10), 0x14141Eu);
}

TEST_F(ViewPresentation, ScrollingThroughLoadsWhatThePageAddsOnScroll) {
  Image plain, scrolled;
  ASSERT_TRUE(Capture("/onscroll", {}, &plain));
  EXPECT_EQ(plain.height, 2000);
  ASSERT_TRUE(Capture("/onscroll", {{u"ScrollLazy", u"1"}}, &scrolled));
  EXPECT_EQ(scrolled.height, 2000 + 3 * 700);
  EXPECT_EQ(scrolled.At(640, 10), 0xF0F0F0u) << "drawn from the top";
  EXPECT_EQ(scrolled.At(640, 2000 + 3 * 700 - 10), 0x00A0A0u);
}

// A bad value is ignored (a number too large is taken as 1), with the setting left as it was; good
// ones are taken.
TEST(PresentationSettings, BadValuesAreIgnored) {
  VellocStruct* velloc = nullptr;
  ASSERT_EQ(Velloc_Create(&velloc), 1);
  const std::u16string longSelector(1500, u'a');
  struct Case {
    const char16_t *name, *value;
    std::function<bool(const VellocStruct*)> kept;
  } cases[] = {
      {u"ScrollLazy", u"-1", [](const VellocStruct* v) { return v->ScrollLazy == 0; }},
      {u"Freeze", u"yes", [](const VellocStruct* v) { return v->FreezeMotion == 0; }},
      {u"ExpandPane", u"3", [](const VellocStruct* v) { return v->ExpandPane == 1; }},
      {u"ReducedMotion", u"", [](const VellocStruct* v) { return v->ReducedMotion == 0; }},
      {u"ColorScheme", u"blue", [](const VellocStruct* v) { return v->ColorScheme[0] == 0; }},
      {u"Selector", longSelector.c_str(), [](const VellocStruct* v) { return v->Selector[0] == 0; }},
      {u"Scale", u"4.5", [](const VellocStruct* v) { return v->Scale == 0.0f; }},
      {u"Scale", u"0.5", [](const VellocStruct* v) { return v->Scale == 0.0f; }},
      {u"Scale", u"big", [](const VellocStruct* v) { return v->Scale == 0.0f; }},
  };
  for (const Case& c : cases) {
    Velloc_SetOption(velloc, c.name, c.value);
    EXPECT_TRUE(c.kept(velloc)) << Narrow(c.name);
  }
  Velloc_SetOption(velloc, u"ColorScheme", u"DARK");
  EXPECT_EQ(std::u16string(velloc->ColorScheme), u"dark");
  Velloc_SetOption(velloc, u"Freeze", u"1");
  EXPECT_EQ(velloc->FreezeMotion, 1);
  Velloc_Destroy(&velloc);
}

}  // namespace
