// The printf-style formatter: one template serves the narrow (UTF-8) and the wide (UTF-16) edition.
// Output goes through a bounded sink (StringBufferStruct) that appends each piece while it fits and
// cuts the first piece that does not, dropping everything after it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "str-float.h"
#include "str-utf.h"
#include "tarn-core.h"
#include "tarn-str.h"

// The sink shared by every Put call. With target null it only counts, and used is capped at
// INT32_MAX. Otherwise used stays at most capacity - 1, so the terminator that FormatBuffer writes
// always fits.
struct StringBufferStruct {
  const char* tag;
  void* target;      // null: only count
  int32_t used;      // characters written (or counted)
  int32_t capacity;  // characters, terminator included
  uint32_t errors;   // STR_ERROR_CUT once a piece had to be cut
};

namespace tarn_str {
namespace {

const char kStringBufferTag[] = "StringBufferStruct (tarn-str)";

constexpr int kWidthCap = 340;
constexpr int kPrecisionCap = 310;
constexpr int kFloatPrecisionCap = 165;
constexpr int kFloatDefaultPrecision = 6;

// Where a narrow piece is cut, step back to the start of a UTF-8 sequence so the kept text stays
// valid; in the wide edition do not keep the high half of a surrogate pair alone.
size_t CleanCut(const char* s, size_t keep, size_t length) {
  if (keep >= length) return keep;
  size_t k = keep;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && keep - k < 3) --k;
  // Steps back over at most three continuation bytes to the lead byte of the split sequence and
  // cuts before it. For bytes 61 C3 A9 with keep 2, s[2] is a continuation, k becomes 1, and only
  // the first byte is kept. If still on a continuation after three steps, the cut stays where it
  // was.
  return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 ? keep : k;
}
size_t CleanCut(const char16_t* s, size_t keep, size_t) {
  // Drops a high half left last, whatever follows it.
  if (keep > 0 && s[keep - 1] >= 0xD800 && s[keep - 1] < 0xDC00) return keep - 1;
  return keep;
}

template <class C>
void Put(StringBufferStruct* out, const C* s, size_t n) {
  // Once a piece was cut, every later piece is dropped, so the output is always a prefix of the
  // full text.
  if (n == 0 || (out->errors & STR_ERROR_CUT)) return;
  if (!out->target) {
    const int64_t total = static_cast<int64_t>(out->used) + static_cast<int64_t>(n);
    out->used = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return;
  }
  C* target = static_cast<C*>(out->target);
  // Room leaves out the terminator's slot.
  const int64_t room = static_cast<int64_t>(out->capacity) - 1 - out->used;
  if (static_cast<int64_t>(n) <= room) {
    memcpy(target + out->used, s, n * sizeof(C));
    out->used += static_cast<int32_t>(n);
    return;
  }
  // A cut piece keeps at most room - 1 characters: with capacity 10 and nothing used, room is 9
  // and a 12-character piece keeps 8.
  size_t keep = room > 1 ? static_cast<size_t>(room - 1) : 0;
  keep = CleanCut(s, keep, n);
  memcpy(target + out->used, s, keep * sizeof(C));
  out->used += static_cast<int32_t>(keep);
  out->errors |= STR_ERROR_CUT;
}

template <class C>
void PutRepeated(StringBufferStruct* out, C c, size_t n) {
  if (n == 0 || (out->errors & STR_ERROR_CUT)) return;
  if (!out->target) {
    const int64_t total = static_cast<int64_t>(out->used) + static_cast<int64_t>(n);
    out->used = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return;
  }
  C* target = static_cast<C*>(out->target);
  const int64_t room = static_cast<int64_t>(out->capacity) - 1 - out->used;
  size_t keep = n;
  // A run of one character is cut by the same rule, with no clean cut needed.
  if (static_cast<int64_t>(n) > room) {
    keep = room > 1 ? static_cast<size_t>(room - 1) : 0;
    out->errors |= STR_ERROR_CUT;
  }
  for (size_t k = 0; k < keep; ++k) target[out->used + k] = c;
  out->used += static_cast<int32_t>(keep);
}

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  bool otherWidth = false;  // "!": the string argument has the other character width
  int width = 0;
  int precision = -1;       // -1: not given
  int length = 0;           // kInt, kLong, k64, kShort, kChar
};

enum Length { kInt = 0, kLong = 1, k64 = 2, kShort = 3, kChar = 4 };

template <class C>
bool IsIntegerConversion(C c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X';
}

// Writes an assembled field (prefix such as a sign or "0x", then the body) padded to the width.
template <class C>
void PutField(StringBufferStruct* out, const Directive& d, const char* prefix, size_t prefixLength,
              const char* body, size_t bodyLength, bool zeroPadAllowed) {
  C field[2 * kWidthCap + 1200];
  size_t total = prefixLength + bodyLength;
  // Padding fills the width around prefix and body. For %05d of -42, total is 3 and pad is 2; zero
  // padding goes after the prefix, giving "-0042". With left set, the pad goes after the body as
  // spaces.
  size_t pad = d.width > static_cast<int>(total) ? d.width - total : 0;
  size_t n = 0;
  const bool zeroPad = zeroPadAllowed && d.zero && !d.left;
  if (!d.left && !zeroPad)
    for (size_t k = 0; k < pad; ++k) field[n++] = ' ';
  // Prefix and body are ASCII, so each byte becomes one character of either width.
  for (size_t k = 0; k < prefixLength; ++k) field[n++] = static_cast<unsigned char>(prefix[k]);
  if (zeroPad)
    for (size_t k = 0; k < pad; ++k) field[n++] = '0';
  for (size_t k = 0; k < bodyLength; ++k) field[n++] = static_cast<unsigned char>(body[k]);
  if (d.left)
    for (size_t k = 0; k < pad; ++k) field[n++] = ' ';
  // The field goes out as one piece, so a cut inside it is cleaned like any other text.
  Put(out, field, n);
}

const char* OrdinalSuffix(uint64_t magnitude) {
  const uint64_t lastTwo = magnitude % 100;
  // 11 to 13 take "th" whatever their last digit: 112 gives "112th", and 21 gives "21st".
  if (lastTwo >= 11 && lastTwo <= 13) return "th";
  switch (magnitude % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

enum IntegerStyle { kPlain, kOrdinal, kPointer };

template <class C>
void PutInteger(StringBufferStruct* out, const Directive& d, uint64_t magnitude, bool negative,
                bool isSigned, int base, bool upper, IntegerStyle style = kPlain) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[72];
  size_t count = 0;
  // Digits are gathered least significant first; a magnitude of 0 gives none.
  for (uint64_t v = magnitude; v != 0; v /= base) reversed[count++] = digitSet[v % base];
  // A zero prints as "0" unless an explicit precision of 0 asks for no digits.
  if (count == 0 && d.precision != 0) reversed[count++] = '0';

  char prefix[4];
  size_t prefixLength = 0;
  if (isSigned) {
    if (negative) prefix[prefixLength++] = '-';
    else if (d.plus) prefix[prefixLength++] = '+';
    else if (d.space) prefix[prefixLength++] = ' ';
  }
  // The hex prefix needs '#' and a nonzero value, so "%#x" of 0 prints "0"; for %p it also needs
  // '#'.
  if (d.alternate && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = upper && style != kPointer ? 'X' : 'x';  // pointers: "0x" + digits
  }

  char body[kPrecisionCap + 80];
  size_t n = 0;
  const size_t minimumDigits = d.precision > 0 ? static_cast<size_t>(d.precision) : 0;
  // A precision is a minimum digit count: "%.5d" of 42 gives "00042".
  size_t leadingZeros = minimumDigits > count ? minimumDigits - count : 0;
  // With '#', octal gets one leading zero unless the digits already start with one: "%#o" of 8
  // gives "010", and of 0 with precision 0 gives "0".
  if (d.alternate && base == 8 && leadingZeros == 0 && (count == 0 || reversed[count - 1] != '0'))
    leadingZeros = 1;
  for (size_t k = 0; k < leadingZeros; ++k) body[n++] = '0';
  while (count > 0) body[n++] = reversed[--count];
  // The suffix follows the magnitude, so -1 with %r gives "-1st".
  if (style == kOrdinal) {
    const char* suffix = OrdinalSuffix(magnitude);
    body[n++] = suffix[0];
    body[n++] = suffix[1];
  }
  // Zero padding applies only when no precision was given, so "%08.3d" of 5 pads with spaces: "
  // 005".
  PutField<C>(out, d, prefix, prefixLength, body, n, d.precision < 0);
}

template <class C>
void PutFloat(StringBufferStruct* out, const Directive& d, double value, char conversion) {
  char prefix[2] = {};
  size_t prefixLength = 0;
  // Testing signbit makes -0.0 print as "-0.000000" under %f.
  const bool negative = std::signbit(value);
  char body[kFloatBodyMax];
  if (std::isnan(value)) {
    // NaN takes no sign and no zero padding.
    PutField<C>(out, d, "", 0, "NaN", 3, false);
    return;
  }
  if (negative) prefix[prefixLength++] = '-';
  else if (d.plus) prefix[prefixLength++] = '+';
  else if (d.space && !std::isinf(value)) prefix[prefixLength++] = ' ';
  if (std::isinf(value)) {
    PutField<C>(out, d, prefix, prefixLength, "Inf", 3, false);
    return;
  }
  int precision = d.precision < 0 ? kFloatDefaultPrecision : d.precision;
  // Capped at 165 so the body of any finite double fits its kFloatBodyMax buffer.
  if (precision > kFloatPrecisionCap) precision = kFloatPrecisionCap;
  // The body is formatted from the magnitude; the sign comes only from prefix.
  const size_t n = FormatFloatBody(std::fabs(value), conversion, precision, d.alternate, body);
  PutField<C>(out, d, prefix, prefixLength, body, n, true);
}

// Strings of the caller's own width go out directly; strings of the other width are converted
// first (into a stack buffer, or the heap for long ones) so the field is one piece.
template <class C>
void PutText(StringBufferStruct* out, const Directive& d, const C* text, size_t length) {
  // Width counts characters of the output's width, so for a converted argument it counts converted
  // units.
  const size_t pad = d.width > static_cast<int>(length) ? d.width - length : 0;
  if (!d.left) PutRepeated<C>(out, ' ', pad);
  Put(out, text, length);
  if (d.left) PutRepeated<C>(out, ' ', pad);
}

template <class C>
class Converted {
 public:
  // Holds converted text in local_ until an append would overflow it. From then on, all text,
  // earlier text first, lives in heap_, and heap_ being empty is what marks the local mode.
  const C* data() const { return heap_.empty() ? local_ : heap_.data(); }
  size_t size() const { return heap_.empty() ? used_ : heap_.size(); }
  void Append(const C* s, size_t n) {
    if (heap_.empty() && used_ + n <= sizeof(local_) / sizeof(C)) {
      memcpy(local_ + used_, s, n * sizeof(C));
      used_ += n;
      return;
    }
    if (heap_.empty()) heap_.assign(local_, used_);
    heap_.append(s, n);
  }

 private:
  C local_[1024];
  size_t used_ = 0;
  std::basic_string<C> heap_;
};

void ConvertOtherWidth(const char16_t* text, size_t length, Converted<char>& out) {
  char bytes[4];
  // Each UTF-16 character becomes up to four bytes.
  for (size_t i = 0; i < length;) out.Append(bytes, Utf8EncodeNext(text, length, i, bytes));
}
void ConvertOtherWidth(const char* text, size_t length, Converted<char16_t>& out) {
  char16_t units[2];
  for (size_t i = 0; i < length;) {
    const int count = Utf8DecodeNext(text, length, i, units);
    // A decode count of 0 ends the conversion, and the rest of the argument is dropped.
    if (count == 0) break;
    out.Append(units, count);
  }
}

// A precision that ends between the halves of a surrogate pair takes neither half.
size_t WholeCharacters(const char16_t* text, size_t length) {
  // Reads the unit just past the cut. A precision of 3 on "ab" plus a pair ends on the high half;
  // the next unit is its low half, so 2 units are kept.
  if (length > 0 && text[length - 1] >= 0xD800 && text[length - 1] < 0xDC00 &&
      text[length] >= 0xDC00 && text[length] < 0xE000)
    return length - 1;
  return length;
}
size_t WholeCharacters(const char*, size_t length) { return length; }

template <class C>
struct OtherWidth;
template <>
struct OtherWidth<char> { using Type = char16_t; };
template <>
struct OtherWidth<char16_t> { using Type = char; };

template <class C>
void PutStringArgument(StringBufferStruct* out, const Directive& d, const void* argument,
                       bool freeAfterUse) {
  if (argument && d.otherWidth) {
    using Other = typename OtherWidth<C>::Type;
    const Other* text = static_cast<const Other*>(argument);
    // Converting first lets the padding measure the converted length and sends the text as one
    // piece.
    Converted<C> converted;
    ConvertOtherWidth(text, WholeCharacters(text, BoundedLength(text, d.precision)), converted);
    PutText<C>(out, d, converted.data(), converted.size());
  } else if (argument) {
    const C* text = static_cast<const C*>(argument);
    PutText<C>(out, d, text, BoundedLength(text, d.precision));
  } else {
    // A null argument prints as empty text, padded to the width.
    PutText<C>(out, d, static_cast<const C*>(nullptr), 0);
  }
  // For %z the argument is released with free after it is written, even when output was cut; free
  // of null does nothing.
  if (freeAfterUse) free(const_cast<void*>(argument));
}

template <class C>
void PutCharacter(StringBufferStruct* out, const Directive& d, C c) {
  // Precision repeats the character: "%.3c" of 'x' gives "xxx", and "%.0c" gives only padding.
  const size_t count = d.precision < 0 ? 1 : static_cast<size_t>(d.precision);
  const size_t pad = d.width > static_cast<int>(count) ? d.width - count : 0;
  if (!d.left) PutRepeated<C>(out, ' ', pad);
  PutRepeated<C>(out, c, count);
  if (d.left) PutRepeated<C>(out, ' ', pad);
}

int ClampWidth(long width) { return width > kWidthCap ? kWidthCap : static_cast<int>(width); }

template <class C>
bool IsDigit(C c) {
  return c >= '0' && c <= '9';
}

template <class C>
void FormatInto(StringBufferStruct* out, const C* format, va_list arguments) {
  va_list args;
  // This loop advances the copy, so the list passed in is not consumed here.
  va_copy(args, arguments);
  const C* p = format;
  while (*p) {
    const C* run = p;
    while (*p && *p != '%') ++p;
    Put(out, run, static_cast<size_t>(p - run));
    if (!*p) break;
    ++p;
    // A '%' that ends the format is written as itself.
    if (!*p) {
      const C percent = '%';
      Put(out, &percent, 1);
      break;
    }

    Directive d;
    // Flags come in any order and may repeat.
    for (bool more = true; more;) {
      switch (*p) {
        case '-': d.left = true; ++p; break;
        case '+': d.plus = true; ++p; break;
        case ' ': d.space = true; ++p; break;
        case '#': d.alternate = true; ++p; break;
        case '0': d.zero = true; ++p; break;
        case '!': d.otherWidth = true; ++p; break;
        default: more = false;
      }
    }
    if (*p == '*') {
      // A negative '*' width means left-justified: -5 gives width 5 with the pad after the value.
      long width = va_arg(args, int);
      if (width < 0) {
        d.left = true;
        width = -width;
      }
      d.width = ClampWidth(width);
      ++p;
    } else {
      long width = 0;
      while (IsDigit(*p)) {
        // Digits stop adding once past the cap, so a long width cannot overflow; the result is
        // then clamped to 340.
        if (width <= kWidthCap) width = width * 10 + (*p - '0');
        ++p;
      }
      d.width = ClampWidth(width);
    }
    if (*p == '.') {
      ++p;
      long precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (IsDigit(*p)) {
          if (precision <= INT32_MAX / 10) precision = precision * 10 + (*p - '0');
          ++p;
        }
      }
      // A negative precision, possible only through '*', counts as not given.
      d.precision = precision < 0 ? -1 : static_cast<int>(precision);
    }
    if (*p == 'l') {
      ++p;
      d.length = kLong;
      if (*p == 'l') {
        ++p;
        d.length = k64;
      }
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      p += 3;
      d.length = k64;
    } else if (*p == 'h') {
      ++p;
      d.length = kShort;
      if (*p == 'h') {
        ++p;
        d.length = kChar;
      }
    } else if (p[0] == 'z' && IsIntegerConversion(p[1])) {
      // "%zu" is the C library's size_t, not a freed string followed by "u": callers write it
      // out of habit, and reading a size as a text pointer would crash.
      ++p;
      d.length = k64;
    }

    const C conversion = *p;
    // Precision caps: numbers and repeated characters only; for strings it is a length limit.
    if (conversion != 's' && conversion != 'z' && d.precision > kPrecisionCap)
      d.precision = kPrecisionCap;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'r': {
        int64_t value = d.length == k64    ? va_arg(args, long long)
                        : d.length == kLong ? va_arg(args, long)
                                            : va_arg(args, int);
        // h and hh narrow the value read as int: %hhd of 200 prints -56.
        if (d.length == kShort) value = static_cast<short>(value);
        if (d.length == kChar) value = static_cast<signed char>(value);
        const bool negative = value < 0;
        // Negating in unsigned arithmetic gives INT64_MIN its magnitude 9223372036854775808
        // without signed overflow.
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
        PutInteger<C>(out, d, magnitude, negative, true, 10, false,
                      conversion == 'r' ? kOrdinal : kPlain);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t value = d.length == k64    ? va_arg(args, unsigned long long)
                         : d.length == kLong ? va_arg(args, unsigned long)
                                             : va_arg(args, unsigned int);
        if (d.length == kShort) value = static_cast<unsigned short>(value);
        if (d.length == kChar) value = static_cast<unsigned char>(value);
        const int base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        // Only %X asks for upper-case digits and prefix.
        PutInteger<C>(out, d, value, false, false, base, conversion == 'X');
        break;
      }
      case 'p':
        // %p prints the address in upper-case hex, with no prefix unless '#' is given.
        PutInteger<C>(out, d, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, false, 16,
                      true, kPointer);
        break;
      case 'c':
        // The int argument is narrowed to the output's character type, so 0x41 prints as 'A' in
        // either edition.
        PutCharacter<C>(out, d, static_cast<C>(va_arg(args, int)));
        break;
      case 's':
        PutStringArgument<C>(out, d, va_arg(args, const void*), false);
        break;
      case 'z':
        PutStringArgument<C>(out, d, va_arg(args, void*), true);
        break;
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        PutFloat<C>(out, d, va_arg(args, double), static_cast<char>(conversion));
        break;
      case '%': {
        const C percent = '%';
        Put(out, &percent, 1);
        break;
      }
      default:
        // Unknown conversion: formatting ends here, what was written stays.
        va_end(args);
        return;
    }
    ++p;
  }
  va_end(args);
}

template <class C>
int FormatBuffer(C* buffer, int size, const C* format, va_list args) {
  // A size below 1 writes nothing and returns -1.
  if (size < 1) return -1;
  StringBufferStruct out{kStringBufferTag, buffer, 0, size, 0};
  FormatInto<C>(&out, format, args);
  // used is at most size - 1 here, so the terminator fits.
  buffer[out.used] = 0;
  // Empty output also returns -1; a cut output returns the count of characters kept.
  return out.used > 0 ? out.used : -1;
}

template <class C>
int MeasureFormat(const C* format, va_list args) {
  StringBufferStruct out{kStringBufferTag, nullptr, 0, 0, 0};
  FormatInto<C>(&out, format, args);
  // The length without terminator, saturated at INT32_MAX; nothing is written.
  return out.used;
}

template <class C>
int AppendFormat(C* buffer, int size, const C* format, va_list args) {
  // Appends after the text already there; a buffer with no terminator within size returns -1. The
  // return counts only the appended part.
  const size_t length = BoundedLength(buffer, size);
  if (size < 1 || length >= static_cast<size_t>(size)) return -1;
  // The formatter gets only the space after the existing text, so the total stays within size.
  return FormatBuffer<C>(buffer + length, size - static_cast<int>(length), format, args);
}

}  // namespace
}  // namespace tarn_str

using namespace tarn_str;

extern "C" {

int Str_FormatV(char* buffer, int size, const char* format, va_list args) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  // The list is handed on; FormatInto works on its own copy.
  return FormatBuffer<char>(buffer, size, format, args);
}

int Str_Format(char* buffer, int size, const char* format, ...) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  const int result = FormatBuffer<char>(buffer, size, format, args);
  va_end(args);
  return result;
}

int Str_AppendFormat(char* buffer, int size, const char* format, ...) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  const int result = AppendFormat<char>(buffer, size, format, args);
  va_end(args);
  return result;
}

int Str_FormatLength(int* length, const char* format, ...) {
  TARN_CHECK_POINTER(length);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  *length = MeasureFormat<char>(format, args);
  va_end(args);
  // Always 1; the answer is in *length.
  return 1;
}

int Str_FormatVW(char16_t* buffer, int size, const char16_t* format, va_list args) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  return FormatBuffer<char16_t>(buffer, size, format, args);
}

int Str_FormatW(char16_t* buffer, int size, const char16_t* format, ...) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  const int result = FormatBuffer<char16_t>(buffer, size, format, args);
  va_end(args);
  return result;
}

int Str_AppendFormatW(char16_t* buffer, int size, const char16_t* format, ...) {
  TARN_CHECK_POINTER(buffer);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  const int result = AppendFormat<char16_t>(buffer, size, format, args);
  va_end(args);
  return result;
}

int Str_FormatLengthW(int* length, const char16_t* format, ...) {
  TARN_CHECK_POINTER(length);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  *length = MeasureFormat<char16_t>(format, args);
  va_end(args);
  return 1;
}

}  // extern "C"
