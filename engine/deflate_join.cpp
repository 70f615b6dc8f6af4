// Walking and joining raw deflate streams (see deflate_join.h).
#include "deflate_join.h"

#include <string.h>

#include <algorithm>

namespace velloc {

namespace {


// Reads bits least significant first; the buffer carries 8 zero bytes past its end.
class BitReader {
 public:
  // startBit lets a scan begin in the middle of a byte, and bitLimit_ marks where Overrun starts
  // reporting.
  BitReader(const uint8_t* data, size_t size, size_t startBit)
      : data_(data), bitLimit_(size * 8), position_(startBit) {}
  uint32_t Peek(int count) const {
    uint64_t word;
    memcpy(&word, data_ + (position_ >> 3), sizeof(word));
    // One unaligned 64-bit read covers any count up to 16 after a shift of at most 7 bits; this
    // relies on the 8 padding bytes.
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
  // Reads past the limit are not stopped, so callers test Overrun after each step.
  bool Overrun() const { return position_ > bitLimit_; }

 private:
  const uint8_t* data_;
  size_t bitLimit_;
  size_t position_;
};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits.
struct HuffmanTable {
  std::vector<uint16_t> entries;  // symbol << 4 | code length; length 0 = no code
  int bits = 0;

  // Builds a table with 2^bits entries, where bits is the longest code length, and fills every
  // entry whose low bits match a code.
  bool Build(const uint8_t* lengths, int count) {
    int lengthCount[16] = {};
    bits = 0;
    for (int i = 0; i < count; ++i) {
      lengthCount[lengths[i]]++;
      bits = std::max(bits, static_cast<int>(lengths[i]));
    }
    // With every length at 0, a 2-entry table of empty entries makes every Decode return -1.
    if (bits == 0) bits = 1;
    entries.assign(size_t{1} << bits, 0);
    int nextCode[16] = {};
    int code = 0;
    // Unused symbols must not shift the codes. For lengths {2,1,3,3}, nextCode is 0, 2, 6, so
    // symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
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
      // Deflate sends code bits most significant first, but the reader takes the least significant
      // bit first, so the code is stored reversed.
      for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
      // The entry is repeated every 2^length slots, since the bits above the code belong to
      // whatever follows it.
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

}  // namespace

class DeflateBlockScanner::Tables {
 public:
  // Walks blocks without producing output. It records the final block's header bit and the bit
  // just after its end code.
  bool Scan(const uint8_t* data, size_t size, size_t startBit, DeflateStreamEnd* end) {
    BitReader reader(data, size, startBit);
    for (;;) {
      size_t header = reader.Position();
      uint32_t final = reader.Take(1);
      uint32_t type = reader.Take(2);
      if (type == 0) {
        reader.AlignToByte();
        uint32_t length = reader.Take(16);
        uint32_t inverse = reader.Take(16);
        // A stored block's NLEN must be the complement of LEN.
        if ((length ^ 0xFFFF) != inverse) return false;
        reader.Skip(static_cast<int>(length * 8));
      } else if (type == 1) {
        // The fixed tables are built once per scanner and reused across scans.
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
    // These are the fixed code lengths of deflate: 8 bits for 0-143, 9 for 144-255, 7 for 256-279
    // and 8 for 280-287, with 5 bits for every distance.
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; ++i) lengths[288 + i] = 5;
    fixedBuilt_ = fixedLiterals_.Build(lengths, 288) && fixedDistances_.Build(lengths + 288, 32);
    return fixedBuilt_;
  }

  bool ReadDynamicTables(BitReader& reader) {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Literal and distance lengths share one array, so literalCount is at most 288 and
    // distanceCount at most 32, which together fit 320 entries. A repeat may run from the literal
    // lengths into the distance lengths.
    int literalCount = static_cast<int>(reader.Take(5)) + 257;
    int distanceCount = static_cast<int>(reader.Take(5)) + 1;
    int codeLengthCount = static_cast<int>(reader.Take(4)) + 4;
    uint8_t codeLengths[19] = {};
    // Lengths for the code-length code arrive in the permuted order of kOrder, and those not sent
    // stay 0.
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
      // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to
      // 138 zeros.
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
      // Symbols 286 and 287 have codes but no meaning.
      if (symbol < 0 || symbol > 285) return false;
      if (symbol < 256) continue;
      if (symbol == 256) return true;
      reader.Skip(kLengthExtraBits[symbol - 257]);
      int distance = distances.Decode(reader);
      if (distance < 0 || distance >= 30) return false;
      // Distance symbols from 4 up carry symbol / 2 - 1 extra bits; for example, symbol 29 carries
      // 13.
      reader.Skip(DistanceExtraBits(distance));
    }
  }

  bool fixedBuilt_ = false;
  HuffmanTable fixedLiterals_, fixedDistances_;
  HuffmanTable lengthCode_, literals_, distances_;
};

DeflateBlockScanner::DeflateBlockScanner() : tables_(std::make_unique<Tables>()) {}
// The destructor is defined here, where Tables is complete, so that the unique_ptr can delete it.
DeflateBlockScanner::~DeflateBlockScanner() = default;

bool DeflateBlockScanner::Scan(const uint8_t* data, size_t size, size_t startBit, DeflateStreamEnd* end) {
  return tables_->Scan(data, size, startBit, end);
}

bool DeflateBlockScanner::OpenEnd(std::vector<uint8_t>& out, size_t startBit) {
  // The result is a stream with no final block that ends on a byte boundary, so further blocks can
  // follow it.
  const size_t start = startBit / 8, size = out.size() - start;
  if (start >= out.size()) return false;
  DeflateStreamEnd end;
  out.resize(out.size() + 8, 0);  // the scanner reads a word at a time
  if (!Scan(out.data() + start, size, startBit & 7, &end)) {
    // On failure the padding is removed again and out is left as it was.
    out.resize(start + size);
    return false;
  }
  uint8_t* stream = out.data() + start;
  // Clears the final block's BFINAL bit, then zeroes the bits past the end code in its last byte.
  stream[end.finalHeaderBit >> 3] &= static_cast<uint8_t>(~(1u << (end.finalHeaderBit & 7)));
  if (end.endBit & 7) stream[end.endBit >> 3] &= static_cast<uint8_t>((1u << (end.endBit & 7)) - 1);
  // An empty stored block: three zero header bits at the end, then up to the byte boundary.
  const size_t aligned = (end.endBit + 3 + 7) / 8;
  out.resize(start + aligned);
  for (size_t i = end.endBit / 8 + 1; i < aligned; ++i) out[start + i] = 0;
  const uint8_t emptyLength[4] = {0x00, 0x00, 0xFF, 0xFF};
  // LEN 0 and NLEN 0xFFFF complete the empty stored block.
  out.insert(out.end(), emptyLength, emptyLength + 4);
  return true;
}

size_t DeflateAppendTail(std::vector<uint8_t>& out, const uint8_t* data, size_t size, size_t fromBit) {
  const size_t first = fromBit / 8, offset = fromBit & 7;
  // Empty blocks can only add an even number of bits, so an odd offset cannot be reached and gives
  // SIZE_MAX.
  if (first >= size || (offset & 1) != 0) return SIZE_MAX;
  // Empty blocks of the fixed code, ten bits each (a final flag of 0, the type 01 and the seven zero
  // bits of the end code), bring the next block to the tail's offset within its byte: 2, 4 or 6 bits.
  const size_t blocks = offset / 2, at = out.size();
  // One, two or three blocks take 10, 20 or 30 bits, which end 2, 4 or 6 bits into their last
  // byte.
  out.resize(at + (blocks * 10 + 7) / 8, 0);
  // Type 01 is read least significant bit first, so its 1 sits one bit after each block's 0 BFINAL
  // bit.
  for (size_t i = 0; i < blocks; ++i) out[at + (i * 10 + 1) / 8] |= static_cast<uint8_t>(1u << ((i * 10 + 1) & 7));
  // The return value is the bit in out where the tail's first block header now starts.
  const size_t startBit = offset == 0 ? out.size() * 8 : (out.size() - 1) * 8 + offset;
  if (offset == 0) {
    out.insert(out.end(), data + first, data + size);
  } else {
    // The tail's first byte shares its low bits with the block before it: ours replace them.
    const uint8_t low = static_cast<uint8_t>((1u << offset) - 1);
    // The bits of data's first byte below fromBit are dropped.
    out.back() = static_cast<uint8_t>((out.back() & low) | (data[first] & ~low));
    out.insert(out.end(), data + first + 1, data + size);
  }
  return startBit;
}

}  // namespace velloc
