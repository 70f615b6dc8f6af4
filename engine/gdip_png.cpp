// PNG writer: 24-bit RGB, rows filtered with the Up filter (page screenshots repeat vertically:
// flat areas and text backgrounds become zero runs) and compressed with libdeflate.
//
// libdeflate only compresses whole buffers into complete streams, and holding the whole filtered
// page would double the memory of a capture. So the rows are compressed in bands of about 256 KB,
// each its own deflate stream, joined into the single stream a PNG holds (deflate_join.h).
#include <math.h>
#include <string.h>

#include <algorithm>

#include <libdeflate.h>

#include "deflate_join.h"
#include "gdip_internal.h"
#include "tarn-core.h"

namespace {

constexpr int kCompressionLevel = 3;
constexpr size_t kBandBytes = 256 * 1024;

// ---- PNG chunks ----------------------------------------------------------------------------------

void PutBig32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

bool WriteChunk(FILE* file, const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8];
  PutBig32(head, static_cast<uint32_t>(size));
  memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, type, 4);
  if (size > 0) crc = libdeflate_crc32(crc, data, size);
  uint8_t tail[4];
  PutBig32(tail, crc);
  return fwrite(head, 1, 8, file) == 8 && (size == 0 || fwrite(data, 1, size, file) == size) &&
         fwrite(tail, 1, 4, file) == 4;
}

// Stored blocks for a band the scanner could not follow (never expected; always valid).
void AppendStored(std::vector<uint8_t>& out, const uint8_t* data, size_t size, bool final) {
  do {
    size_t part = std::min(size, size_t{65535});
    bool last = final && part == size;
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(part));
    out.push_back(static_cast<uint8_t>(part >> 8));
    out.push_back(static_cast<uint8_t>(~part));
    out.push_back(static_cast<uint8_t>(~part >> 8));
    out.insert(out.end(), data, data + part);
    data += part;
    size -= part;
  } while (size > 0);
}

class PngBandWriter {
 public:
  explicit PngBandWriter(FILE* file) : file_(file), compressor_(libdeflate_alloc_compressor(kCompressionLevel)) {}
  ~PngBandWriter() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  bool Ready() const { return compressor_ != nullptr; }

  // Compresses one band of filtered rows and writes it as an IDAT chunk.
  bool Write(const uint8_t* data, size_t size, bool last) {
    adler_ = libdeflate_adler32(adler_, data, size);
    out_.clear();
    if (first_) {
      out_.push_back(0x78);  // deflate, 32 KB window
      out_.push_back(0x01);
      first_ = false;
    }
    size_t start = out_.size();
    size_t bound = libdeflate_deflate_compress_bound(compressor_, size);
    out_.resize(start + bound + 16);
    size_t written = libdeflate_deflate_compress(compressor_, data, size, out_.data() + start, bound);
    bool joined = false;
    if (written > 0) {
      std::fill(out_.begin() + static_cast<std::ptrdiff_t>(start + written), out_.end(), 0);
      if (last) {
        out_.resize(start + written);
        joined = true;
      } else {
        out_.resize(start + written);
        joined = scanner_.OpenEnd(out_, start * 8);
      }
    }
    if (!joined) {
      out_.resize(start);
      AppendStored(out_, data, size, last);
    }
    if (last) {
      uint8_t checksum[4];
      PutBig32(checksum, adler_);
      out_.insert(out_.end(), checksum, checksum + 4);
    }
    return WriteChunk(file_, "IDAT", out_.data(), out_.size());
  }

 private:
  FILE* file_;
  libdeflate_compressor* compressor_;
  velloc::DeflateBlockScanner scanner_;
  std::vector<uint8_t> out_;
  uint32_t adler_ = 1;
  bool first_ = true;
};

}  // namespace

ImageStatus WritePng(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  const int width = rows.Width(), height = rows.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t header[13];
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;   // bits per sample
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  if (fwrite(kSignature, 1, 8, file) != 8 || !WriteChunk(file, "IHDR", header, sizeof(header))) {
    return ImageStatusWin32Error;
  }
  if (settings.dotsPerInch > 0) {
    uint8_t physical[9];
    uint32_t perMeter = static_cast<uint32_t>(lround(settings.dotsPerInch / 0.0254));
    PutBig32(physical, perMeter);
    PutBig32(physical + 4, perMeter);
    physical[8] = 1;  // unit: meter
    if (!WriteChunk(file, "pHYs", physical, sizeof(physical))) return ImageStatusWin32Error;
  }
  PngBandWriter writer(file);
  if (!writer.Ready()) return ImageStatusOutOfMemory;
  const size_t rowsPerBand = std::max<size_t>(1, kBandBytes / (rowBytes + 1));
  std::vector<uint8_t> band(rowsPerBand * (rowBytes + 1));
  std::vector<uint8_t> previous(rowBytes, 0);  // the row above, as it came (blue, green, red)
  size_t inBand = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rows.Row(y);
    uint8_t* out = &band[inBand * (rowBytes + 1)];
    // One pass turns blue-green-red into red-green-blue and applies the filter.
    if (y == 0) {
      out[0] = 1;  // Sub: nothing above the first row
      for (size_t i = 0; i < rowBytes; i += 3) {
        uint8_t left[3] = {0, 0, 0};
        if (i >= 3) memcpy(left, in + i - 3, 3);
        out[i + 1] = static_cast<uint8_t>(in[i + 2] - left[2]);
        out[i + 2] = static_cast<uint8_t>(in[i + 1] - left[1]);
        out[i + 3] = static_cast<uint8_t>(in[i] - left[0]);
      }
    } else {
      out[0] = 2;  // Up
      const uint8_t* above = previous.data();
      for (size_t i = 0; i < rowBytes; i += 3) {
        out[i + 1] = static_cast<uint8_t>(in[i + 2] - above[i + 2]);
        out[i + 2] = static_cast<uint8_t>(in[i + 1] - above[i + 1]);
        out[i + 3] = static_cast<uint8_t>(in[i] - above[i]);
      }
    }
    memcpy(previous.data(), in, rowBytes);
    if (++inBand == rowsPerBand || y == height - 1) {
      if (!writer.Write(band.data(), inBand * (rowBytes + 1), y == height - 1)) return ImageStatusWin32Error;
      inBand = 0;
    }
  }
  return WriteChunk(file, "IEND", nullptr, 0) ? ImageStatusOk : ImageStatusWin32Error;
}
