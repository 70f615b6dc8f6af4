// Encoders: codec choice, files read back by the codec libraries' own decoders, scaling, the GIF
// palette, and failures that must leave no file behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "gdip.h"
#include "image_test_support.h"

namespace {

// A picture with gradients, sharp edges and a few flat areas.
uint32_t Pattern(int x, int y) {
  if ((x / 5 + y / 7) % 3 == 0) return 0xFFFFFF;
  if (y % 11 == 0) return 0x102030;
  return static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
         static_cast<uint32_t>((x + y) & 0xFF);
}

struct Saved {
  bool ok = false;
  std::string path;
};

class EncoderTest : public ::testing::Test {
 protected:
  // Saves the bitmap through an encoder image, scaled to (width, height) (0: its own size).
  Saved Save(BitmapStruct* bitmap, const char16_t* type, const std::string& name, float dotsPerInch = 0,
             int width = 0, int height = 0, int quality = 100) {
    Saved saved;
    saved.path = scratch.File(name);
    HBITMAP handle = nullptr;
    Bitmap_GetHandle(bitmap, &handle);
    ImageStruct* image = nullptr;
    ImageStruct* scaled = nullptr;
    ImageEncoderStruct* encoder = nullptr;
    Image_Create(&image);
    Image_Create(&scaled);
    ImageEncoder_Create(&encoder);
    if (Image_FromBitmap(image, handle) && ImageEncoder_SetType(encoder, type)) {
      ImageEncoder_SetQuality(encoder, quality);
      if (dotsPerInch > 0) Image_SetResolution(image, dotsPerInch);
      int w = 0, h = 0;
      Image_GetWidth(image, &w);
      Image_GetHeight(image, &h);
      if (Image_Scale(image, width > 0 ? width : w, height > 0 ? height : h, scaled)) {
        saved.ok = Image_Save(scaled, U16(saved.path).c_str(), encoder) == 1;
      }
    }
    ImageEncoder_Destroy(&encoder);
    Image_Destroy(&scaled);
    Image_Destroy(&image);
    return saved;
  }

  LogCapture log;
  ScratchDirectory scratch;
};

TEST_F(EncoderTest, TypeTextChoosesMimeType) {
  struct Case {
    const char16_t* type;
    const char16_t* mime;  // null: no codec
  } cases[] = {
      {u"jpg", u"image/jpeg"}, {u"jpeg", u"image/jpeg"}, {u"png", u"image/png"},    {u"gif", u"image/gif"},
      {u"bmp", u"image/bmp"},  {u"tiff", u"image/tiff"}, {u"webp", u"image/webp"},  {u"image/tiff", u"image/tiff"},
      {u"image/PNG", u"image/PNG"}, {u"xjpgx", u"image/jpeg"}, {u"tif", nullptr}, {u"JPG", nullptr},
      {u"text/html", nullptr},
  };
  for (const Case& c : cases) {
    ImageEncoderStruct* encoder = nullptr;
    ImageEncoder_Create(&encoder);
    int chosen = ImageEncoder_SetType(encoder, c.type);
    char16_t mime[128] = u"";
    ImageEncoder_GetMimeType(encoder, mime, 128);
    std::string type(c.type, c.type + std::char_traits<char16_t>::length(c.type));
    EXPECT_EQ(chosen, c.mime != nullptr ? 1 : 0) << type;
    if (c.mime != nullptr) {
      EXPECT_EQ(std::u16string(mime), std::u16string(c.mime)) << type;
    }
    ImageEncoder_Destroy(&encoder);
  }
  EXPECT_NE(log.Text().find("Error: Cannot locate image encoder codec [tif]\n"), std::string::npos);
  EXPECT_NE(log.Text().find("Error: Cannot locate image encoder codec [JPG]\n"), std::string::npos);
}

TEST_F(EncoderTest, QualityIsTheSingleLongParameter) {
  ImageEncoderStruct* encoder = nullptr;
  ImageEncoder_Create(&encoder);
  ImageEncoder_SetQuality(encoder, -7);
  const ImageEncoderParametersStruct* parameters = nullptr;
  ImageEncoder_GetParameters(encoder, &parameters);
  ASSERT_EQ(parameters->Count, 1u);
  EXPECT_EQ(parameters->Parameter[0].Type, static_cast<uint32_t>(IMAGE_PARAMETER_TYPE_LONG));
  EXPECT_EQ(parameters->Parameter[0].NumberOfValues, 1u);
  EXPECT_EQ(*static_cast<int32_t*>(parameters->Parameter[0].Value), -7);
  ImageEncoder_Destroy(&encoder);
}

struct RoundTrip {
  const char16_t* type;
  const char* name;
  bool (*decode)(const std::string&, TestPicture*);
  int tolerance;         // largest channel difference allowed
  bool hasResolution;    // the format carries dots per inch
};

bool DecodeGifOnly(const std::string& path, TestPicture* picture) {
  int colors = 0;
  return DecodeGif(path, picture, &colors);
}

TEST_F(EncoderTest, EveryEncoderWritesWhatItsOwnDecoderReadsBack) {
  const RoundTrip cases[] = {
      {u"bmp", "a.bmp", DecodeBmp, 0, true},     {u"png", "a.png", DecodePng, 0, true},
      {u"tiff", "a.tif", DecodeTiff, 0, true},   {u"webp", "a.webp", DecodeWebp, 0, false},
      {u"gif", "a.gif", DecodeGifOnly, 0, false},  // fewer than 256 colours: exact
      {u"jpg", "a.jpg", DecodeJpeg, 8, true},
  };
  // Odd sizes so rows need padding; the GIF case uses a picture of few colours.
  auto fewColors = [](int x, int y) { return Pattern(x, y) & 0xE0C0E0; };
  // JPEG keeps colour at half resolution, so its picture has soft colour edges.
  auto smooth = [](int x, int y) -> uint32_t {
    return static_cast<uint32_t>(x * 6) << 16 | static_cast<uint32_t>(y * 9) << 8 | static_cast<uint32_t>((x + y) * 4);
  };
  for (const RoundTrip& c : cases) {
    std::string name = c.name;
    BitmapStruct* bitmap =
        MakeBitmap(37, 23, name == "a.gif" ? ColorAt(fewColors) : name == "a.jpg" ? ColorAt(smooth) : ColorAt(Pattern));
    Saved saved = Save(bitmap, c.type, c.name, 150);
    ASSERT_TRUE(saved.ok) << c.name << "\n" << log.Text();
    TestPicture picture;
    ASSERT_TRUE(c.decode(saved.path, &picture)) << c.name;
    ASSERT_EQ(picture.width, 37) << c.name;
    ASSERT_EQ(picture.height, 23) << c.name;
    int worst = 0;
    double total = 0;
    for (int y = 0; y < 23; ++y) {
      for (int x = 0; x < 37; ++x) {
        uint32_t rgb = PixelOf(bitmap, x, y);
        const uint8_t* got = picture.At(x, y);
        int channels[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                           static_cast<int>(rgb >> 16)};
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(channels[k] - got[k]));
          total += std::abs(channels[k] - got[k]);
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_LE(total / (37 * 23 * 3), c.tolerance == 0 ? 0.0 : 3.0) << c.name;
    if (c.hasResolution) {
      EXPECT_NEAR(picture.dotsPerInch, 150, 0.1) << c.name;
    }
    Bitmap_Destroy(&bitmap);
  }
  // Only the finished files are there: no temporary names left, and with the usual permissions.
  EXPECT_EQ(scratch.Entries().size(), 6u);
  mode_t mask = umask(022);
  umask(mask);
  struct stat status;
  ASSERT_EQ(stat(scratch.File("a.png").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// A picture large enough for many compressed bands, each region compressing differently (noise
// that deflate stores, flat runs, short repeats), must come back exactly. Bands are compressed two
// at a time: 700 rows make an odd number of bands, 696 an even one.
TEST_F(EncoderTest, PngOfManyBandsIsOneValidStream) {
  uint32_t seed = 7;
  std::vector<uint32_t> noise(1000 * 700);
  for (uint32_t& value : noise) value = (seed = seed * 1664525u + 1013904223u) >> 8;
  auto color = [&](int x, int y) -> uint32_t {
    int region = (y / 60) % 4;
    if (region == 0) return noise[static_cast<size_t>(y) * 1000 + x] & 0xFFFFFF;
    if (region == 1) return 0x336699;
    if (region == 2) return (x / 3 % 2) ? 0x000000 : 0xFFFFFF;
    return static_cast<uint32_t>(x * 3 + y) & 0xFFFFFF;
  };
  for (const int height : {700, 696}) {
    SCOPED_TRACE(height);
    BitmapStruct* bitmap = MakeBitmap(1000, height, color);
    Saved saved = Save(bitmap, u"png", "bands.png");
    ASSERT_TRUE(saved.ok) << log.Text();
    TestPicture picture;
    ASSERT_TRUE(DecodePng(saved.path, &picture));
    ASSERT_EQ(picture.width, 1000);
    ASSERT_EQ(picture.height, height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 1000; ++x) {
        uint32_t rgb = color(x, y);
        const uint8_t* got = picture.At(x, y);
        wrong += got[0] != (rgb & 0xFF) || got[1] != (rgb >> 8 & 0xFF) || got[2] != (rgb >> 16);
      }
    EXPECT_EQ(wrong, 0);
    Bitmap_Destroy(&bitmap);
  }
}

TEST_F(EncoderTest, GifOfManyColorsGetsTheQuantizersPalette) {
  // 4096 distinct colours in smooth gradients.
  auto color = [](int x, int y) -> uint32_t {
    return static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 4) << 8 | static_cast<uint32_t>((x + y) * 2);
  };
  BitmapStruct* bitmap = MakeBitmap(64, 64, color);
  Saved saved = Save(bitmap, u"gif", "many.gif");
  ASSERT_TRUE(saved.ok) << log.Text();
  TestPicture picture;
  int colorCount = 0;
  ASSERT_TRUE(DecodeGif(saved.path, &picture, &colorCount));
  EXPECT_LE(colorCount, 256);
  std::set<uint32_t> used;
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* got = picture.At(x, y);
      used.insert(static_cast<uint32_t>(got[0]) | got[1] << 8 | got[2] << 16);
      uint32_t rgb = color(x, y);
      worst = std::max({worst, std::abs(static_cast<int>(rgb & 0xFF) - got[0]),
                        std::abs(static_cast<int>(rgb >> 8 & 0xFF) - got[1]),
                        std::abs(static_cast<int>(rgb >> 16) - got[2])});
    }
  EXPECT_GT(used.size(), 100u);  // a palette fitted to the picture, not a handful of colours
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* got = picture.At(x, y);
      uint32_t rgb = color(x, y);
      sum += std::abs(static_cast<int>(rgb & 0xFF) - got[0]) + std::abs(static_cast<int>(rgb >> 8 & 0xFF) - got[1]) +
             std::abs(static_cast<int>(rgb >> 16) - got[2]);
    }
  // Every pixel near its colour, right side up and with the channels in place (a flipped or
  // channel-swapped picture is off by about 80 on average).
  EXPECT_LE(sum / (64 * 64 * 3), 24.0) << "worst " << worst;
  Bitmap_Destroy(&bitmap);
}

TEST_F(EncoderTest, ScalingKeepsFlatColorsAveragesStripesAndIsExactAtTheSameSize) {
  // Left half solid red, right half one-pixel black and white columns.
  auto color = [](int x, int) -> uint32_t { return x < 64 ? 0xFF0000u : (x % 2 ? 0xFFFFFFu : 0u); };
  BitmapStruct* bitmap = MakeBitmap(128, 40, color);
  Saved half = Save(bitmap, u"png", "half.png", 0, 64, 20);
  ASSERT_TRUE(half.ok) << log.Text();
  TestPicture picture;
  ASSERT_TRUE(DecodePng(half.path, &picture));
  ASSERT_EQ(picture.width, 64);
  ASSERT_EQ(picture.height, 20);
  const uint8_t* red = picture.At(10, 10);
  EXPECT_EQ(red[2], 255);
  EXPECT_EQ(red[1], 0);
  const uint8_t* stripes = picture.At(50, 10);
  EXPECT_NEAR(stripes[0], 128, 2);  // the columns blend instead of one of them being dropped
  Saved same = Save(bitmap, u"png", "same.png");
  ASSERT_TRUE(same.ok);
  ASSERT_TRUE(DecodePng(same.path, &picture));
  EXPECT_EQ(picture.width, 128);
  EXPECT_EQ(picture.At(65, 3)[0], 255);
  EXPECT_EQ(picture.At(66, 3)[0], 0);
  Saved larger = Save(bitmap, u"png", "larger.png", 0, 256, 80);
  ASSERT_TRUE(larger.ok);
  ASSERT_TRUE(DecodePng(larger.path, &picture));
  EXPECT_EQ(picture.width, 256);
  EXPECT_EQ(picture.At(20, 40)[2], 255);
  Bitmap_Destroy(&bitmap);
}

TEST_F(EncoderTest, FailuresAreLoggedAndLeaveNoFile) {
  BitmapStruct* small = MakeBitmap(8, 8, Pattern);
  BitmapStruct* tall = MakeBitmap(2, 70000, [](int, int y) { return static_cast<uint32_t>(y & 0xFF); });
  BitmapStruct* wide = MakeBitmap(17000, 2, Pattern);
  struct Case {
    BitmapStruct* bitmap;
    const char16_t* type;
    const char* name;
    const char* reason;
  } cases[] = {
      {tall, u"jpg", "tall.jpg", "JPEG images cannot be larger than 65535 pixels either way [2x70000]"},
      {tall, u"gif", "tall.gif", "GIF images cannot be larger than 65535 pixels either way [2x70000]"},
      {wide, u"webp", "wide.webp", "WEBP images cannot be larger than 16383 pixels either way [17000x2]"},
      {small, u"tif", "small.tif", "Error: Cannot locate image encoder codec [tif]"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Save(c.bitmap, c.type, c.name).ok) << c.name;
    EXPECT_NE(log.Text().find(c.reason), std::string::npos) << c.name << "\n" << log.Text();
  }
  EXPECT_NE(log.Text().find("Error: Cannot save image to file [11]\n"), std::string::npos);
  EXPECT_TRUE(scratch.Entries().empty());

  // A directory that cannot be written: the system's reason is logged.
  std::string locked = scratch.File("locked");
  mkdir(locked.c_str(), 0500);
  if (geteuid() != 0) {  // root writes anywhere
    EXPECT_FALSE(Save(small, u"png", "locked/a.png").ok);
    EXPECT_NE(log.Text().find("Error: Unable to create image file in [" + locked + "/] [Permission denied]"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("Error: Cannot save image to file [7]\n"), std::string::npos);
  }
  EXPECT_FALSE(Save(small, u"png", "missing/a.png").ok);
  EXPECT_NE(log.Text().find("[No such file or directory]"), std::string::npos);
  // A plain file where the directory should be (fails for every user, root included).
  FILE* plain = fopen(scratch.File("plain").c_str(), "w");
  fclose(plain);
  EXPECT_FALSE(Save(small, u"bmp", "plain/a.bmp").ok);
  EXPECT_NE(log.Text().find("[Not a directory]"), std::string::npos);
  std::vector<std::string> left = scratch.Entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked", "plain"}));
  Bitmap_Destroy(&small);
  Bitmap_Destroy(&tall);
  Bitmap_Destroy(&wide);
}

}  // namespace
