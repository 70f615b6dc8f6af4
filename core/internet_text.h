// Small helpers for the fixed-capacity UTF-16 fields of the URL model and the header tokenizer.
#pragma once

#include <cstddef>
#include <string_view>

namespace internet {

// Stores text in a field of `capacity` characters, cut at capacity - 1 and terminated.
inline void StoreField(char16_t* field, size_t capacity, std::u16string_view text) {
  size_t kept = text.size() < capacity ? text.size() : capacity - 1;
  text.copy(field, kept);
  field[kept] = u'\0';
}

// Copies text into a caller's buffer; a cut copy is still terminated but reported as 0.
inline int CopyOut(std::u16string_view text, char16_t* buffer, int size) {
  if (size < 1) return 0;
  StoreField(buffer, static_cast<size_t>(size), text);
  return text.size() < static_cast<size_t>(size) ? 1 : 0;
}

inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace internet
