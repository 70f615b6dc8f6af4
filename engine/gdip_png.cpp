// PNG writer: 24-bit RGB, rows filtered with the Up filter (page screenshots repeat vertically:
// flat areas and text backgrounds become zero runs) and compressed with libdeflate.
//
// libdeflate only compresses whole buffers into complete streams, and holding the whole filtered
// page would double the memory of a capture. So the rows are compressed in bands of about 256 KB,
// each its own deflate stream, and the streams are joined into the single stream a PNG holds:
// every band but the last has the "final" flag of its last block cleared and is closed by an empty
// stored block, which also brings the next band to a byte boundary. Finding the last block needs a
// walk over the band's block structure (BlockScanner below, cheap next to compression).
#include <math.h>
#include <string.h>

#include <algorithm>

#include <libdeflate.h>

#include "gdip_internal.h"
#include "tarn-core.h"

namespace {

constexpr int kCompressionLevel = 3;
constexpr size_t kBandBytes = 256 * 1024;

// ---- Deflate block walk ------------------------------------------------------------------------

// Reads bits least significant first; the buffer carries 8 zero bytes past its end.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bitLimit_(size * 8) {}
  uint32_t Peek(int count) const {
    uint64_t word;
    memcpy(&word, data_ + (position_ >> 3), sizeof(word));
    return static_cast<uint32_t>((word >> (position_ & 7)) & ((uint64_t{1} << count) - 1));
  }
  void Skip(int count) { position_ += static_cast<size_t>(count); }
  uint32_t Take(int count) {
    uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  void AlignToByte() { position_ = (position_ + 7) & ~size_t{7}; }
  size_t Position() const { return position_; }
  bool Overrun() const { return position_ > bitLimit_; }

 private:
  const uint8_t* data_;
  size_t bitLimit_;
  size_t position_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits.
struct HuffmanTable {
  std::vector<uint16_t> entries;  // symbol << 4 | code length; length 0 = no code
  int bits = 0;

  bool Build(const uint8_t* lengths, int count) {
    int lengthCount[16] = {};
    bits = 0;
    for (int i = 0; i < count; ++i) {
      lengthCount[lengths[i]]++;
      bits = std::max(bits, static_cast<int>(lengths[i]));
    }
    if (bits == 0) bits = 1;
    entries.assign(size_t{1} << bits, 0);
    int nextCode[16] = {};
    int code = 0;
    lengthCount[0] = 0;
    for (int length = 1; length <= 15; ++length) {
      code = (code + lengthCount[length - 1]) << 1;
      nextCode[length] = code;
    }
    for (int symbol = 0; symbol < count; ++symbol) {
      int length = lengths[symbol];
      if (length == 0) continue;
      int value = nextCode[length]++;
      if (value >= (1 << length)) return false;  // over-subscribed
      int reversed = 0;
      for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
      for (size_t i = static_cast<size_t>(reversed); i < entries.size(); i += size_t{1} << length) {
        entries[i] = static_cast<uint16_t>(symbol << 4 | length);
      }
    }
    return true;
  }

  // The next symbol, or -1 for bits that form no code.
  int Decode(BitReader& reader) const {
    uint16_t entry = entries[reader.Peek(bits)];
    if ((entry & 15) == 0) return -1;
    reader.Skip(entry & 15);
    return entry >> 4;
  }
};

constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

int DistanceExtraBits(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

// Where the last block of a deflate stream begins and where it ends, in bits.
struct StreamEnd {
  size_t finalHeaderBit = 0;
  size_t endBit = 0;
};

class BlockScanner {
 public:
  bool Scan(const uint8_t* data, size_t size, StreamEnd* end) {
    BitReader reader(data, size);
    for (;;) {
      size_t header = reader.Position();
      uint32_t final = reader.Take(1);
      uint32_t type = reader.Take(2);
      if (type == 0) {
        reader.AlignToByte();
        uint32_t length = reader.Take(16);
        uint32_t inverse = reader.Take(16);
        if ((length ^ 0xFFFF) != inverse) return false;
        reader.Skip(static_cast<int>(length * 8));
      } else if (type == 1) {
        if (!fixedBuilt_ && !BuildFixed()) return false;
        if (!SkipSymbols(reader, fixedLiterals_, fixedDistances_)) return false;
      } else if (type == 2) {
        if (!ReadDynamicTables(reader) || !SkipSymbols(reader, literals_, distances_)) return false;
      } else {
        return false;
      }
      if (reader.Overrun()) return false;
      if (final) {
        end->finalHeaderBit = header;
        end->endBit = reader.Position();
        return true;
      }
    }
  }

 private:
  bool BuildFixed() {
    uint8_t lengths[288 + 32];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; ++i) lengths[288 + i] = 5;
    fixedBuilt_ = fixedLiterals_.Build(lengths, 288) && fixedDistances_.Build(lengths + 288, 32);
    return fixedBuilt_;
  }

  bool ReadDynamicTables(BitReader& reader) {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int literalCount = static_cast<int>(reader.Take(5)) + 257;
    int distanceCount = static_cast<int>(reader.Take(5)) + 1;
    int codeLengthCount = static_cast<int>(reader.Take(4)) + 4;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < codeLengthCount; ++i) codeLengths[kOrder[i]] = static_cast<uint8_t>(reader.Take(3));
    if (!lengthCode_.Build(codeLengths, 19)) return false;
    uint8_t lengths[288 + 32] = {};
    int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
      int symbol = lengthCode_.Decode(reader);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      int repeat;
      uint8_t value = 0;
      if (symbol == 16) {
        if (i == 0) return false;
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(reader.Take(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(reader.Take(3));
      } else {
        repeat = 11 + static_cast<int>(reader.Take(7));
      }
      if (i + repeat > total) return false;
      while (repeat-- > 0) lengths[i++] = value;
      if (reader.Overrun()) return false;
    }
    return literals_.Build(lengths, literalCount) && distances_.Build(lengths + literalCount, distanceCount);
  }

  static bool SkipSymbols(BitReader& reader, const HuffmanTable& literals, const HuffmanTable& distances) {
    for (;;) {
      if (reader.Overrun()) return false;
      int symbol = literals.Decode(reader);
      if (symbol < 0 || symbol > 285) return false;
      if (symbol < 256) continue;
      if (symbol == 256) return true;
      reader.Skip(kLengthExtraBits[symbol - 257]);
      int distance = distances.Decode(reader);
      if (distance < 0 || distance >= 30) return false;
      reader.Skip(DistanceExtraBits(distance));
    }
  }

  bool fixedBuilt_ = false;
  HuffmanTable fixedLiterals_, fixedDistances_;
  HuffmanTable lengthCode_, literals_, distances_;
};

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
    StreamEnd end;
    bool joined = false;
    if (written > 0) {
      std::fill(out_.begin() + static_cast<std::ptrdiff_t>(start + written), out_.end(), 0);
      if (last) {
        out_.resize(start + written);
        joined = true;
      } else if (scanner_.Scan(out_.data() + start, written, &end)) {
        uint8_t* stream = out_.data() + start;
        stream[end.finalHeaderBit >> 3] &= static_cast<uint8_t>(~(1u << (end.finalHeaderBit & 7)));
        if (end.endBit & 7) stream[end.endBit >> 3] &= static_cast<uint8_t>((1u << (end.endBit & 7)) - 1);
        // An empty stored block: three zero header bits at the end, then up to the byte boundary.
        size_t aligned = (end.endBit + 3 + 7) / 8;
        out_.resize(start + aligned);
        for (size_t i = end.endBit / 8 + 1; i < aligned; ++i) stream[i] = 0;
        const uint8_t emptyLength[4] = {0x00, 0x00, 0xFF, 0xFF};
        out_.insert(out_.end(), emptyLength, emptyLength + 4);
        joined = true;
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
  BlockScanner scanner_;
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
