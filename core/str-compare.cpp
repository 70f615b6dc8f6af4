// Text comparisons: exact (with an optional order), ASCII case-insensitive, bounded, and prefix.
#include <type_traits>

#include "tarn-core.h"
#include "tarn-str.h"

namespace tarn_str {
namespace {

template <class C>
unsigned Fold(C c) {
  // Converting through the unsigned type first keeps a byte above 0x7F positive: a signed char
  // 0xC3 becomes 195, so such bytes sort after ASCII. Only 'A' to 'Z' fold; non-ASCII letters
  // compare exactly.
  const unsigned u = static_cast<std::make_unsigned_t<C>>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

template <class C>
unsigned Exact(C c) {
  return static_cast<std::make_unsigned_t<C>>(c);
}

// Compares up to count characters (negative: no limit); returns -1, 0 or 1.
template <class C, unsigned (*Key)(C)>
int Order(const C* a, const C* b, long count) {
  // A negative count means no limit. The loop ends at the first differing key or at a shared
  // terminator. When one text ends first, its 0 differs from the other's character, so the shorter
  // text sorts first ("ab" against "abc" gives -1 at k = 2) and neither text is read past its end.
  for (long k = 0; count < 0 || k < count; ++k) {
    const unsigned x = Key(a[k]), y = Key(b[k]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

template <class C>
int StartsWithNoCase(const C* text, const C* prefix) {
  // Stops at the prefix's terminator. If text ends first, its 0 differs from the prefix character
  // and the result is 0. An empty prefix always matches.
  for (; *prefix; ++text, ++prefix)
    if (Fold(*text) != Fold(*prefix)) return 0;
  return 1;
}

}  // namespace
}  // namespace tarn_str

using namespace tarn_str;

extern "C" {

int Str_Compare(const char* a, const char* b) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  // Returns 1 for equal texts and 0 otherwise; the order is dropped.
  return Order<char, Exact<char>>(a, b, -1) == 0;
}

int Str_CompareW(const char16_t* a, const char16_t* b) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return Order<char16_t, Exact<char16_t>>(a, b, -1) == 0;
}

int Str_CompareOrder(const char* a, const char* b, int* order) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  TARN_CHECK_POINTER(order);
  *order = Order<char, Exact<char>>(a, b, -1);
  // The result is 1 exactly when *order is 0.
  return *order == 0;
}

int Str_CompareOrderW(const char16_t* a, const char16_t* b, int* order) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  TARN_CHECK_POINTER(order);
  *order = Order<char16_t, Exact<char16_t>>(a, b, -1);
  return *order == 0;
}

int Str_CompareNoCase(const char* a, const char* b) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return Order<char, Fold<char>>(a, b, -1) == 0;
}

int Str_CompareNoCaseW(const char16_t* a, const char16_t* b) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return Order<char16_t, Fold<char16_t>>(a, b, -1) == 0;
}

int Str_CompareN(const char* a, const char* b, int count) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  // A count of 0 or less reports equal without reading either text; "abcX" and "abcY" with count 3
  // are equal.
  return count <= 0 || Order<char, Exact<char>>(a, b, count) == 0;
}

int Str_CompareNW(const char16_t* a, const char16_t* b, int count) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return count <= 0 || Order<char16_t, Exact<char16_t>>(a, b, count) == 0;
}

int Str_CompareNoCaseN(const char* a, const char* b, int count) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return count <= 0 || Order<char, Fold<char>>(a, b, count) == 0;
}

int Str_CompareNoCaseNW(const char16_t* a, const char16_t* b, int count) {
  TARN_CHECK_POINTER(a);
  TARN_CHECK_POINTER(b);
  return count <= 0 || Order<char16_t, Fold<char16_t>>(a, b, count) == 0;
}

int Str_StartsWithNoCase(const char* text, const char* prefix) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(prefix);
  return StartsWithNoCase(text, prefix);
}

int Str_StartsWithNoCaseW(const char16_t* text, const char16_t* prefix) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(prefix);
  return StartsWithNoCase(text, prefix);
}

}  // extern "C"
