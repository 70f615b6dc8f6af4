// The pixel steps of a capture: output size, crop, watermark, gray, callback and save, with the
// error texts the job reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "capture_pixels.h"
#include "drawing.h"
#include "image_test_support.h"

namespace {

// Keeps only the low byte of each UTF-16 unit, so only ASCII text comes through unchanged, which
// the text comparisons below rely on.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class CaptureTest : public ::testing::Test {
 protected:
  // Opacity 1 puts the watermark's multiplied colour in at full strength unless a test lowers it,
  // and png gives Finish and Save a codec; every text the code reports through the sink is
  // appended to errors in order, so a test compares the exact list, duplicates included.
  CaptureTest() {
    settings.WatermarkOpacity = 1.0f;
    settings.ImageType = u"png";
    settings.ImageQuality = 100;
    // Report is a plain function pointer, so the lambda captures nothing and reaches the vector
    // through Context instead.
    sink.Report = [](void* context, const char16_t* text) {
      static_cast<std::vector<std::string>*>(context)->push_back(Narrow(text));
    };
    sink.Context = &errors;
  }
  CaptureImageSettingsStruct settings{};
  CaptureErrorSinkStruct sink{};
  std::vector<std::string> errors;
  // log.Text() returns the lines logged during the test, which carry more detail than the texts
  // sent to the sink.
  LogCapture log;
  ScratchDirectory scratch;
};

TEST_F(CaptureTest, OutputSizeFollowsRequestAspectAndMaxima) {
  struct Case {
    int width, height, maxWidth, maxHeight, pageWidth, pageHeight;
    int expectWidth, expectHeight;
  } cases[] = {
      {200, 0, 0, 0, 1000, 3000, 200, 600},     {0, 300, 0, 0, 1000, 3000, 100, 300},
      {0, 0, 0, 0, 1000, 3000, 1000, 3000},     {0, 0, 500, 0, 1000, 3000, 500, 1500},
      {0, 0, 0, 600, 1000, 3000, 200, 600},     {0, 0, 800, 1000, 1000, 3000, 333, 1000},
      {800, 600, 400, 0, 1000, 3000, 400, 300}, {200, 0, 0, 300, 1000, 3000, 100, 300},
      {0, 0, 5000, 5000, 1000, 3000, 1000, 3000},  // maxima never enlarge
      {640, 480, 0, 0, 1000, 3000, 640, 480},   // both given: the ratio is the caller's
  };
  // Unset sides come from the page's 1000 x 3000 ratio, and each maximum only shrinks while
  // keeping the ratio; for {0, 0, 800, 1000} the width limit alone gives 800 x 2400 and the height
  // limit gives 333 x 1000, and the result must fit both, while {800, 600, 400, 0} halves the
  // caller's 800 x 600 to 400 x 300.
  for (const Case& c : cases) {
    settings.ImageWidth = c.width;
    settings.ImageHeight = c.height;
    settings.ImageWidthMaximum = c.maxWidth;
    settings.ImageHeightMaximum = c.maxHeight;
    int width = 0, height = 0;
    EXPECT_EQ(CapturePixels_OutputSize(&settings, c.pageWidth, c.pageHeight, &width, &height, &sink), 1);
    EXPECT_EQ(width, c.expectWidth) << c.width << "x" << c.height << " max " << c.maxWidth << "x" << c.maxHeight;
    EXPECT_EQ(height, c.expectHeight) << c.width << "x" << c.height << " max " << c.maxWidth << "x" << c.maxHeight;
  }
  EXPECT_TRUE(errors.empty());
  // With nothing requested the page itself gives the size, so a page with a side of 1 or 0 cannot
  // be used; each such call returns 0.
  settings = CaptureImageSettingsStruct{};
  int width = 0, height = 0;
  for (auto [pageWidth, pageHeight] : std::vector<std::pair<int, int>>{{1, 3000}, {1000, 1}, {0, 0}}) {
    EXPECT_EQ(CapturePixels_OutputSize(&settings, pageWidth, pageHeight, &width, &height, &sink), 0);
  }
  settings.ImageHeight = 300;  // a side to fill in from a page without size
  EXPECT_EQ(CapturePixels_OutputSize(&settings, 0, 0, &width, &height, &sink), 0);
  // Three texts from the loop plus one from the call above: one report for each failed call.
  EXPECT_EQ(errors, std::vector<std::string>(4, "Cannot automatically determine page size"));
}

// Packs x above bit 12 and y below it, so every pixel of an image under 4096 rows has its own
// value; (10, 20) gives 0xA014, and a crop shifted by one pixel fails every comparison.
uint32_t Unique(int x, int y) { return static_cast<uint32_t>(x) << 12 | static_cast<uint32_t>(y); }

TEST_F(CaptureTest, CropKeepsExactlyTheInsetRectangle) {
  BitmapStruct* bitmap = MakeBitmap(100, 80, Unique);
  settings.CropLeft = 10;
  settings.CropTop = 20;
  settings.CropRight = 30;
  settings.CropBottom = 40;
  // Each inset comes off its own side of the 100 x 80 image: 100 - 10 - 30 = 60 columns and 80 -
  // 20 - 40 = 20 rows.
  ASSERT_TRUE(CapturePixels_Crop(&bitmap, &settings, &sink));
  int width = 0, height = 0;
  Bitmap_GetWidth(bitmap, &width);
  Bitmap_GetHeight(bitmap, &height);
  ASSERT_EQ(width, 60);
  ASSERT_EQ(height, 20);
  int wrong = 0;
  // Each kept pixel must be the source pixel moved by the left and top insets.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) wrong += PixelOf(bitmap, x, y) != Unique(x + 10, y + 20);
  EXPECT_EQ(wrong, 0);
  // Insets that leave nothing keep the page, say so, and no file is written.
  settings.CropLeft = 70;
  // The crop now applies to the 60 x 20 result, where 70 + 30 columns and 20 + 40 rows both exceed
  // what is there, so it fails and the bitmap keeps its 60 columns.
  EXPECT_FALSE(CapturePixels_Crop(&bitmap, &settings, &sink));
  Bitmap_GetWidth(bitmap, &width);
  EXPECT_EQ(width, 60);
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to crop image"});
  settings.ImageType = u"png";
  const std::string path = scratch.File("uncropped.png");
  // Finish runs the same crop step, so with these insets it fails and the path stays absent.
  EXPECT_FALSE(CapturePixels_Finish(&bitmap, &settings, 60, 20, U16(path).c_str(), nullptr, nullptr, &sink));
  EXPECT_FALSE(FileExists(path));
  Bitmap_Destroy(&bitmap);
}

TEST_F(CaptureTest, CroppedPageIsStretchedToTheOutputSize) {
  BitmapStruct* bitmap = MakeBitmap(1000, 3000, [](int x, int) { return x < 500 ? 0x0000FFu : 0xFF0000u; });
  settings.CropLeft = 10;
  settings.CropTop = 20;
  settings.CropRight = 30;
  settings.CropBottom = 40;
  std::string path = scratch.File("nested/dirs/page.png");
  // Only the file's path is given; its missing nested/dirs parents are created from it so that
  // Finish can write there.
  ASSERT_TRUE(CapturePixels_CreateDirectory(U16(path).c_str(), &sink));
  ASSERT_TRUE(CapturePixels_Finish(&bitmap, &settings, 1000, 3000, U16(path).c_str(), nullptr, nullptr, &sink));
  int width = 0;
  Bitmap_GetWidth(bitmap, &width);
  // The bitmap keeps the cropped 1000 - 10 - 30 = 960 columns, while the written file is stretched
  // to the requested 1000 x 3000.
  EXPECT_EQ(width, 960);
  TestPicture picture;
  ASSERT_TRUE(DecodePng(path, &picture));
  EXPECT_EQ(picture.width, 1000);
  EXPECT_EQ(picture.height, 3000);
  // The blue half now ends at 490 of 960 columns, stretched to about 510 of 1000.
  EXPECT_EQ(picture.At(505, 1500)[0], 255);
  EXPECT_EQ(picture.At(515, 1500)[2], 255);
  EXPECT_TRUE(errors.empty());
  Bitmap_Destroy(&bitmap);
}

class WatermarkTest : public CaptureTest {
 protected:
  // A 1000 x 800 image of gray 200 and a 100 x 50 watermark: top half (255, 0, 128), bottom half
  // (0, 255, 0), so its orientation shows.
  void SetUp() override {
    image = MakeBitmap(1000, 800, [](int, int) { return 0xC8C8C8u; });
    markPath = scratch.File("mark.bmp");
  }
  // Also frees any image a test put in place of the one SetUp made.
  void TearDown() override { Bitmap_Destroy(&image); }
  void WriteMark(bool topDown) {
    WriteTestBmp(markPath, 100, 50, [](int, int y) { return y < 25 ? 0xFF0080u : 0x00FF00u; }, topDown);
    // settings points into markName's buffer, so the pointer is cleared before markName is
    // reassigned, which may move that buffer, and is set again afterwards.
    settings.WatermarkFilename = nullptr;
    markName = U16(markPath);
    settings.WatermarkFilename = markName.c_str();
  }
  BitmapStruct* image = nullptr;
  std::string markPath;
  std::u16string markName;
};

TEST_F(WatermarkTest, CornersFollowThePositionFactors) {
  const uint32_t gray = 0xC8C8C8, top = 0xC80064, bottom = 0x00C800;  // 200 * M / 255
  struct Case {
    float position;
    int left, topRow;  // picture position of the watermark's top-left pixel
  } cases[] = {{1.0f, 900, 0}, {0.0f, 0, 750}, {0.5f, 450, 375}};
  for (const Case& c : cases) {
    // The watermark multiplies the pixels under it, so each case starts again from a fresh gray
    // image and a freshly written mark.
    Bitmap_Destroy(&image);
    SetUp();
    WriteMark(false);
    settings.WatermarkPositionX = settings.WatermarkPositionY = c.position;
    ASSERT_TRUE(CapturePixels_Watermark(image, &settings, &sink)) << log.Text();
    // Rows 0 and 24 of the mark hold its top colour and row 49 its bottom one, so an upside-down
    // mark fails these checks.
    EXPECT_EQ(PixelOf(image, c.left, c.topRow), top) << c.position;
    EXPECT_EQ(PixelOf(image, c.left + 99, c.topRow + 24), top) << c.position;
    EXPECT_EQ(PixelOf(image, c.left + 99, c.topRow + 49), bottom) << c.position;
    // Each neighbour just outside the mark stays gray where it lies inside the image, so the mark
    // covers exactly 100 x 50 pixels.
    if (c.left > 0) {
      EXPECT_EQ(PixelOf(image, c.left - 1, c.topRow), gray) << c.position;
    }
    if (c.left + 100 < 1000) {
      EXPECT_EQ(PixelOf(image, c.left + 100, c.topRow), gray) << c.position;
    }
    if (c.topRow > 0) {
      EXPECT_EQ(PixelOf(image, c.left, c.topRow - 1), gray) << c.position;
    }
    if (c.topRow + 50 < 800) {
      EXPECT_EQ(PixelOf(image, c.left, c.topRow + 50), gray) << c.position;
    }
  }
  // Only the last case's factors show here, written with two decimals.
  EXPECT_NE(log.Text().find("Applying watermark image [" + markPath + " X 0.50 Y 0.50 Opacity 1.00]\n"),
            std::string::npos);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatermarkTest, TopDownFileLandsUpsideDownAndOpacityBlends) {
  // The position factors stay zero from the fixture, so the mark covers columns 0 to 99 and rows
  // 750 to 799.
  WriteMark(true);
  settings.WatermarkOpacity = 0.5f;
  ASSERT_TRUE(CapturePixels_Watermark(image, &settings, &sink));
  // Bottom-left corner; the file's first stored row (its top) is now the bottom row.
  EXPECT_EQ(PixelOf(image, 0, 799), 0xC86496u);  // 200 + 0.5 (m - 200) for m = 200, 0, 100
  // Row 750 receives the file's last stored row, the green part: 200 + 0.5 (0 - 200) = 100 for red
  // and blue, green staying 200.
  EXPECT_EQ(PixelOf(image, 0, 750), 0x64C864u);
}

TEST_F(WatermarkTest, OpacityZeroAndWhiteLeaveTheImageAlone) {
  Bitmap_Destroy(&image);
  // Every channel value, so that no rounding slips by.
  image = MakeBitmap(256, 60, [](int x, int y) { return static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>((x + y) & 0xFF) << 8 | static_cast<uint32_t>(255 - x); });
  std::vector<uint32_t> before;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 256; ++x) before.push_back(PixelOf(image, x, y));
  struct Case {
    uint32_t color;
    float opacity;
  } cases[] = {{0x000000, 0.0f}, {0xFFFFFF, 0.3f}, {0xFFFFFF, 0.7f}, {0xFFFFFF, 1.0f}, {0xFFFFFF, 0.1f}};
  for (const Case& c : cases) {
    // The mark is 300 columns against a 256-column image, so the part past column 255 must be
    // dropped.
    WriteTestBmp(markPath, 300, 60, [&](int, int) { return c.color; });
    markName = U16(markPath);
    settings.WatermarkFilename = markName.c_str();
    settings.WatermarkOpacity = c.opacity;
    ASSERT_TRUE(CapturePixels_Watermark(image, &settings, &sink));  // larger than the image: clipped
    int changed = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 256; ++x) changed += PixelOf(image, x, y) != before[static_cast<size_t>(y) * 256 + x];
    EXPECT_EQ(changed, 0) << std::hex << c.color << " " << c.opacity;
  }
}

TEST_F(WatermarkTest, UnusableFilesAreReportedAndNoFileWritten) {
  // As the log texts below show, one file carries compression value 1 and the other 8 bits per
  // pixel; both are refused as watermarks.
  WriteTestBmp(scratch.File("rle.bmp"), 10, 10, [](int, int) { return 0u; }, false, 24, 1);
  WriteTestBmp(scratch.File("gray.bmp"), 10, 10, [](int, int) { return 0u; }, false, 8);
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {scratch.File("missing.bmp"), "Unable to find watermark file [" + scratch.File("missing.bmp") + "]"},
      {scratch.File("rle.bmp"), "Unable to load watermark bitmap (must be 24-bit)! [" + scratch.File("rle.bmp") + "]"},
      {scratch.File("gray.bmp"), "Unable to load watermark bitmap (must be 24-bit)! [" + scratch.File("gray.bmp") + "]"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the list holds exactly that case's report.
    errors.clear();
    markName = U16(c.file);
    settings.WatermarkFilename = markName.c_str();
    std::string path = scratch.File("out.png");
    // Finish stops at the watermark step: it returns false, the bottom-left pixel is still
    // unmarked gray, and out.png is never created.
    EXPECT_FALSE(CapturePixels_Finish(&image, &settings, 1000, 800, U16(path).c_str(), nullptr, nullptr, &sink));
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(PixelOf(image, 0, 799), 0xC8C8C8u);
    EXPECT_FALSE(FileExists(path));  // a failed job leaves no image that looks like its result
  }
  // The log keeps what the reported text leaves out: the refused compression value and bit count.
  EXPECT_NE(log.Text().find("Bitmap compression type not supported [1/" + scratch.File("rle.bmp") + "]"),
            std::string::npos);
  EXPECT_NE(log.Text().find("Error: Bitmap bit count not supported [8/" + scratch.File("gray.bmp") + "]"),
            std::string::npos);
}

TEST_F(CaptureTest, GrayAndTheCallbackThatDeclinesTheFile) {
  // The byte mean is (48 + 32 + 16) / 3 = 32, so gray turns each pixel into 0x202020.
  BitmapStruct* bitmap = MakeBitmap(30, 20, [](int, int) { return 0x102030u; });  // bytes 48, 32, 16
  settings.ImageGrayscale = 1;
  settings.CropLeft = 5;
  struct Seen {
    int width = 0;
    uint32_t pixel = 0;
  } seen;
  // Reads the first pixel's three bytes from the handle it receives and sets saveToFile to 0, so
  // Finish hands over the finished image but writes no file.
  auto callback = [](void* context, HBITMAP handle, int32_t* saveToFile) {
    DibInfoStruct info{};
    Dib_GetInfo(handle, &info);
    auto* s = static_cast<Seen*>(context);
    s->width = info.Width;
    s->pixel = info.Bits[0] | info.Bits[1] << 8 | info.Bits[2] << 16;
    *saveToFile = 0;
  };
  std::string path = scratch.File("declined.png");
  // Declining the save is no failure: Finish still returns true and reports nothing.
  ASSERT_TRUE(CapturePixels_Finish(&bitmap, &settings, 30, 20, U16(path).c_str(), callback, &seen, &sink));
  EXPECT_EQ(seen.width, 25);  // the finished (cropped) image
  EXPECT_EQ(seen.pixel, 0x202020u);
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(errors.empty());
  Bitmap_Destroy(&bitmap);
}

TEST_F(CaptureTest, SaveFailuresReportTheErrorTextAndLeaveNoFile) {
  BitmapStruct* small = MakeBitmap(20, 10, Unique);
  BitmapStruct* tall = MakeBitmap(2, 66000, Unique);
  // An empty regular file named plain, so any path through it fails with Not a directory.
  FILE* plain = fopen(scratch.File("plain").c_str(), "w");
  fclose(plain);
  struct Case {
    BitmapStruct* bitmap;
    const char16_t* type;
    std::string path;
    std::string logged;
  } cases[] = {
      {small, u"png", scratch.File("plain/a.png"), "Error: Unable to create image file in [" + scratch.File("plain") + "/] [Not a directory]"},
      {small, u"tif", scratch.File("a.tif"), "Error: Cannot locate image encoder codec [tif]"},
      {tall, u"jpg", scratch.File("tall.jpg"), "JPEG images cannot be larger than 65535 pixels either way [2x66000]"},
      {tall, u"gif", scratch.File("tall.gif"), "GIF images cannot be larger than 65535 pixels either way [2x66000]"},
  };
  for (const Case& c : cases) {
    errors.clear();
    settings.ImageType = c.type;
    int width = 0, height = 0;
    Bitmap_GetWidth(c.bitmap, &width);
    Bitmap_GetHeight(c.bitmap, &height);
    EXPECT_FALSE(CapturePixels_Save(c.bitmap, &settings, width, height, U16(c.path).c_str(), &sink));
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot create image (chk permissions)"}) << c.path;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.path << "\n" << log.Text();
  }
  // None of the four failures leaves a file behind; only plain remains.
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"plain"});
  // Names the file system cannot hold are named as such.
  std::string deep;
  // 21 components of 200 bytes plus a slash make 4221 bytes, over the 4095 limit, while no
  // component passes 255; the other name is one component of 256 + 4 = 260 bytes.
  for (int i = 0; i < 21; ++i) deep += std::string(200, 'd') + "/";
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {scratch.File(std::string(256, 'n') + ".png"), "Cannot create image, its file name is longer than 255 bytes"},
           {scratch.File(deep + "x.png"),
            "Cannot create image, its path is longer than 4095 bytes"}}) {
    errors.clear();
    settings.ImageType = u"png";
    EXPECT_FALSE(CapturePixels_Save(small, &settings, 20, 10, U16(path).c_str(), &sink));
    EXPECT_EQ(errors, std::vector<std::string>{error});
  }
  errors.clear();
  // The error names the directory part of the path with its trailing slash; it cannot be made
  // under a regular file.
  EXPECT_FALSE(CapturePixels_CreateDirectory(U16(scratch.File("plain/sub/x.png")).c_str(), &sink));
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to create image directory [" + scratch.File("plain/sub/") + "]"});
  Bitmap_Destroy(&small);
  Bitmap_Destroy(&tall);
}

}  // namespace
