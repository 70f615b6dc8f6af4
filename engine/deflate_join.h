// Joining raw deflate streams without recompressing them. A complete stream ends with a block marked
// final; to let another stream follow, that mark is cleared and the stream is closed with an empty
// stored block, which also brings the next stream to a byte boundary. Finding the last block needs a
// walk over the stream's block structure: its symbols are read, nothing is written (much cheaper than
// inflating, and far cheaper than compressing again).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace velloc {

// Where the last block of a deflate stream begins and where it ends, in bits from the stream's start.
struct DeflateStreamEnd {
  size_t finalHeaderBit = 0;
  size_t endBit = 0;
};

class DeflateBlockScanner {
 public:
  DeflateBlockScanner();
  ~DeflateBlockScanner();
  DeflateBlockScanner(const DeflateBlockScanner&) = delete;
  DeflateBlockScanner& operator=(const DeflateBlockScanner&) = delete;

  // Walks a raw deflate stream that begins at bit startBit (0 to 7) of data to its final block. The
  // buffer must carry 8 readable bytes past `size`. False when the data is not a complete stream.
  bool Scan(const uint8_t* data, size_t size, size_t startBit, DeflateStreamEnd* end);

  // Makes the complete stream from bit startBit of out to its end one that another stream may follow
  // (see the top of this file): out ends with the closed stream, on a byte boundary. False (out
  // unchanged) when the scan fails.
  bool OpenEnd(std::vector<uint8_t>& out, size_t startBit);

 private:
  class Tables;
  std::unique_ptr<Tables> tables_;
};

// Appends the blocks of a raw deflate stream from bit fromBit of data (a block boundary) to its end,
// behind a byte-aligned stream in out, without moving them within their bytes: a stored block among
// them must stay on the byte boundary it was written for. Empty blocks fill the gap, which works for
// an even fromBit % 8 only. Returns the bit of out where the appended blocks begin, or SIZE_MAX.
size_t DeflateAppendTail(std::vector<uint8_t>& out, const uint8_t* data, size_t size, size_t fromBit);

}  // namespace velloc
