// Canvas memory and pixel addressing, the bitmap's BMP reader, and the octree quantizer.
#include <gtest/gtest.h>

#include <set>

#include "bitmap.h"
#include "drawing.h"
#include "image_test_support.h"

namespace {

// Each test gets its own canvas, created in SetUp and freed in TearDown.
class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override { Canvas_Create(&canvas); }
  void TearDown() override { Canvas_Destroy(&canvas); }
  CanvasStruct* canvas = nullptr;
};

TEST_F(CanvasTest, RowsStartOnFourByteBoundaries) {
  struct Case {
    int width, bitsPerPixel, stride;
  } cases[] = {{1001, 24, 3004}, {1, 24, 4}, {4, 24, 12}, {1001, 8, 1004}, {1001, 32, 4004}, {3, 8, 4}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Canvas_SetSize(canvas, c.width, 2, c.bitsPerPixel));
    int stride = 0;
    Canvas_GetStride(canvas, &stride);
    EXPECT_EQ(stride, c.stride) << c.width << " x " << c.bitsPerPixel;
  }
  // 16 bits per pixel is refused, while 8, 24 and 32 are accepted.
  EXPECT_FALSE(Canvas_SetSize(canvas, 10, 10, 16));
}

TEST_F(CanvasTest, MappingOnlyGrowsAndIsReused) {
  // A 2000-wide 24-bit row is 6000 bytes, so 20000 rows map 120,000,000 bytes.
  ASSERT_TRUE(Canvas_SetSize(canvas, 2000, -20000, 24));
  uint8_t* large = nullptr;
  int64_t used = 0, capacity = 0;
  Canvas_GetMapping(canvas, &large, &used, &capacity);
  EXPECT_EQ(capacity, 6000LL * 20000);
  int width = 0, height = 0;
  Canvas_GetSize(canvas, &width, &height);
  EXPECT_EQ(height, 20000);  // a negative height is kept positive
  // A smaller size keeps the same mapping: used drops to 3000 * 1000 bytes while the capacity
  // stays.
  ASSERT_TRUE(Canvas_SetSize(canvas, 1000, 1000, 24));
  uint8_t* bits = nullptr;
  Canvas_GetMapping(canvas, &bits, &used, &capacity);
  EXPECT_EQ(bits, large);
  EXPECT_EQ(used, 3000LL * 1000);
  EXPECT_EQ(capacity, 6000LL * 20000);
  ASSERT_TRUE(Canvas_SetSize(canvas, 2000, 20000, 24));
  Canvas_GetMapping(canvas, &bits, &used, &capacity);
  EXPECT_EQ(bits, large);
  // 2001 * 3 = 6003 rounds up to a 6004-byte stride, which no longer fits the old capacity.
  ASSERT_TRUE(Canvas_SetSize(canvas, 2001, 20000, 24));  // larger: a new mapping
  Canvas_GetMapping(canvas, &bits, &used, &capacity);
  EXPECT_EQ(capacity, 6004LL * 20000);
}

TEST_F(CanvasTest, PixelsOutsideAreIgnoredAndBytesFollowTheValue) {
  ASSERT_TRUE(Canvas_SetSize(canvas, 4, 3, 24));  // stride 12: no padding between rows
  uint8_t* bits = nullptr;
  // The used and capacity outputs may be passed as null.
  Canvas_GetMapping(canvas, &bits, nullptr, nullptr);
  // Fills all 36 bytes so that any stray write shows.
  memset(bits, 0x55, 36);
  uint32_t value = 7;
  // A coordinate outside the canvas fails and still sets the output to 0.
  EXPECT_FALSE(Canvas_GetPixel(canvas, 4, 0, &value));
  EXPECT_EQ(value, 0u);
  for (auto [x, y] : std::initializer_list<std::pair<double, double>>{{4, 0}, {-1, 0}, {0, 3}, {0, -1}}) {
    EXPECT_FALSE(Canvas_SetPixel(canvas, x, y, 0x123456)) << x << "," << y;
  }
  for (int i = 0; i < 36; ++i) ASSERT_EQ(bits[i], 0x55) << i;  // x = 4 would be the next row's start
  // Pixel (1, 2) starts at 2 * 12 + 1 * 3 = 27, and the value's bytes go in from its highest used
  // byte down: 0x11, 0x22, 0x33.
  ASSERT_TRUE(Canvas_SetPixel(canvas, 1, 2, 0x00112233));
  EXPECT_EQ(bits[24 + 3], 0x11);
  EXPECT_EQ(bits[24 + 4], 0x22);
  EXPECT_EQ(bits[24 + 5], 0x33);
  ASSERT_TRUE(Canvas_GetPixel(canvas, 1, 2, &value));
  EXPECT_EQ(value, 0x00112233u);

  // These smaller sizes keep the mapping, so bits still addresses the canvas; at 32 bits pixel 1
  // starts at byte 4 and takes 0xAA first and 0xDD last.
  ASSERT_TRUE(Canvas_SetSize(canvas, 2, 1, 32));
  ASSERT_TRUE(Canvas_SetPixel(canvas, 1, 0, 0xAABBCCDD));
  EXPECT_EQ(bits[4], 0xAA);
  EXPECT_EQ(bits[7], 0xDD);
  // At 8 bits the single byte is the value's bits 16 to 23, here 0x42.
  ASSERT_TRUE(Canvas_SetSize(canvas, 2, 1, 8));
  ASSERT_TRUE(Canvas_SetPixel(canvas, 1, 0, 0x00420000));
  EXPECT_EQ(bits[1], 0x42);
}

TEST_F(CanvasTest, GrayIsTheIntegerMeanAndOnlyFor24Bits) {
  LogCapture log;
  ASSERT_TRUE(Canvas_SetSize(canvas, 3, 2, 24));
  Canvas_SetPixel(canvas, 2, 1, 0x00302010);  // bytes 48, 32, 16
  Canvas_SetPixel(canvas, 0, 0, 0x00FFFF01);  // (255 + 255 + 1) / 3 = 170
  // The mean uses integer division, so the fraction of 511 / 3 is dropped and all three bytes get
  // 170.
  ASSERT_TRUE(Canvas_Gray(canvas));
  uint32_t value = 0;
  Canvas_GetPixel(canvas, 2, 1, &value);
  EXPECT_EQ(value, 0x00202020u);
  Canvas_GetPixel(canvas, 0, 0, &value);
  EXPECT_EQ(value, 0x00AAAAAAu);
  ASSERT_TRUE(Canvas_SetSize(canvas, 3, 2, 8));
  // At 8 bits Gray refuses and logs the format error.
  EXPECT_FALSE(Canvas_Gray(canvas));
  EXPECT_NE(log.Text().find("Error: Cannot gray canvas, format not supported\n"), std::string::npos);
}

TEST(BitmapFile, ReadsBottomUpAndTopDownAndRefusesOtherKinds) {
  LogCapture log;
  ScratchDirectory scratch;
  // Red x * 40, green y * 50 and blue 7 give each of the 15 pixels its own colour, so a flipped or
  // mirrored read shows.
  auto color = [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 40) << 16 | static_cast<uint32_t>(y * 50) << 8 | 7u; };
  WriteTestBmp(scratch.File("up.bmp"), 5, 3, color);
  WriteTestBmp(scratch.File("down.bmp"), 5, 3, color, true);
  WriteTestBmp(scratch.File("rle.bmp"), 5, 3, color, false, 24, 1);
  WriteTestBmp(scratch.File("gray.bmp"), 5, 3, color, false, 8);
  BitmapStruct* bitmap = nullptr;
  Bitmap_Create(&bitmap);
  // Both row orders must read back as the same picture, with IsTopDown telling how the file stored
  // its rows.
  for (const char* name : {"up.bmp", "down.bmp"}) {
    ASSERT_TRUE(Bitmap_LoadFile(bitmap, U16(scratch.File(name)).c_str())) << name;
    int topDown = 0, width = 0, height = 0;
    Bitmap_IsTopDown(bitmap, &topDown);
    Bitmap_GetWidth(bitmap, &width);
    Bitmap_GetHeight(bitmap, &height);
    EXPECT_EQ(topDown, std::string(name) == "down.bmp" ? 1 : 0);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(bitmap, x, y), color(x, y)) << name << " " << x << "," << y;
  }
  // The bitmap object is reused across loads; each refused load, a missing file included, returns
  // false.
  EXPECT_FALSE(Bitmap_LoadFile(bitmap, U16(scratch.File("rle.bmp")).c_str()));
  EXPECT_NE(log.Text().find("Bitmap compression type not supported [1/" + scratch.File("rle.bmp") + "]\n"),
            std::string::npos)
      << log.Text();
  EXPECT_FALSE(Bitmap_LoadFile(bitmap, U16(scratch.File("gray.bmp")).c_str()));
  EXPECT_FALSE(Bitmap_LoadFile(bitmap, U16(scratch.File("missing.bmp")).c_str()));
  Bitmap_Destroy(&bitmap);
}

class QuantizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ColorQuantizer_Create(&quantizer);
    palette.Count = PALETTE_CAPACITY;
  }
  void TearDown() override { ColorQuantizer_Destroy(&quantizer); }
  int Leaves() {
    int count = 0;
    ColorQuantizer_GetLeafCount(quantizer, &count);
    return count;
  }
  ColorQuantizerStruct* quantizer = nullptr;
  PaletteStruct palette{};
};

TEST_F(QuantizerTest, ThreeHundredColorsFitTheLeavesAndAllIndex) {
  LogCapture log;
  std::vector<uint32_t> colors;
  // Three hundred colours spread over the 24-bit range, more than fit in 256 leaves, so folding
  // has to happen.
  for (uint32_t i = 0; i < 300; ++i) colors.push_back((i * 0x9E3779B1u) & 0xFFFFFF);
  for (uint32_t color : colors) ASSERT_TRUE(ColorQuantizer_AddColor(quantizer, color));
  int index = 0;
  // Indexing before BuildPalette fails and logs that the palette must come first.
  EXPECT_FALSE(ColorQuantizer_GetIndex(quantizer, colors[0], &index));
  EXPECT_NE(log.Text().find("Error: Color quantizer must be palettized before indexing can occur\n"),
            std::string::npos);
  EXPECT_LE(Leaves(), 256);
  ASSERT_TRUE(ColorQuantizer_BuildPalette(quantizer, &palette));
  for (uint32_t color : colors) {
    // After the build every added colour reaches a leaf whose index is below the leaf count.
    ASSERT_TRUE(ColorQuantizer_GetIndex(quantizer, color, &index)) << std::hex << color;
    EXPECT_LT(index, Leaves());
  }
}

TEST_F(QuantizerTest, PaletteFollowsChildOrderWithExactColorsWhenTheyFit) {
  // Values read 0x00BBGGRR: the third byte (red) weighs four in the child index, the first one.
  const uint32_t white = 0xFFFFFF, red = 0x0000FF, blue = 0xFF0000, black = 0x000000;
  // The second red adds no entry of its own: red's index stays 2.
  for (uint32_t color : {white, red, blue, black, red}) ColorQuantizer_AddColor(quantizer, color);
  ASSERT_TRUE(ColorQuantizer_BuildPalette(quantizer, &palette));
  // Entries follow ascending child index, and red's weight of four places it after blue.
  const uint32_t expected[] = {black, blue, red, white};
  for (int i = 0; i < 4; ++i) {
    const PaletteEntryStruct& entry = palette.Entries[i];
    uint32_t value = static_cast<uint32_t>(entry.First) << 16 | static_cast<uint32_t>(entry.Second) << 8 | entry.Third;
    EXPECT_EQ(value, expected[i]) << i;
    int index = -1;
    ColorQuantizer_GetIndex(quantizer, expected[i], &index);
    EXPECT_EQ(index, i);
  }
}

TEST_F(QuantizerTest, FoldsTheFrontOfTheListAndBusyNodesMoveBack) {
  // A = 0, B = 1 share the level-7 node Na; C = 2 has its own level-7 node Nc beside it; D = 4
  // branches off at level 5. With three leaves at most, D's new chain is folded first, then the
  // front level-7 node. Passing C again moves Nc behind Na, so Na is folded and Nc stays; a run
  // of two C's is the same as two single adds.
  for (int mode : {0, 1, 2}) {
    // Modes 1 and 2 pass C a second time, mode 2 as one run of length two; both must give the same
    // result.
    bool passCAgain = mode > 0;
    ColorQuantizerStruct* q = nullptr;
    ColorQuantizer_Create(&q);
    ColorQuantizer_SetLeafMaximum(q, 3);
    ColorQuantizer_AddColor(q, 0);
    ColorQuantizer_AddColor(q, 1);
    if (mode == 2) {
      ColorQuantizer_AddColorRun(q, 2, 2);
    } else {
      ColorQuantizer_AddColor(q, 2);
      if (mode == 1) ColorQuantizer_AddColor(q, 2);
    }
    ColorQuantizer_AddColor(q, 4);
    int leaves = 0;
    ColorQuantizer_GetLeafCount(q, &leaves);
    // Folding holds the tree at the maximum of three leaves in every mode.
    EXPECT_EQ(leaves, 3);
    ASSERT_TRUE(ColorQuantizer_BuildPalette(q, &palette));
    int index = 0;
    // 5 differs from 4 only in its lowest bit.
    EXPECT_TRUE(ColorQuantizer_GetIndex(q, 5, &index));  // lands in D's folded level-6 node
    // 3 was never added; it reaches a leaf only where its level-7 node was folded.
    EXPECT_EQ(ColorQuantizer_GetIndex(q, 3, &index), passCAgain ? 0 : 1) << mode;
    EXPECT_EQ(ColorQuantizer_GetIndex(q, 1, &index), 1);
    EXPECT_EQ(index, 0);  // A and B share the first entry
    ColorQuantizer_Destroy(&q);
  }
}

}  // namespace

namespace {

// Runs of equal colours (how the GIF path feeds pixels) must give the very tree that adding each
// pixel alone gives.
TEST_F(QuantizerTest, RunsEqualSingleAdds) {
  // The masks limit the colours, 0x030303 to 64 and 0x070707 to 512, so small leaf maxima force
  // folding at different depths.
  struct Case {
    uint32_t mask;
    int leaves;
  } cases[] = {{0x030303, 5}, {0x030303, 40}, {0x070707, 100}, {0x3F3F3F, 16}, {0xFFFFFF, 256}};
  for (const Case& c : cases) {
    ColorQuantizerStruct* runs = nullptr;
    ColorQuantizerStruct* single = nullptr;
    ColorQuantizer_Create(&runs);
    ColorQuantizer_Create(&single);
    ColorQuantizer_SetLeafMaximum(runs, c.leaves);
    ColorQuantizer_SetLeafMaximum(single, c.leaves);
    uint32_t seed = 99;
    for (int i = 0; i < 3000; ++i) {
      // Each step takes a colour from bits 8 and up and a run length of 1 to 8 from the top three
      // bits.
      seed = seed * 1664525u + 1013904223u;
      uint32_t color = (seed >> 8) & c.mask;
      uint32_t length = 1 + (seed >> 29);
      ASSERT_TRUE(ColorQuantizer_AddColorRun(runs, color, length));
      for (uint32_t k = 0; k < length; ++k) ColorQuantizer_AddColor(single, color);
    }
    PaletteStruct fromRuns{}, fromSingles{};
    fromRuns.Count = fromSingles.Count = PALETTE_CAPACITY;
    ASSERT_TRUE(ColorQuantizer_BuildPalette(runs, &fromRuns));
    ASSERT_TRUE(ColorQuantizer_BuildPalette(single, &fromSingles));
    // The palettes must match byte for byte, and then every colour inside the mask must give the
    // same result and index from both quantizers.
    EXPECT_EQ(memcmp(&fromRuns, &fromSingles, sizeof(fromRuns)), 0) << std::hex << c.mask << " " << c.leaves;
    int differences = 0;
    for (uint32_t color = 0; color <= c.mask; color += 0x010101 & c.mask ? 1 : 1) {
      // Values with bits outside the mask were never added and are skipped.
      if ((color & c.mask) != color) continue;
      int a = -1, b = -1;
      differences += ColorQuantizer_GetIndex(runs, color, &a) != ColorQuantizer_GetIndex(single, color, &b) || a != b;
      if (c.mask == 0xFFFFFF) color += 0x10305;  // a sample is enough
    }
    EXPECT_EQ(differences, 0) << std::hex << c.mask << " " << c.leaves;
    ColorQuantizer_Destroy(&runs);
    ColorQuantizer_Destroy(&single);
  }
}

}  // namespace

// Whoever draws through a bitmap's device context addresses picture rows (0 = top); the bytes must
// land in the canvas row that holds that picture row, in either orientation, also after a resize.
TEST(BitmapContext, PictureRowsLandInTheirCanvasRowsInBothOrientations) {
  for (int topDown : {0, 1}) {
    BitmapStruct* bitmap = nullptr;
    ASSERT_TRUE(Bitmap_Create(&bitmap));
    ASSERT_TRUE(Bitmap_Resize(bitmap, 2, 2));
    HDC dc = nullptr;
    ASSERT_TRUE(Bitmap_GetDC(bitmap, &dc));
    ASSERT_TRUE(Bitmap_Resize(bitmap, 3, topDown ? -4 : 4));  // the context follows the resize
    // The context reports the new 3 x 4 size; the negative height only chose the row order.
    ASSERT_EQ(dc->width, 3);
    ASSERT_EQ(dc->height, 4);
    // Row 0 of the context is the top picture row.
    uint8_t* top = DrawSurface_Row(dc, 0);
    top[0] = 0x11, top[1] = 0x22, top[2] = 0x33;
    CanvasStruct* canvas = nullptr;
    ASSERT_TRUE(Bitmap_GetCanvas(bitmap, &canvas));
    uint32_t expected = 0, other = 0;
    // A top-down canvas stores the top row first and a bottom-up one last, row 3, so the written
    // bytes must appear there while the opposite end stays zero.
    ASSERT_TRUE(Canvas_GetPixel(canvas, 0, topDown ? 0 : 3, &expected));
    ASSERT_TRUE(Canvas_GetPixel(canvas, 0, topDown ? 3 : 0, &other));
    EXPECT_NE(expected, 0u) << "topDown " << topDown;
    EXPECT_EQ(other, 0u) << "topDown " << topDown;
    Bitmap_Destroy(&bitmap);
  }
}
