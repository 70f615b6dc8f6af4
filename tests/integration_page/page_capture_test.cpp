// Captures of a real page into image files: the size the preparation pass decided, the page's
// colours where they belong, the aspect ratio kept for a given width, crop, watermark, and the
// capture callback that declines the file.
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap.h"
#include "page_fixture.h"

using namespace velloc;
using namespace velloc::test;

namespace {

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // 0xRRGGBB at (x, y), y from the top.
  uint32_t At(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
};

bool ReadPng(const std::string& path, Png* image) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header;
  size_t size = 0;
  bool ok = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &header) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    image->rgb.resize(size);
    ok = spng_decode_image(ctx, image->rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    image->width = header.width;
    image->height = header.height;
  }
  spng_ctx_free(ctx);
  return ok;
}

// An uncompressed 24-bit bottom-up BMP of one colour.
void WriteBmp(const std::string& path, int width, int height, uint32_t rgb) {
  const int stride = (width * 3 + 3) & ~3;
  const uint32_t imageSize = static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> file(54 + imageSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  file[26] = 1;
  file[28] = 24;
  put32(34, imageSize);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = file.data() + 54 + y * stride + x * 3;
      p[0] = rgb & 0xFF;
      p[1] = rgb >> 8 & 0xFF;
      p[2] = rgb >> 16 & 0xFF;
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
}

// Colours compared with a little room for the encoder and the scaling at block edges.
::testing::AssertionResult Near(uint32_t actual, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>(actual >> shift & 0xFF) - static_cast<int>(expected >> shift & 0xFF)) > 6) {
      char text[64];
      std::snprintf(text, sizeof text, "%06X instead of %06X", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr uint32_t kRed = 0xC81E1E, kBlue = 0x1E1EC8, kGreen = 0x1EA03C, kWhite = 0xFFFFFF, kBlack = 0;

class PageCapture : public PagePass {
 protected:
  void SetUp() override {
    PagePass::SetUp();
    directory_ = std::filesystem::temp_directory_path() / ("velloc-page-" + std::to_string(getpid()));
    std::filesystem::remove_all(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    PagePass::TearDown();
  }
  // The preparation pass and the limits, as the engine window applies them; the page's size.
  std::pair<int, int> Prepare() {
    Load("/colours");
    EXPECT_EQ(Velloc_PreparePageCapture(velloc_), 1);
    const std::pair<int, int> size = Drain();
    EXPECT_EQ(Velloc_ApplyBrowserLimits(velloc_, size.first, size.second), 1);
    return size;
  }
  std::string Output(const std::string& name) {
    const std::string path = (directory_ / "deeper" / "still" / name).string();
    Velloc_SetOutputPath(velloc_, Utf8ToUtf16(path).c_str());
    return path;
  }
  std::filesystem::path directory_;
};

TEST_F(PageCapture, ImageHasThePageSizeAndColours) {
  const auto [width, height] = Prepare();
  ASSERT_EQ(width, 1200);
  const std::string path = Output("page.png");
  ASSERT_EQ(Velloc_CaptureImage(velloc_), 1);
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(std::u16string(velloc_->ImageFileName), u"page.png");
  EXPECT_EQ(velloc_->CapturedImageWidth, width);
  EXPECT_EQ(velloc_->CapturedImageHeight, height);
  Png png;
  ASSERT_TRUE(ReadPng(path, &png));
  EXPECT_EQ(png.width, static_cast<uint32_t>(width));
  EXPECT_EQ(png.height, static_cast<uint32_t>(height));
  EXPECT_TRUE(Near(png.At(100, 10), kBlue));
  EXPECT_TRUE(Near(png.At(199, 999), kBlue));
  EXPECT_TRUE(Near(png.At(200, 999), kRed));
  EXPECT_TRUE(Near(png.At(1199, 0), kRed));
  EXPECT_TRUE(Near(png.At(0, 1000), kGreen));
  EXPECT_TRUE(Near(png.At(1199, 1999), kGreen));
  // Wider than the first view, all of it drawn; nothing below the blocks.
  EXPECT_EQ(height, 2000);
}

// The control sized on its own after a capture left the engine window at the page's size (as a
// container may size it): the next capture gives the control the page's size again and draws all of
// it, beyond the first view too.
TEST_F(PageCapture, ControlSizedAloneGetsThePageSizeAgain) {
  Prepare();
  harness_->Resize(1024, 768);
  const auto [width, height] = Prepare();
  ASSERT_EQ(width, 1200);
  ASSERT_EQ(height, 2000);
  // Through the bitmap (a crop) and straight from the browser's picture.
  for (const int32_t crop : {1, 0}) {
    SCOPED_TRACE(crop ? "through the bitmap" : "straight");
    velloc_->ImageCrop = VellocCrop{0, 0, crop, 0};
    const std::string path = Output("alone-" + std::to_string(crop) + ".png");
    ASSERT_EQ(Velloc_CaptureImage(velloc_), 1);
    EXPECT_EQ(Error(), "");
    Png png;
    ASSERT_TRUE(ReadPng(path, &png));
    ASSERT_EQ(png.width, 1200u);
    ASSERT_EQ(png.height, 2000u);
    EXPECT_TRUE(Near(png.At(1100, 10), kRed));
    EXPECT_TRUE(Near(png.At(600, 900), kRed));
    EXPECT_TRUE(Near(png.At(100, 1500), kGreen));
    EXPECT_TRUE(Near(png.At(1150, 1990), kGreen));
    harness_->Resize(1024, 768);
    ASSERT_EQ(Velloc_ApplyBrowserLimits(velloc_, width, height), 1);
  }
}

TEST_F(PageCapture, SettingsShapeTheImage) {
  const auto [width, height] = Prepare();
  const std::string watermark = (directory_ / "mark.bmp").string();
  std::filesystem::create_directories(directory_);
  WriteBmp(watermark, 100, 50, kBlack);
  struct Point {
    uint32_t x, y, rgb;
  };
  struct Case {
    const char* name;
    int32_t imageWidth;
    VellocCrop crop;
    const char* watermark;
    uint32_t expectWidth, expectHeight;
    int bitmapWidth, bitmapHeight;
    std::vector<Point> points;
  } cases[] = {
      {"width 200 keeps the aspect ratio", 200, {0, 0, 0, 0}, nullptr, 200,
       static_cast<uint32_t>(200.0f / width * height), width, height,
       {{10, 60, kBlue}, {80, 60, kRed}, {80, 250, kGreen}}},
      {"crop is stretched to the page size", 0, {210, 20, 30, 40}, nullptr, static_cast<uint32_t>(width),
       static_cast<uint32_t>(height), width - 240, height - 60,
       // The blue strip is cut away; the red band ends 20 rows higher, then stretched back.
       {{5, 5, kRed}, {600, 900, kRed}, {600, 1100, kGreen}}},
      {"watermark in the top right corner", 0, {0, 0, 0, 0}, "mark", static_cast<uint32_t>(width),
       static_cast<uint32_t>(height), width, height,
       {{static_cast<uint32_t>(width) - 60, 10, kBlack}, {static_cast<uint32_t>(width) - 101, 10, kRed},
        {static_cast<uint32_t>(width) - 60, 50, kRed}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velloc_->ErrorText[0] = 0;
    velloc_->ImageWidth = c.imageWidth;
    velloc_->ImageCrop = c.crop;
    Str_CopyW(velloc_->WatermarkFilename, c.watermark ? Utf8ToUtf16(watermark).c_str() : u"", VELLOC_PATH_SIZE);
    velloc_->WatermarkPositionX = velloc_->WatermarkPositionY = 1.0f;
    const std::string path = Output("shaped-" + std::to_string(index++) + ".png");
    ASSERT_EQ(Velloc_CaptureImage(velloc_), 1);
    EXPECT_EQ(Error(), "");
    int bitmapWidth = 0, bitmapHeight = 0;
    Bitmap_GetWidth(velloc_->Bitmap, &bitmapWidth);
    Bitmap_GetHeight(velloc_->Bitmap, &bitmapHeight);
    EXPECT_EQ(bitmapWidth, c.bitmapWidth);
    EXPECT_EQ(bitmapHeight, c.bitmapHeight);
    Png png;
    ASSERT_TRUE(ReadPng(path, &png));
    EXPECT_EQ(png.width, c.expectWidth);
    EXPECT_EQ(png.height, c.expectHeight);
    for (const Point& p : c.points) EXPECT_TRUE(Near(png.At(p.x, p.y), p.rgb)) << p.x << "," << p.y;
  }
}

TEST_F(PageCapture, CallbackThatDeclinesLeavesNoFile) {
  const auto [width, height] = Prepare();
  struct Seen {
    DibInfoStruct info{};
    int calls = 0;
  } seen;
  Velloc_SetCaptureCallback(velloc_, &seen, [](VellocStruct*, void* user, HBITMAP bitmap, int32_t* save) -> int {
    auto* s = static_cast<Seen*>(user);
    s->calls++;
    Dib_GetInfo(bitmap, &s->info);
    *save = 0;
    return 0;
  });
  const std::string path = Output("declined.png");
  ASSERT_EQ(Velloc_CaptureImage(velloc_), 1);
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.Width, width);
  EXPECT_EQ(std::abs(seen.info.Height), height);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
