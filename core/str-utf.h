// UTF-8 <-> UTF-16 steps shared by the formatter and the text helpers (private to the text layer).
//
// Encoding works per UTF-16 code unit: below 0x80 one byte, below 0x800 two, otherwise three. A
// well-formed surrogate pair is written as the single four-byte sequence of its code point, so the
// output is valid UTF-8; a lone surrogate half still gets its own three bytes.
// Decoding takes the sequence length from the lead byte and stops at the first byte that should be a
// continuation byte but is not (or at the end of the input inside a sequence). Four-byte sequences
// become surrogate pairs; a stray continuation byte or an invalid lead byte gives U+FFFD.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarn_str {

// Encodes the character at s[i] (i < n) into out, advances i and returns the byte count (1 to 4).
inline int Utf8EncodeNext(const char16_t* s, size_t n, size_t& i, char out[4]) {
  uint32_t unit = s[i++];
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    return 1;
  }
  if (unit < 0x800) {
    out[0] = static_cast<char>(0xC0 | (unit >> 6));
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
    return 2;
  }
  if (unit >= 0xD800 && unit < 0xDC00 && i < n && s[i] >= 0xDC00 && s[i] < 0xE000) {
    uint32_t code = 0x10000 + ((unit - 0xD800) << 10) + (s[i++] - 0xDC00);
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
  }
  out[0] = static_cast<char>(0xE0 | (unit >> 12));
  out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (unit & 0x3F));
  return 3;
}

// Decodes the sequence at s[i] (i < n) into out, advances i and returns the number of UTF-16 units
// (1 or 2); returns 0, leaving i alone, where decoding has to stop.
inline int Utf8DecodeNext(const char* s, size_t n, size_t& i, char16_t out[2]) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  int length;
  uint32_t code;
  if (lead < 0x80) {
    out[0] = lead;
    ++i;
    return 1;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    code = lead & 0x07;
  } else {
    out[0] = 0xFFFD;
    ++i;
    return 1;
  }
  if (n - i < static_cast<size_t>(length)) return 0;
  for (int k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  i += length;
  if (length == 4) {
    if (code < 0x10000 || code > 0x10FFFF) {
      out[0] = 0xFFFD;
      return 1;
    }
    code -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (code >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    return 2;
  }
  out[0] = static_cast<char16_t>(code & 0xFFFF);
  return 1;
}

// Length of a text bounded by a limit (negative limit: no limit).
template <class C>
inline size_t BoundedLength(const C* s, long limit) {
  size_t n = 0;
  if (limit < 0) {
    while (s[n]) ++n;
  } else {
    while (n < static_cast<size_t>(limit) && s[n]) ++n;
  }
  return n;
}

}  // namespace tarn_str
