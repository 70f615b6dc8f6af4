// UTF-8 <-> UTF-16 for C++ strings: the one conversion pair every layer above uses.
//
// UTF-8 to UTF-16 ends at the first zero byte, as a C string does, and gives one U+FFFD for each
// broken sequence (its lead byte and the continuation bytes that follow it) before it goes on.
// UTF-16 to UTF-8 writes a surrogate half without its partner as U+FFFD, so its output is valid
// UTF-8 for whatever reads it (JSON, GTK). File names and a child's arguments take the WTF-8 form
// instead, where such a half keeps its own three bytes: they come back to the same UTF-16.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

namespace velloc {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(const char16_t* text, size_t length);
inline std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text.data(), text.size()); }
std::string Utf16ToWtf8(std::u16string_view text);

}  // namespace velloc
