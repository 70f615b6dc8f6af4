// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, little-endian words.
#include "md5.h"

#include <cstring>
#include <new>

#include "tarn-core.h"

namespace {

// Every live hash state carries this tag, which each call checks.
const char kMd5Tag[] = "Md5Struct (md5)";

// Per-step left rotations and the constants floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n always comes from kShift, which ranges from 4 to 23, so 32 - n never reaches a shift of 32.
uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// block holds the unfinished 64-byte block, of which only the first byteCount % 64 bytes are
// valid. byteCount also counts the padding that Final absorbs, and finished makes Update refuse
// further input.
struct Md5Struct {
  const char* tag;  // kMd5Tag
  uint32_t state[4];
  uint64_t byteCount;
  uint8_t block[64];
  uint8_t digest[MD5_DIGEST_SIZE];
  int finished;
};

namespace {

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // Bytes 01 02 03 04 load as the word 0x04030201.
    words[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int word;
    if (i < 16) {
      f = (b & c) | (~b & d);
      word = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round reads the words in its own order: step 16 uses word (80 + 1) % 16 = 1, step 32
      // uses word (96 + 5) % 16 = 5, and step 48 uses word 336 % 16 = 0.
      word = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      word = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      word = (7 * i) % 16;
    }
    // The four registers rotate: only b receives the new value, and the others shift one place.
    uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + words[word], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Absorb(Md5Struct* md5, const uint8_t* bytes, uint64_t length) {
  // The fill level is taken before byteCount grows. For example, with 10 bytes buffered and 100
  // new bytes, 54 complete the block and 46 remain buffered, leaving byteCount at 110.
  size_t used = static_cast<size_t>(md5->byteCount % 64);
  md5->byteCount += length;
  while (length > 0) {
    size_t take = 64 - used < length ? 64 - used : static_cast<size_t>(length);
    std::memcpy(md5->block + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    if (used == 64) {
      Transform(md5->state, md5->block);
      used = 0;
    }
  }
}

template <typename Char>
int WriteHex(Md5Struct* md5, Char* buffer, int size) {
  // The buffer is emptied first, so a failed call still leaves a terminated empty text when size
  // is at least 1.
  if (size >= 1) buffer[0] = 0;
  if (!md5->finished || size < MD5_HEX_SIZE) return 0;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
    buffer[i * 2] = static_cast<Char>(kDigits[md5->digest[i] >> 4]);
    buffer[i * 2 + 1] = static_cast<Char>(kDigits[md5->digest[i] & 0xF]);
  }
  buffer[MD5_HEX_SIZE - 1] = 0;
  return 1;
}

}  // namespace

extern "C" {

int Md5_Create(Md5Struct** md5) {
  TARN_CHECK_POINTER(md5);
  *md5 = new (std::nothrow) Md5Struct{};
  if (!*md5) return 0;
  (*md5)->tag = kMd5Tag;
  return Md5_Init(*md5);
}

int Md5_Destroy(Md5Struct** md5) {
  TARN_CHECK_POINTER(md5);
  TARN_CHECK_HANDLE(*md5, kMd5Tag);
  (*md5)->tag = nullptr;
  delete *md5;
  *md5 = nullptr;
  return 1;
}

// block is not cleared, since only its first byteCount % 64 bytes are ever read.
int Md5_Init(Md5Struct* md5) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  md5->state[0] = 0x67452301;
  md5->state[1] = 0xefcdab89;
  md5->state[2] = 0x98badcfe;
  md5->state[3] = 0x10325476;
  md5->byteCount = 0;
  std::memset(md5->digest, 0, sizeof md5->digest);
  md5->finished = 0;
  return 1;
}

int Md5_Update(Md5Struct* md5, const void* bytes, int64_t length) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  if (length < 0 || md5->finished) return 0;
  // A zero length returns before the pointer check, so a null pointer with no bytes is accepted.
  if (length == 0) return 1;
  TARN_CHECK_POINTER(bytes);
  Absorb(md5, static_cast<const uint8_t*>(bytes), static_cast<uint64_t>(length));
  return 1;
}

int Md5_Final(Md5Struct* md5) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  // A second Final returns 1 and leaves the digest unchanged.
  if (md5->finished) return 1;
  // The bit count is taken before the padding is absorbed, because absorbing it raises byteCount.
  const uint64_t bitCount = md5->byteCount * 8;
  // Padding: one 0x80 byte, zeros up to 56 bytes into a block, then the bit count little-endian.
  uint8_t padding[72] = {0x80};
  size_t used = static_cast<size_t>(md5->byteCount % 64);
  // A fill of 0 pads 56 bytes, 55 pads only the 0x80 byte, 56 pads 64 bytes and 63 pads 57 bytes.
  // Every case leaves the fill at 56, so the 8 count bytes complete a block, and 64 bytes never
  // exceed the 72-byte padding array.
  size_t padLength = used < 56 ? 56 - used : 120 - used;
  Absorb(md5, padding, padLength);
  uint8_t count[8];
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(bitCount >> (8 * i));
  Absorb(md5, count, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      md5->digest[i * 4 + j] = static_cast<uint8_t>(md5->state[i] >> (8 * j));
    }
  }
  md5->finished = 1;
  return 1;
}

int Md5_GetDigest(Md5Struct* md5, uint8_t digest[MD5_DIGEST_SIZE]) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  TARN_CHECK_POINTER(digest);
  // Before Final there is no digest, so the call reports 0.
  if (!md5->finished) return 0;
  std::memcpy(digest, md5->digest, MD5_DIGEST_SIZE);
  return 1;
}

int Md5_Hex(Md5Struct* md5, char* buffer, int size) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  TARN_CHECK_POINTER(buffer);
  // The char and char16_t outputs share one writer, so both print the same lowercase hex digits.
  return WriteHex(md5, buffer, size);
}

int Md5_HexW(Md5Struct* md5, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(md5, kMd5Tag);
  TARN_CHECK_POINTER(buffer);
  return WriteHex(md5, buffer, size);
}

}  // extern "C"
