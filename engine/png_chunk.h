// What both PNG writers (the encoder and the joiner of the browser's bands) put around their data:
// the file signature, big-endian numbers, and a chunk's length, type and CRC.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <libdeflate.h>

namespace velloc {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline void PngPut32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

inline uint32_t PngGet32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The bytes before a chunk's data (length and type) and after it (the CRC of type and data).
struct PngChunkFrame {
  uint8_t head[8];
  uint8_t tail[4];
};

inline PngChunkFrame PngFrame(const char type[4], const uint8_t* data, size_t size) {
  PngChunkFrame frame;
  PngPut32(frame.head, static_cast<uint32_t>(size));
  memcpy(frame.head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, type, 4);
  if (size > 0) crc = libdeflate_crc32(crc, data, size);
  PngPut32(frame.tail, crc);
  return frame;
}

}  // namespace velloc
