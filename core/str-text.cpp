// Text helpers: bounded copy and append, trimming and replacing, UTF-8/UTF-16 conversion.
#include <string.h>

#include <string>

#include "str-utf.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace tarn_str {
namespace {

template <class C>
int Copy(C* target, const C* source, int size) {
  // A size below 1 leaves no room even for the terminator, so target is not touched.
  if (size < 1) return 0;
  const size_t length = BoundedLength(source, size);
  // length stops counting at size, so length == size means the source does not fit and kept
  // becomes size - 1. With size 4, "abcdef" keeps "abc" and returns 0, while "abc" is copied whole
  // and returns 1.
  size_t kept = length < static_cast<size_t>(size) ? length : static_cast<size_t>(size) - 1;
  // A cut of UTF-16 text never splits a surrogate pair: its lone first half would be no character.
  if constexpr (sizeof(C) == 2) {
    if (kept < length && kept > 0 && source[kept - 1] >= 0xD800 && source[kept - 1] <= 0xDBFF) --kept;
  }
  // memmove copes with target and source overlapping.
  memmove(target, source, kept * sizeof(C));
  target[kept] = 0;
  return kept == length ? 1 : 0;
}

template <class C>
int Append(C* target, const C* text, int size) {
  if (size < 1) return 0;
  // A target with no terminator within size gives used == size, and the call fails.
  const size_t used = BoundedLength(target, size);
  const size_t added = BoundedLength(text, -1);
  // The whole text must fit with its terminator or nothing is appended: with size 8 and target
  // "abc", "defg" fits (3 + 4 <= 7) but "defgh" does not, and target stays unchanged.
  if (used >= static_cast<size_t>(size) || used + added > static_cast<size_t>(size) - 1) return 0;
  memmove(target + used, text, added * sizeof(C));
  target[used + added] = 0;
  return 1;
}

template <class C>
bool Contains(const C* set, C c) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

template <class C>
int Trim(C* text, const C* characters) {
  size_t length = BoundedLength(text, -1);
  size_t start = 0;
  while (start < length && Contains(characters, text[start])) ++start;
  while (length > start && Contains(characters, text[length - 1])) --length;
  // The trailing scan stops at start, so a text made only of trim characters becomes empty. For "
  // ab " with " ", start is 2 and length 4, giving "ab". An empty characters set trims nothing.
  memmove(text, text + start, (length - start) * sizeof(C));
  text[length - start] = 0;
  return 1;
}

template <class C>
int ReplaceChar(C character, C replacement, C* text) {
  int found = 0;
  for (C* p = text; *p; ++p) {
    if (*p != character) continue;
    found = 1;
    *p = replacement;
    // Writing 0 ends the text at p; without the break, ++p would step past that new terminator and
    // keep changing the old tail.
    if (replacement == 0) break;
  }
  return found;
}

template <class C>
int FindChar(const C* text, C character, int* position) {
  // Searching for 0 never matches, since the loop stops at the terminator; position is then -1.
  for (int k = 0; text[k]; ++k) {
    if (text[k] == character) {
      *position = k;
      return 1;
    }
  }
  *position = -1;
  return 0;
}

// Replaces into a scratch copy and keeps the result only when it fits, so a text that would not
// fit is left as it was.
template <class C>
int Replace(const C* find, const C* replace, C* text, int size) {
  const size_t findLength = BoundedLength(find, -1);
  // An empty find would match at the same position forever, so it is refused.
  if (findLength == 0 || size < 1) return 0;
  const std::basic_string<C> original(text, BoundedLength(text, size));
  std::basic_string<C> result;
  result.reserve(original.size());
  size_t from = 0;
  // The scan goes left to right and resumes after each match, so matches never overlap: in "aaa",
  // "aa" is replaced once and the last "a" is kept.
  for (size_t at; (at = original.find(find, from, findLength)) != std::basic_string<C>::npos;) {
    result.append(original, from, at - from);
    result.append(replace);
    from = at + findLength;
  }
  result.append(original, from, std::basic_string<C>::npos);
  // With size 6, replacing "b" by "xy" in "abab" gives "axyaxy", 6 units, more than 5, so the call
  // returns 0 and text keeps its old contents.
  if (result.size() > static_cast<size_t>(size) - 1) return 0;
  memcpy(text, result.c_str(), (result.size() + 1) * sizeof(C));
  return 1;
}

}  // namespace
}  // namespace tarn_str

using namespace tarn_str;

extern "C" {

int Str_Copy(char* target, const char* source, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(source);
  return Copy(target, source, size);
}

int Str_CopyW(char16_t* target, const char16_t* source, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(source);
  return Copy(target, source, size);
}

int Str_Append(char* target, const char* text, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(text);
  return Append(target, text, size);
}

int Str_AppendW(char16_t* target, const char16_t* text, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(text);
  return Append(target, text, size);
}

int Str_Length(const char* text) {
  TARN_CHECK_POINTER(text);
  return static_cast<int>(strlen(text));
}

int Str_LengthW(const char16_t* text) {
  TARN_CHECK_POINTER(text);
  return static_cast<int>(BoundedLength(text, -1));
}

int Str_Utf8ToWide(char16_t* target, const char* source, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(source);
  if (size < 1) return 0;
  const size_t length = strlen(source);
  size_t used = 0, i = 0;
  while (i < length) {
    char16_t units[2];
    size_t next = i;
    const int count = Utf8DecodeNext(source, length, next, units);
    // Decoding stops at a malformed or truncated sequence (the decoder returns 0) or when all
    // units of a character do not fit, so a surrogate pair is never split; the call returns 1 only
    // if the whole source was consumed.
    if (count == 0 || used + count > static_cast<size_t>(size) - 1) break;
    for (int k = 0; k < count; ++k) target[used++] = units[k];
    i = next;
  }
  target[used] = 0;
  return i == length ? 1 : 0;
}

int Str_WideToUtf8(char* target, const char16_t* source, int size) {
  TARN_CHECK_POINTER(target);
  TARN_CHECK_POINTER(source);
  if (size < 1) return 0;
  const size_t length = BoundedLength(source, -1);
  size_t used = 0, i = 0;
  while (i < length) {
    char bytes[4];
    size_t next = i;
    const int count = Utf8EncodeNext(source, length, next, bytes);
    // Only whole sequences are written: a character whose bytes do not fit ends the output there,
    // and the call returns 0.
    if (used + count > static_cast<size_t>(size) - 1) break;
    memcpy(target + used, bytes, count);
    used += count;
    i = next;
  }
  target[used] = 0;
  return i == length ? 1 : 0;
}

int Str_Trim(char* text, const char* characters) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(characters);
  return Trim(text, characters);
}

int Str_TrimW(char16_t* text, const char16_t* characters) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(characters);
  return Trim(text, characters);
}

int Str_TrimWhitespace(char* text) {
  TARN_CHECK_POINTER(text);
  // Only tab, carriage return, line feed and space count as whitespace here.
  return Trim(text, "\t\r\n ");
}

int Str_TrimWhitespaceW(char16_t* text) {
  TARN_CHECK_POINTER(text);
  return Trim(text, u"\t\r\n ");
}

int Str_ReplaceChar(char character, char replacement, char* text) {
  TARN_CHECK_POINTER(text);
  return ReplaceChar(character, replacement, text);
}

int Str_ReplaceCharW(char16_t character, char16_t replacement, char16_t* text) {
  TARN_CHECK_POINTER(text);
  return ReplaceChar(character, replacement, text);
}

int Str_FindChar(const char* text, char character, int* position) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(position);
  return FindChar(text, character, position);
}

int Str_FindCharW(const char16_t* text, char16_t character, int* position) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(position);
  return FindChar(text, character, position);
}

int Str_Replace(const char* find, const char* replace, char* text, int size) {
  TARN_CHECK_POINTER(find);
  TARN_CHECK_POINTER(replace);
  TARN_CHECK_POINTER(text);
  return Replace(find, replace, text, size);
}

int Str_ReplaceW(const char16_t* find, const char16_t* replace, char16_t* text, int size) {
  TARN_CHECK_POINTER(find);
  TARN_CHECK_POINTER(replace);
  TARN_CHECK_POINTER(text);
  return Replace(find, replace, text, size);
}

}  // extern "C"
