// The same page gives the same image, alone or in a busy batch: nothing the capture does may reach
// the page's scroll handlers and leave their changes in the picture.
#include <gtest/gtest.h>
#include <spng.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd_sandbox.h"
#include "test_server.h"

namespace velloc::test {
namespace {

using namespace std::chrono_literals;

// Every kind of change a page makes once it is scrolled: a header that compacts, a "back to top"
// button, content loaded on scroll, and a colour that follows the scroll position.
const char kScrollingPage[] =
    "<!doctype html><html><head><title>Scrolled</title><style>body{margin:0;font:16px sans-serif}"
    "header{height:200px;background:rgb(30,90,200)} header.compact{height:60px;background:rgb(200,90,30)}"
    "#top{display:none;position:fixed;right:10px;bottom:10px;width:80px;height:40px;background:rgb(0,0,0)}"
    "section{height:2500px;background:rgb(240,240,240)}</style></head><body><header id=h>Header</header>"
    "<section id=s></section><div id=top></div><script>"
    "addEventListener('scroll', function () {"
    "  if (scrollY > 0) document.getElementById('h').className = 'compact';"
    "  if (scrollY > 100) document.getElementById('top').style.display = 'block';"
    "  var more = document.createElement('div'); more.style.cssText = 'height:300px;background:rgb(250,0,0)';"
    "  document.body.appendChild(more);"
    "  document.getElementById('s').style.background = 'rgb(' + (scrollY % 256) + ',0,0)';"
    "});</script></body></html>";

// 0xRRGGBB of one pixel of a PNG file, and its size.
struct Pixel {
  uint32_t width = 0, height = 0, rgb = 0;
};
Pixel PixelOf(const std::string& png, uint32_t x, uint32_t y) {
  Pixel out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  size_t size = 0;
  std::vector<uint8_t> rgb;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    rgb.resize(size);
    if (spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0 && x < ihdr.width && y < ihdr.height) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * ihdr.width + x) * 3];
      out = {ihdr.width, ihdr.height, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2])};
    }
  }
  spng_ctx_free(ctx);
  return out;
}

TEST(VellocCmdSameImage, ScrollHandlersNeverReachThePicture) {
  TestServer server;
  server.Route("/scrolled", [](const TestRequest&, TestResponse& r) { r.SetBody(kScrollingPage, "text/html"); });
  CmdSandbox box;
  const CmdRun alone = box.Run({"/url", server.Url("/scrolled"), "/out", box.Path("alone.png"), "/bwidth", "1280"}, 120s);
  ASSERT_EQ(1, alone.exitCode) << alone.output;
  const std::string reference = box.ReadFile("alone.png");
  // The page as it stands unscrolled: the tall blue header, the plain section, nothing added.
  const Pixel header = PixelOf(reference, 640, 150);
  EXPECT_EQ(header.height, 200u + 2500u);
  EXPECT_EQ(header.rgb, 0x1E5AC8u);
  EXPECT_EQ(PixelOf(reference, 640, 1000).rgb, 0xF0F0F0u);

  std::string batch;
  constexpr int kJobs = 20;
  for (int i = 0; i < kJobs; ++i)
    batch += "/url " + server.Url("/scrolled?n=" + std::to_string(i)) + " /out " + box.Path("b" + std::to_string(i) + ".png") + "\n";
  box.WriteFile("batch.txt", batch);
  const CmdRun run = box.Run({"/in", box.Path("batch.txt"), "/threads", "4", "/bwidth", "1280"}, 280s);
  ASSERT_FALSE(run.timedOut) << run.output;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "b" + std::to_string(i) + ".png";
    EXPECT_TRUE(box.ReadFile(name) == reference) << name << " differs from the image of the job run alone";
  }
}

}  // namespace
}  // namespace velloc::test
