// Joining PNG bands without decoding them: the joined file must decode (checksums checked) to exactly
// the pixels of the whole picture, whatever filter each band's first row used and however its
// compressed blocks fall.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <random>

#include "png_band_join.h"

namespace {

using velloc::PngBands_Join;

// channels is 3 for RGB or 4 for RGBA, with 8 bits per sample.
struct Picture {
  uint32_t width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;  // top-down RGB or RGBA
};

// Text-like rows over flat areas, with a block of noise that defeats compression (long literal runs,
// so the first compressed blocks of a band hold little data).
Picture MakePicture(uint32_t width, uint32_t height, uint32_t channels, uint32_t noiseFrom, uint32_t noiseTo) {
  Picture picture{width, height, channels, {}};
  picture.pixels.resize(size_t{width} * height * channels);
  // A fixed seed gives the same noise on every run, so a failing layout can be reproduced.
  std::mt19937 random(7);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &picture.pixels[(size_t{y} * width + x) * channels];
      // Noise covers rows noiseFrom up to but not including noiseTo. Equal bounds, such as 0 and
      // 0, mean no noise.
      const bool noise = y >= noiseFrom && y < noiseTo;
      for (uint32_t c = 0; c < channels; ++c) {
        pixel[c] = noise ? static_cast<uint8_t>(random())
                         : ((x / 3 + y / 5) % 4 == 0 ? static_cast<uint8_t>(x * (c + 1) + y) : 0xF0);
      }
    }
  }
  return picture;
}

// This is the PNG Paeth predictor. It picks the neighbour closest to a + b - c, preferring a, then
// b. For a = 10, b = 20, c = 15: p = 15, and pc = 0 picks c.
uint8_t PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A chunk is a big-endian length, a type, the data, and a CRC-32 over the type and data.
void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  // at marks the type bytes, so the CRC covers 4 + data.size() bytes.
  const size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(static_cast<uint32_t>(crc32(0, &png[at], static_cast<uInt>(data.size() + 4))));
}

// Rows [top, top + rows) as a PNG of their own, as a browser draws a band: the first row filtered with
// `firstFilter` against nothing above, the others with `filter`, compressed by zlib at `level`.
std::vector<uint8_t> EncodeBand(const Picture& picture, uint32_t top, uint32_t rows, int firstFilter, int filter,
                                int level) {
  // With 8-bit samples, the bytes per pixel used by the filters equal the channel count.
  const size_t stride = size_t{picture.width} * picture.channels, bpp = picture.channels;
  std::vector<uint8_t> filtered;
  std::vector<uint8_t> zero(stride, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row = &picture.pixels[(top + y) * stride];
    // A band's first row is filtered against a zero row, just as PNG treats the row above the
    // first row of a file.
    const uint8_t* above = y == 0 ? zero.data() : row - stride;
    const int type = y == 0 ? firstFilter : filter;
    filtered.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < stride; ++i) {
      // a is the byte to the left, b the byte above, and c the byte above-left. Bytes beyond the
      // left edge count as 0.
      const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
      const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? PaethOf(a, b, c) : 0;
      // The uint8_t cast wraps the difference modulo 256, which is how PNG filters store it.
      filtered.push_back(static_cast<uint8_t>(row[i] - predicted));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<uint8_t> stream(size);
  // compress2 writes a zlib stream, whose Adler-32 trailer the decoder later checks.
  EXPECT_EQ(compress2(stream.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), level), Z_OK);
  stream.resize(size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The IHDR fields are width, height, bit depth 8, colour type 6 (RGBA) or 2 (RGB), then
  // compression, filter and interlace set to 0.
  std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 0, 8, static_cast<uint8_t>(picture.channels == 4 ? 6 : 2),
                                 0, 0, 0};
  // Width and height are written big-endian into the first eight bytes.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(picture.width >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(rows >> (24 - 8 * i));
  }
  PutChunk(png, "IHDR", header);
  PutChunk(png, "sRGB", {0});
  // IDAT in pieces, as browsers write it.
  for (size_t at = 0; at < stream.size(); at += 4096)
    PutChunk(png, "IDAT", std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4096)));
  PutChunk(png, "IEND", {});
  return png;
}

// Decodes with every checksum checked; empty on any complaint.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& png, uint32_t channels, uint32_t* width, uint32_t* height) {
  std::vector<uint8_t> pixels;
  spng_ctx* ctx = spng_ctx_new(0);
  // CRC errors in both critical and ancillary chunks fail the decode instead of being ignored.
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_ihdr ihdr{};
  size_t size = 0;
  const int format = channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, format, &size) == 0) {
    pixels.resize(size);
    // A failed decode leaves pixels empty, though width and height are still taken from the
    // header.
    if (spng_decode_image(ctx, pixels.data(), size, format, 0) != 0) pixels.clear();
    *width = ihdr.width;
    *height = ihdr.height;
  }
  spng_ctx_free(ctx);
  return pixels;
}

struct Layout {
  const char* name;
  uint32_t channels;
  std::vector<uint32_t> bandRows;
  int firstFilter;  // of every band's first row
  int level;
  uint32_t noiseFrom, noiseTo;
};

TEST(PngBandJoinTest, JoinedBandsDecodeToTheWholePicture) {
  const Layout layouts[] = {
      {"browser-like: Up everywhere, fast", 3, {400, 400, 137}, 2, 1, 0, 0},
      {"first rows None", 3, {300, 300}, 0, 6, 0, 0},
      {"first rows Sub", 3, {300, 300}, 1, 6, 0, 0},
      {"first rows Average", 3, {300, 300}, 3, 6, 0, 0},
      {"first rows Paeth", 3, {300, 300}, 4, 6, 0, 0},
      {"noise at every band's start: small first blocks", 3, {250, 250, 250}, 2, 9, 240, 520},
      {"one-row and tiny bands", 3, {200, 1, 3, 200}, 2, 1, 0, 0},
      {"RGBA", 4, {300, 301}, 4, 1, 290, 320},
      {"one band", 3, {500}, 2, 1, 0, 0},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    uint32_t height = 0;
    for (uint32_t rows : layout.bandRows) height += rows;
    const Picture picture = MakePicture(333, height, layout.channels, layout.noiseFrom, layout.noiseTo);
    std::vector<std::vector<uint8_t>> bands;
    uint32_t top = 0;
    for (uint32_t rows : layout.bandRows) {
      // Every row after a band's first uses the Up filter.
      bands.push_back(EncodeBand(picture, top, rows, layout.firstFilter, 2, layout.level));
      top += rows;
    }
    std::string error;
    // The join is given the expected width and total height. It returns an empty result with an
    // error message when it refuses.
    const std::vector<uint8_t> joined = PngBands_Join(bands, picture.width, height, error);
    ASSERT_FALSE(joined.empty()) << error;
    uint32_t width = 0, decodedHeight = 0;
    const std::vector<uint8_t> pixels = Decode(joined, layout.channels, &width, &decodedHeight);
    ASSERT_EQ(width, picture.width);
    ASSERT_EQ(decodedHeight, height);
    ASSERT_EQ(pixels.size(), picture.pixels.size());
    EXPECT_TRUE(pixels == picture.pixels);
  }
}

TEST(PngBandJoinTest, BandsThatDoNotFitAreRefused) {
  const Picture picture = MakePicture(100, 60, 3, 0, 0);
  const Picture wider = MakePicture(101, 60, 3, 0, 0);
  const auto band = [&](const Picture& p, uint32_t top) { return EncodeBand(p, top, 30, 2, 2, 1); };
  // Dropping the last 40 bytes removes the 12-byte IEND chunk and the tail of the last IDAT.
  std::vector<uint8_t> cut = band(picture, 30);
  cut.resize(cut.size() - 40);
  std::vector<uint8_t> damaged = band(picture, 30);
  // Byte 60 falls inside the first IDAT's data: 8 signature bytes, 25 for IHDR, 13 for sRGB and 8
  // for the IDAT header come first. Every seventh byte from there is flipped.
  for (size_t i = 60; i < damaged.size() - 20; i += 7) damaged[i] ^= 0x5A;
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> bands;
    uint32_t height;
  } cases[] = {
      {"not a PNG", {band(picture, 0), std::vector<uint8_t>(100, 'x')}, 60},
      {"another width", {band(picture, 0), band(wider, 30)}, 60},
      {"fewer rows than asked", {band(picture, 0), band(picture, 30)}, 61},
      {"cut short", {band(picture, 0), cut}, 60},
      {"damaged stream", {band(picture, 0), damaged, band(picture, 0)}, 90},
      {"none", {}, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string error;
    // Every refusal must also explain itself through the error string.
    EXPECT_TRUE(PngBands_Join(test.bands, 100, test.height, error).empty());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
