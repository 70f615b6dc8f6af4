// Joining PNG bands into one PNG without decoding them (see png_band_join.h).
#include "png_band_join.h"

#include <string.h>

#include <algorithm>

#include <libdeflate.h>
#include <zlib.h>

#include "deflate_join.h"
#include "png_chunk.h"

namespace velloc {

namespace {

// Modulus of Adler-32, the largest prime below 65536. Every sum in `AdjustAdler` is reduced by it.
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kWindowBytes = 32768;  // how far back a deflate block may reach
// The joined zlib stream is cut into IDAT chunks of at most this many bytes (1 MiB).
constexpr size_t kChunkBytes = 1 << 20;

// Appends `value` as four big-endian bytes, as every PNG length and zlib Adler trailer needs.
void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  PngPut32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// Writes one whole chunk: length and type, the data, then the CRC over type and data. `data` may
// be null when `size` is 0, as for IEND.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  const PngChunkFrame frame = PngFrame(type, data, size);
  out.insert(out.end(), frame.head, frame.head + 8);
  if (size > 0) out.insert(out.end(), data, data + size);
  out.insert(out.end(), frame.tail, frame.tail + 4);
}

// `zlib` holds the concatenated IDAT payloads with the 2-byte zlib header and the 4-byte
// big-endian Adler-32 trailer still in place.
struct Band {
  uint32_t width = 0, height = 0;
  uint8_t colorType = 0;
  std::vector<uint8_t> zlib;        // the IDAT data, joined
  std::vector<uint8_t> ancillary;   // chunks between IHDR and the first IDAT, as they stand
};

bool ParseBand(const std::vector<uint8_t>& png, Band& band, std::string& error) {
  // 8 + 25 is the signature plus the smallest possible IHDR chunk (12 bytes of frame, 13 of data).
  if (png.size() < 8 + 25 || memcmp(png.data(), kPngSignature, 8) != 0) {
    error = "a band is not a PNG picture";
    return false;
  }
  size_t at = 8;
  bool header = false, ended = false;
  band.zlib.reserve(png.size());
  while (at + 12 <= png.size()) {
    const uint32_t length = PngGet32(&png[at]);
    // A chunk whose length runs past the end stops the walk. `ended` then stays false, and the
    // band is rejected below as broken.
    if (length > png.size() - at - 12) break;
    const uint8_t* type = &png[at + 4];
    const uint8_t* data = &png[at + 8];
    if (memcmp(type, "IHDR", 4) == 0 && length == 13) {
      band.width = PngGet32(data);
      band.height = PngGet32(data + 4);
      band.colorType = data[9];
      // Only bit depth 8 passes, with colour type 2 (RGB) or 6 (RGBA) and compression, filter and
      // interlace methods all 0. Anything else cannot be joined row for row.
      if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        error = "a band is not an 8-bit RGB picture without interlacing";
        return false;
      }
      header = true;
    } else if (memcmp(type, "IDAT", 4) == 0) {
      band.zlib.insert(band.zlib.end(), data, data + length);
    } else if (memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    } else if (header && band.zlib.empty()) {
      band.ancillary.insert(band.ancillary.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
    }
    // Widening to `size_t` before adding 12 keeps a length near 2^32 from wrapping.
    at += 12 + size_t{length};
  }
  const std::vector<uint8_t>& z = band.zlib;
  // These are checks of the zlib header: method 8 (deflate), a window of at most 32 KB, no preset
  // dictionary, and the 16-bit header a multiple of 31. With at least 6 bytes there is room for
  // header and trailer. For example, 0x78 0x01 gives 0x7801 = 30721 = 31 × 991, which passes.
  if (!header || !ended || z.size() < 2 + 4 || (z[0] & 0x0F) != 8 || (z[0] >> 4) > 7 || (z[1] & 0x20) != 0 ||
      ((z[0] << 8) | z[1]) % 31 != 0) {
    error = "a band's PNG structure is broken";
    return false;
  }
  return true;
}

// A band's uncompressed start: whole blocks up to at least `need` bytes and an even bit, or the whole
// band. restBit is where the next block begins in the raw deflate stream.
struct Prefix {
  std::vector<uint8_t> bytes;
  size_t restBit = 0;
  bool whole = false;
};

// Inflates the raw deflate data (window bits -15: no zlib header) with `Z_BLOCK`, so inflate
// returns at each block boundary. The output grows by 256 KB whenever fewer than 64 KB are free.
// Returns false on any inflate error, or when the data runs out before the stream ends or a usable
// boundary is reached.
bool InflatePrefix(const uint8_t* raw, size_t rawSize, size_t need, Prefix& prefix) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(raw);
  z.avail_in = static_cast<uInt>(std::min<size_t>(rawSize, UINT32_MAX));
  bool ok = false;
  for (;;) {
    if (prefix.bytes.size() - z.total_out < 64 * 1024) prefix.bytes.resize(prefix.bytes.size() + 256 * 1024);
    z.next_out = prefix.bytes.data() + z.total_out;
    z.avail_out = static_cast<uInt>(prefix.bytes.size() - z.total_out);
    const int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END) {
      prefix.whole = ok = true;
      break;
    }
    // `Z_BUF_ERROR` with a full output buffer only means the buffer must grow, which the next pass
    // does.
    if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0)) break;
    // 128: stopped right after a block's end code (64: of the final block, so the stream is whole);
    // the low bits are the last byte's unused bits.
    if ((z.data_type & 128) != 0 && (z.data_type & 64) != 0) {
      prefix.whole = ok = true;
      break;
    }
    // The rest is kept in place within its bytes, which empty blocks can reach from an even bit only.
    const size_t restBit = size_t{z.total_in} * 8 - static_cast<size_t>(z.data_type & 7);
    if ((z.data_type & 128) != 0 && z.total_out >= need && (restBit & 1) == 0) {
      prefix.restBit = restBit;
      ok = true;
      break;
    }
  }
  // The buffer shrinks to what was produced, on success and on failure alike.
  prefix.bytes.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

// The PNG Paeth predictor: whichever of left, above and corner is closest to left + above -
// corner, with ties going to left, then above. With above and corner 0, the estimate equals left,
// so left is returned.
uint8_t Paeth(int left, int above, int corner) {
  const int estimate = left + above - corner;
  const int toLeft = std::abs(estimate - left), toAbove = std::abs(estimate - above),
            toCorner = std::abs(estimate - corner);
  if (toLeft <= toAbove && toLeft <= toCorner) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(toAbove <= toCorner ? above : corner);
}

// Rewrites a first row filtered against nothing above as an unfiltered one. False for an unknown filter.
bool UnfilterFirstRow(uint8_t* row, size_t rowBytes, size_t pixelBytes) {
  // Filter byte values: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. The loop skips 0 and 2, since Up
  // against an all-zero row above leaves the bytes unchanged. Bytes are restored front to back in
  // place, so `left` is always an already restored byte. The first `pixelBytes` bytes have a left
  // of 0.
  const uint8_t filter = row[0];
  if (filter > 4) return false;
  uint8_t* pixels = row + 1;
  const size_t count = rowBytes - 1;
  for (size_t i = 0; i < count && filter != 0 && filter != 2; ++i) {
    const int left = i >= pixelBytes ? pixels[i - pixelBytes] : 0;
    const int predicted = filter == 1 ? left : filter == 3 ? left / 2 : Paeth(left, 0, 0);
    pixels[i] = static_cast<uint8_t>(pixels[i] + predicted);
  }
  row[0] = 0;
  return true;
}

// The Adler-32 of `length` bytes after their first `count` changed from `before` to `after`.
uint32_t AdjustAdler(uint32_t adler, uint64_t length, const uint8_t* before, const uint8_t* after, size_t count) {
  // Each byte at position i adds its value to `a` once and to `b` once for each of the `length -
  // i` running sums it enters. A change of `delta` therefore adds `delta` to `a` and `delta ×
  // (length - i)` to `b`. For example, with length 4, raising byte 0 by 1 adds 1 to `a` and 4 to
  // `b`.
  uint64_t a = adler & 0xFFFF, b = adler >> 16;
  for (size_t i = 0; i < count; ++i) {
    if (before[i] == after[i]) continue;
    const uint64_t delta = (after[i] + kAdlerBase - before[i]) % kAdlerBase;  // kept non-negative
    a = (a + delta) % kAdlerBase;
    b = (b + delta * ((length - i) % kAdlerBase)) % kAdlerBase;
  }
  return static_cast<uint32_t>(b << 16 | a);
}

class StreamJoiner {
 public:
  // libdeflate level 1. The output starts with the zlib header 0x78 0x01, and `adler_` starts at
  // 1, the Adler-32 of no bytes.
  StreamJoiner() : compressor_(libdeflate_alloc_compressor(1)) { out_ = {0x78, 0x01}; }
  ~StreamJoiner() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  bool Add(const Band& band, bool first, bool last, size_t rowBytes, size_t pixelBytes, std::string& error) {
    // `raw` and `rawSize` cover the deflate data alone, between the 2-byte header and the 4-byte
    // trailer. `length` is the band's uncompressed size, height × rowBytes.
    const uint8_t* raw = band.zlib.data() + 2;
    const size_t rawSize = band.zlib.size() - 6;
    const uint64_t length = uint64_t{band.height} * rowBytes;
    uint32_t adler = PngGet32(band.zlib.data() + band.zlib.size() - 4);
    Prefix prefix;
    // One row plus 32 KB is inflated, so back-references of the kept blocks (at most 32 KB long)
    // land past the rewritten first row, on bytes that are unchanged.
    if (!first && !InflatePrefix(raw, rawSize, rowBytes + kWindowBytes, prefix)) {
      error = "a band's compressed data is broken";
      return false;
    }
    // The first band's row is meant to be filtered against nothing. A first row with filter byte 0
    // is already unfiltered, so in both cases the compressed bytes are copied unchanged. Unless
    // this is the last band, the appended span is handed to `scanner_.OpenEnd` from its starting
    // bit; a false result fails the join.
    if (first || prefix.bytes.empty() || prefix.bytes[0] == 0) {
      // Nothing to rewrite: the stream goes on as it is.
      const size_t start = out_.size();
      out_.insert(out_.end(), raw, raw + rawSize);
      if (!last && !scanner_.OpenEnd(out_, start * 8)) return Broken(error);
    } else {
      // The prefix must hold at least one row. A fully inflated band must hold exactly height
      // rows.
      if (prefix.bytes.size() < rowBytes || (prefix.whole && prefix.bytes.size() != length)) {
        error = "a band holds fewer rows than it says";
        return false;
      }
      // The original first row is kept to correct the band's Adler-32 after rewriting.
      std::vector<uint8_t> before(prefix.bytes.begin(), prefix.bytes.begin() + static_cast<std::ptrdiff_t>(rowBytes));
      if (!UnfilterFirstRow(prefix.bytes.data(), rowBytes, pixelBytes)) {
        error = "a band uses an unknown row filter";
        return false;
      }
      adler = AdjustAdler(adler, length, before.data(), prefix.bytes.data(), rowBytes);
      // The recompressed prefix is final only for the last band inflated whole, since nothing
      // follows it then.
      if (!AppendCompressed(prefix.bytes, last && prefix.whole)) return Broken(error);
      if (!prefix.whole) {
        // The untouched blocks from `restBit` onwards are appended. `SIZE_MAX` signals failure,
        // and the returned value goes to `OpenEnd` as it stands.
        const size_t restStart = DeflateAppendTail(out_, raw, rawSize, prefix.restBit);
        if (restStart == SIZE_MAX || (!last && !scanner_.OpenEnd(out_, restStart))) return Broken(error);
      }
    }
    // `adler32_combine` gives the Adler-32 of two byte runs one after the other, from their own
    // checksums and the second run's length.
    adler_ = first ? adler : static_cast<uint32_t>(adler32_combine(adler_, adler, static_cast<z_off_t>(length)));
    return true;
  }

  void Reserve(size_t bytes) { out_.reserve(bytes); }

  // Appends the combined Adler-32 as the zlib trailer and returns the joiner's own buffer. It is
  // meant to be called once, after the last `Add`.
  std::vector<uint8_t>& Finish() {
    PutBig32(out_, adler_);
    return out_;
  }

 private:
  static bool Broken(std::string& error) {
    error = "a band's compressed data cannot be joined";
    return false;
  }

  // Compresses into space sized by libdeflate's bound, then shrinks to what was written. A written
  // size of 0 is libdeflate's failure result. A non-final block goes through `OpenEnd`.
  bool AppendCompressed(const std::vector<uint8_t>& bytes, bool final) {
    if (compressor_ == nullptr) return false;
    const size_t start = out_.size();
    const size_t bound = libdeflate_deflate_compress_bound(compressor_, bytes.size());
    out_.resize(start + bound);
    const size_t written = libdeflate_deflate_compress(compressor_, bytes.data(), bytes.size(), &out_[start], bound);
    if (written == 0) return false;
    out_.resize(start + written);
    return final || scanner_.OpenEnd(out_, start * 8);
  }

  libdeflate_compressor* compressor_;
  DeflateBlockScanner scanner_;
  std::vector<uint8_t> out_;
  uint32_t adler_ = 1;
};

}  // namespace

// Each band is parsed and joined in order, and all must match the first one's colour type. Each
// row is one filter byte plus the pixels. For example, width 100 in RGB gives 1 + 100 × 3 = 301
// bytes. The row count is checked only after all bands are joined. The output header uses the
// first band's colour type and ancillary chunks; later bands' ancillary chunks are dropped.
std::vector<uint8_t> PngBands_Join(const std::vector<std::vector<uint8_t>>& bands, uint32_t width, uint32_t height,
                                   std::string& error) {
  if (bands.empty()) {
    error = "no bands";
    return {};
  }
  StreamJoiner joiner;
  size_t total = 0;
  for (const auto& band : bands) total += band.size();
  // The reserve covers all input plus 1/64 for recompression growth plus a fixed 1 KB.
  joiner.Reserve(total + total / 64 + 1024);
  Band head;
  uint64_t rows = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    Band band;
    if (!ParseBand(bands[i], band, error)) return {};
    if (band.width != width || (i > 0 && band.colorType != head.colorType)) {
      error = "the bands differ in width or colour";
      return {};
    }
    const size_t pixelBytes = band.colorType == 6 ? 4 : 3;
    if (!joiner.Add(band, i == 0, i + 1 == bands.size(), 1 + size_t{width} * pixelBytes, pixelBytes, error)) return {};
    rows += band.height;
    if (i == 0) {
      head.colorType = band.colorType;
      head.ancillary = std::move(band.ancillary);
    }
  }
  if (rows != height) {
    error = "the bands hold " + std::to_string(rows) + " rows, not " + std::to_string(height);
    return {};
  }
  const std::vector<uint8_t>& stream = joiner.Finish();
  std::vector<uint8_t> png(kPngSignature, kPngSignature + 8);
  // Each IDAT chunk adds 12 bytes of frame around its data.
  png.reserve(stream.size() + stream.size() / kChunkBytes * 12 + head.ancillary.size() + 64);
  std::vector<uint8_t> header;
  PutBig32(header, width);
  PutBig32(header, height);
  // The five bytes are bit depth 8, colour type, then compression, filter and interlace methods,
  // all 0.
  header.insert(header.end(), {8, head.colorType, 0, 0, 0});
  PutChunk(png, "IHDR", header.data(), header.size());
  png.insert(png.end(), head.ancillary.begin(), head.ancillary.end());
  for (size_t at = 0; at < stream.size(); at += kChunkBytes)
    PutChunk(png, "IDAT", stream.data() + at, std::min(kChunkBytes, stream.size() - at));
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace velloc
