/*
 * Converts between UTF-8 and UTF-16 with one loop per direction. Each loop calls the shared
 * per-character helpers and handles what they reject itself: a broken UTF-8 sequence becomes one
 * U+FFFD, and a lone surrogate half is either replaced or handed to the encoder unchanged,
 * depending on which public function was called.
 */
#include "str-convert.h"

#include <algorithm>

#include "str-utf.h"

namespace velloc {

std::u16string Utf8ToUtf16(std::string_view text) {
  const size_t end = std::min(text.find('\0'), text.size());
  std::u16string out;
  out.reserve(end);
  for (size_t i = 0; i < end;) {
    char16_t units[2];
    const int count = tarn_str::Utf8DecodeNext(text.data(), end, i, units);
    if (count > 0) {
      out.append(units, static_cast<size_t>(count));
      continue;
    }
    // A broken sequence: its lead and the continuation bytes it did get stand for one character.
    out.push_back(u'\uFFFD');
    ++i;
    // Skips at most three continuation bytes (10xxxxxx), so E2 82 followed by 'A' gives one U+FFFD
    // and then 'A'.
    for (int k = 0; k < 3 && i < end && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++k) ++i;
  }
  return out;
}

namespace {

std::string Encode(const char16_t* text, size_t length, bool keepLoneHalves) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    // A high half counts as paired only when a low half follows within length; a low half alone,
    // or a high half at the end, is lone.
    const bool paired = high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    if (!keepLoneHalves && unit >= 0xD800 && unit < 0xE000 && !paired) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    char bytes[4];
    out.append(bytes, static_cast<size_t>(tarn_str::Utf8EncodeNext(text, length, i, bytes)));
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t length) { return Encode(text, length, false); }

std::string Utf16ToWtf8(std::u16string_view text) { return Encode(text.data(), text.size(), true); }

}  // namespace velloc
