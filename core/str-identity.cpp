// Identifiers made from text or chance: the CRC-32 of a wide text and new random GUIDs.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <array>

#include "str-utf.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// Reflected polynomial 0xEDB88320, as zip and PNG use it.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

bool RandomBytes(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

extern "C" {

// Over the text's UTF-16LE bytes, without the terminator.
int Str_Crc32(const char16_t* text, uint32_t* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  uint32_t crc = 0xFFFFFFFFu;
  for (const char16_t* p = text; *p; ++p) {
    crc = kCrcTable[(crc ^ (*p & 0xFF)) & 0xFF] ^ (crc >> 8);
    crc = kCrcTable[(crc ^ (*p >> 8)) & 0xFF] ^ (crc >> 8);
  }
  *value = ~crc;
  return 1;
}

// 16 random bytes marked as a version-4 GUID, written in upper-case registry style without braces.
int Str_NewGuid(char16_t* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  if (size < 37) {
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  unsigned char b[16];
  if (!RandomBytes(b, sizeof b)) {
    buffer[0] = 0;
    return 0;
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const uint32_t data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  const unsigned data2 = (unsigned(b[4]) << 8) | b[5];
  const unsigned data3 = (unsigned(b[6]) << 8) | b[7];
  return Str_FormatW(buffer, size, u"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2,
                     data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]) == 36;
}

}  // extern "C"
