// Number parsing: the leading decimal number of a text, plus the words TRUE and FALSE for integers.
// A parse that yields 0 from a text not beginning with '0' is reported as a failure.
#include <ctype.h>
#include <limits.h>
#include <string.h>

#include <charconv>

#include "str-utf.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace tarn_str {
namespace {

// The match covers the whole text, not a prefix: both strings must end together, so "true" and
// "True" match but "TRUE " and "TRUEX" do not.
bool EqualsNoCase(const char* text, const char* word) {
  for (; *text && *word; ++text, ++word)
    if (tolower(static_cast<unsigned char>(*text)) != tolower(static_cast<unsigned char>(*word)))
      return false;
  return *text == 0 && *word == 0;
}

// Leading decimal integer, as the C runtime reads it: blanks, a sign, digits; saturates on
// overflow.
int64_t LeadingInteger(const char* text, int64_t lowest, int64_t highest) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t magnitude = 0;
  // For a negative number the bound is -lowest, computed as -(lowest + 1) + 1 so that the negation
  // never overflows; with INT_MIN it gives 2147483648.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(lowest + 1)) + 1 : highest;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = *p - '0';
    // Tests before multiplying whether magnitude * 10 + digit would pass the limit. With limit
    // 2147483647 and magnitude 214748364, digit 7 passes ((2147483647 - 7) / 10 = 214748364) but
    // digit 8 saturates, and any digits after it are ignored.
    if (magnitude > (limit - digit) / 10) {
      saturated = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated) return negative ? lowest : highest;
  // Negating in unsigned arithmetic lets a magnitude equal to -lowest come back as lowest itself
  // without signed overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

template <class F>
F LeadingFloat(const char* text) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+') ++p;
  else if (*p == '-' && p[1] != '-' && p[1] != '+') negative = *p++ == '-';
  F value = 0;
  // The result of from_chars is not checked: a text with no number leaves value at 0, and reading
  // stops at the first character that cannot continue the number.
  std::from_chars(p, p + strlen(p), value, std::chars_format::general);
  return negative ? -value : value;
}

// The leading ASCII part of a wide text, enough for any number we accept.
struct NarrowCopy {
  char text[512];
  explicit NarrowCopy(const char16_t* wide) {
    size_t n = 0;
    // Copying stops at the first non-ASCII unit or after 511 units, so a number is read only from
    // that prefix, and text[n] always stays inside the array.
    while (n < sizeof(text) - 1 && wide[n] != 0 && wide[n] < 0x80) {
      text[n] = static_cast<char>(wide[n]);
      ++n;
    }
    text[n] = 0;
  }
};

int ToInt(const char* text, int* value) {
  if (EqualsNoCase(text, "TRUE")) {
    *value = 1;
    return 1;
  }
  if (EqualsNoCase(text, "FALSE")) {
    *value = 0;
    return 1;
  }
  *value = static_cast<int>(LeadingInteger(text, INT_MIN, INT_MAX));
  return *value != 0 || text[0] == '0' ? 1 : 0;
}

int ToInt64(const char* text, int64_t* value) {
  *value = LeadingInteger(text, INT64_MIN, INT64_MAX);
  return *value != 0 || text[0] == '0' ? 1 : 0;
}

template <class F>
int ToFloating(const char* text, F* value) {
  *value = LeadingFloat<F>(text);
  return *value != 0 || text[0] == '0' ? 1 : 0;
}

}  // namespace
}  // namespace tarn_str

using namespace tarn_str;

extern "C" {

int Str_ToInt(const char* text, int* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToInt(text, value);
}

int Str_ToIntW(const char16_t* text, int* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  // The NarrowCopy temporary lives until the end of the full expression, so its buffer stays valid
  // while ToInt reads it.
  return ToInt(NarrowCopy(text).text, value);
}

int Str_ToInt64(const char* text, int64_t* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToInt64(text, value);
}

int Str_ToInt64W(const char16_t* text, int64_t* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToInt64(NarrowCopy(text).text, value);
}

int Str_ToFloat(const char* text, float* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToFloating(text, value);
}

int Str_ToFloatW(const char16_t* text, float* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToFloating(NarrowCopy(text).text, value);
}

int Str_ToDouble(const char* text, double* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToFloating(text, value);
}

int Str_ToDoubleW(const char16_t* text, double* value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(value);
  return ToFloating(NarrowCopy(text).text, value);
}

}  // extern "C"
