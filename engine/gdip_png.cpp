// PNG writer: 24-bit RGB, rows filtered with the Up filter (page screenshots repeat vertically:
// flat areas and text backgrounds become zero runs) and compressed with libdeflate.
//
// libdeflate only compresses whole buffers into complete streams, and holding the whole filtered
// page would double the memory of a capture. So the rows are compressed in bands of about 256 KB,
// each its own deflate stream, joined into the single stream a PNG holds (deflate_join.h).
#include <math.h>
#include <string.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include <libdeflate.h>

#include "deflate_join.h"
#include "gdip_internal.h"
#include "png_chunk.h"
#include "tarn-core.h"

namespace {

constexpr int kCompressionLevel = 3;
constexpr size_t kBandBytes = 256 * 1024;

// ---- PNG chunks ----------------------------------------------------------------------------------

bool WriteChunk(FILE* file, const char type[4], const uint8_t* data, size_t size) {
  const velloc::PngChunkFrame frame = velloc::PngFrame(type, data, size);
  return fwrite(frame.head, 1, 8, file) == 8 && (size == 0 || fwrite(data, 1, size, file) == size) &&
         fwrite(frame.tail, 1, 4, file) == 4;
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

// One compressor and its scratch: a band of filtered rows becomes deflate blocks that the next band's
// may follow (or that end the stream).
struct CompressLane {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kCompressionLevel);
  velloc::DeflateBlockScanner scanner;
  std::vector<uint8_t> out;

  CompressLane() = default;
  CompressLane(const CompressLane&) = delete;
  CompressLane& operator=(const CompressLane&) = delete;
  ~CompressLane() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }

  void Compress(const uint8_t* data, size_t size, bool last) {
    const size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    out.resize(bound);
    out.resize(libdeflate_deflate_compress(compressor, data, size, out.data(), bound));
    if (out.empty() || (!last && !scanner.OpenEnd(out, 0))) {
      out.clear();
      AppendStored(out, data, size, last);
    }
  }
};

// Writes the IDAT chunks. Bands come in pairs: the first is compressed on a helper thread while this
// one compresses the second, and both are written in order, so a long page uses two cores.
class PngBandWriter {
 public:
  explicit PngBandWriter(FILE* file) : file_(file) {}
  bool Ready() const { return lanes_[0].compressor != nullptr && lanes_[1].compressor != nullptr; }

  // Takes one band of filtered rows. Its memory must stay as it is until the next call returns (or
  // this one, for the last band).
  bool Write(const uint8_t* data, size_t size, bool last) {
    adler_ = libdeflate_adler32(adler_, data, size);
    if (!last && pending_ == nullptr) {
      pending_ = data;
      pendingSize_ = size;
      return true;
    }
    if (pending_ == nullptr) {
      lanes_[1].Compress(data, size, last);
      return WriteLane(lanes_[1], last);
    }
    const uint8_t* first = std::exchange(pending_, nullptr);
    const size_t firstSize = pendingSize_;
    std::future<void> helper;
    try {
      helper = std::async(std::launch::async, [&] { lanes_[0].Compress(first, firstSize, false); });
    } catch (const std::system_error&) {
      lanes_[0].Compress(first, firstSize, false);  // no thread to spare: one after the other
    }
    lanes_[1].Compress(data, size, last);
    if (helper.valid()) helper.get();
    return WriteLane(lanes_[0], false) && WriteLane(lanes_[1], last);
  }

 private:
  bool WriteLane(CompressLane& lane, bool last) {
    if (first_) {
      const uint8_t header[2] = {0x78, 0x01};  // deflate, 32 KB window
      lane.out.insert(lane.out.begin(), header, header + 2);
      first_ = false;
    }
    if (last) {
      uint8_t checksum[4];
      velloc::PngPut32(checksum, adler_);
      lane.out.insert(lane.out.end(), checksum, checksum + 4);
    }
    return WriteChunk(file_, "IDAT", lane.out.data(), lane.out.size());
  }

  FILE* file_;
  CompressLane lanes_[2];
  const uint8_t* pending_ = nullptr;
  size_t pendingSize_ = 0;
  uint32_t adler_ = 1;
  bool first_ = true;
};

}  // namespace

ImageStatus WritePng(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  const int width = rows.Width(), height = rows.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  uint8_t header[13];
  velloc::PngPut32(header, static_cast<uint32_t>(width));
  velloc::PngPut32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;   // bits per sample
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  if (fwrite(velloc::kPngSignature, 1, 8, file) != 8 || !WriteChunk(file, "IHDR", header, sizeof(header))) {
    return ImageStatusWin32Error;
  }
  if (settings.dotsPerInch > 0) {
    uint8_t physical[9];
    uint32_t perMeter = static_cast<uint32_t>(lround(settings.dotsPerInch / 0.0254));
    velloc::PngPut32(physical, perMeter);
    velloc::PngPut32(physical + 4, perMeter);
    physical[8] = 1;  // unit: meter
    if (!WriteChunk(file, "pHYs", physical, sizeof(physical))) return ImageStatusWin32Error;
  }
  PngBandWriter writer(file);
  if (!writer.Ready()) return ImageStatusOutOfMemory;
  const size_t rowsPerBand = std::max<size_t>(1, kBandBytes / (rowBytes + 1));
  // Two bands by turns: one is filled while the writer still holds the other.
  std::vector<uint8_t> bands[2] = {std::vector<uint8_t>(rowsPerBand * (rowBytes + 1)),
                                   std::vector<uint8_t>(rowsPerBand * (rowBytes + 1))};
  int filling = 0;
  std::vector<uint8_t> previous(rowBytes, 0);  // the row above, as it came (blue, green, red)
  size_t inBand = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rows.Row(y);
    uint8_t* out = &bands[filling][inBand * (rowBytes + 1)];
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
      if (!writer.Write(bands[filling].data(), inBand * (rowBytes + 1), y == height - 1)) return ImageStatusWin32Error;
      filling ^= 1;
      inBand = 0;
    }
  }
  return WriteChunk(file, "IEND", nullptr, 0) ? ImageStatusOk : ImageStatusWin32Error;
}
