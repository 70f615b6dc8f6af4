// Fuzzes the formatter: the input is read as a buffer size, an edition and a list of directives
// (literal text, flags, width, precision, length, conversion, argument). Each directive is
// formatted with an argument of the type its conversion reads, so no call is undefined, and
// appended to one bounded buffer. Checked: the buffer is never overrun and stays terminated, the
// measured length agrees with what was written, integers agree with snprintf, and long %e output
// reads back as the value.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../core/tarn-str.h"  // fuzz targets see only the public include/ folder

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Bits() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | Byte();
    return v;
  }
  std::string Text() {
    std::string text;
    for (size_t n = Byte() % 48; n > 0 && !Empty(); --n) {
      const char c = static_cast<char>(Byte());
      if (c != 0) text.push_back(c);
    }
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr int kCapacity = 1200;
constexpr char kConversions[] = "diuoxXpcsfeEgGr%q";

struct Piece {
  std::string format;  // narrow form of the format
  char conversion;
  bool starWidth = false, starPrecision = false;
  bool otherWidth = false, longForm = false;
  int width = 0, precision = 0;            // the starred values
  int fixedWidth = 0, fixedPrecision = -1;  // the written ones
  size_t literalLength = 0;                 // text before the directive
  int64_t integer = 0;
  double real = 0;
  std::string narrowText;
  std::u16string wideText;
};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

Piece ReadPiece(Input& in) {
  Piece p;
  for (char c : in.Text())
    if (c != '%') p.format.push_back(c);
  p.literalLength = p.format.size();
  p.format.push_back('%');
  const uint8_t flags = in.Byte();
  const char* flagChars = "-+ #0!";
  for (int k = 0; k < 6; ++k)
    if (flags & (1 << k)) p.format.push_back(flagChars[k]);
  p.otherWidth = flags & 0x20;
  const uint8_t width = in.Byte();
  if (width == 1) {
    p.starWidth = true;
    p.width = static_cast<int8_t>(in.Byte()) * 4;
    p.format += '*';
  } else if (width > 1) {
    p.fixedWidth = width * 2 - 2;
    p.format += std::to_string(p.fixedWidth);
  }
  const uint8_t precision = in.Byte();
  if (precision == 1) {
    p.starPrecision = true;
    p.precision = static_cast<int8_t>(in.Byte()) * 4;
    p.format += ".*";
  } else if (precision > 1) {
    p.fixedPrecision = precision * 2 - 4;
    p.format += "." + std::to_string(p.fixedPrecision);
  }
  p.conversion = kConversions[in.Byte() % (sizeof kConversions - 1)];
  // "", l, ll, I64, h, hh, and z (size_t; never before r, where it would be the freeing %z).
  const char* lengths[] = {"", "l", "ll", "I64", "h", "hh", "z"};
  const uint8_t length = in.Byte() % 7;
  if (strchr("diuoxXr", p.conversion) && !(length == 6 && p.conversion == 'r')) {
    p.format += lengths[length];
    p.longForm = length == 1 || length == 2 || length == 3 || length == 6;
  }
  p.format.push_back(p.conversion);
  const uint64_t bits = in.Bits();
  p.integer = static_cast<int64_t>(bits);
  memcpy(&p.real, &bits, sizeof p.real);
  p.narrowText = in.Text();
  p.wideText = Widen(p.narrowText);
  if (!p.wideText.empty()) p.wideText[0] = static_cast<char16_t>(bits);  // any unit, surrogates too
  return p;
}

// Calls the formatter with the argument the conversion reads (and the starred width/precision).
template <class C, class F>
int Call(F format, const Piece& p, const C* fmt) {
  const bool other = p.otherWidth;
  const void* text = sizeof(C) == 1 ? (other ? static_cast<const void*>(p.wideText.c_str())
                                              : static_cast<const void*>(p.narrowText.c_str()))
                                     : (other ? static_cast<const void*>(p.narrowText.c_str())
                                              : static_cast<const void*>(p.wideText.c_str()));
  auto withArgument = [&](auto argument) {
    if (p.starWidth && p.starPrecision) return format(fmt, p.width, p.precision, argument);
    if (p.starWidth) return format(fmt, p.width, argument);
    if (p.starPrecision) return format(fmt, p.precision, argument);
    return format(fmt, argument);
  };
  switch (p.conversion) {
    case 'f': case 'e': case 'E': case 'g': case 'G':
      return withArgument(p.real);
    case 's':
      return withArgument(text);
    case 'p':
      return withArgument(reinterpret_cast<void*>(static_cast<uintptr_t>(p.integer)));
    default:
      if (p.longForm) return withArgument(static_cast<long long>(p.integer));
      return withArgument(static_cast<int>(p.integer));
  }
}

void CheckAgainstSnprintf(const Piece& p, const char* ours) {
  if (!strchr("diuoxX", p.conversion) || p.starWidth || p.starPrecision || p.otherWidth) return;
  if (p.fixedWidth > 340 || p.fixedPrecision > 310) return;  // beyond the caps they differ
  std::string reference = p.format;
  const size_t i64 = reference.rfind("I64");
  if (i64 != std::string::npos && i64 > reference.rfind('%')) reference.replace(i64, 3, "ll");
  char expected[4096];
  if (p.longForm) snprintf(expected, sizeof expected, reference.c_str(), static_cast<long long>(p.integer));
  else snprintf(expected, sizeof expected, reference.c_str(), static_cast<int>(p.integer));
  if (strcmp(expected, ours) != 0) {
    fprintf(stderr, "format %s: ours [%s] snprintf [%s]\n", p.format.c_str(), ours, expected);
    abort();
  }
}

void CheckLongExponent(const Piece& p, const char* ours) {
  if ((p.conversion != 'e' && p.conversion != 'E') || !isfinite(p.real)) return;
  if (p.fixedPrecision < 15 || p.starPrecision) return;
  // Read back in long double: 16 digits of a value near the largest double may round above it,
  // which a double would read as infinity (glibc prints the same digits).
  const long double back = strtold(ours + p.literalLength, nullptr);
  if (fabsl(back - p.real) > fabsl(static_cast<long double>(p.real)) * 1e-15L) {
    fprintf(stderr, "format %s: %.17g printed as %s\n", p.format.c_str(), p.real, ours);
    abort();
  }
}

// Up to 16 significant digits the value is rounded exactly like the C library does, except at an
// exact tie (glibc rounds those to even, we round them up).
void CheckFloatAgainstSnprintf(const Piece& p, const char* ours) {
  if (!strchr("feEgG", p.conversion) || p.starWidth || p.starPrecision || p.otherWidth) return;
  if (!isfinite(p.real) || p.real == 0 || p.fixedWidth > 340 || p.fixedPrecision > 165) return;
  const int precision = p.fixedPrecision < 0 ? 6 : p.fixedPrecision;
  char longForm[80];
  snprintf(longForm, sizeof longForm, "%.40e", fabs(p.real));
  const int exponent = atoi(strchr(longForm, 'e') + 1);
  int significant;
  if (p.conversion == 'f') significant = exponent + 1 + precision;
  else if (p.conversion == 'e' || p.conversion == 'E') significant = precision + 1;
  else significant = precision == 0 ? 1 : precision;
  if (significant > 16 || significant < 0) return;
  std::string digits(longForm, 1);
  digits += std::string(longForm + 2, 40);
  if (digits[significant] == '5' && digits.find_first_not_of('0', significant + 1) == std::string::npos)
    return;
  char expected[4096];
  snprintf(expected, sizeof expected, p.format.c_str(), p.real);
  if (strcmp(expected, ours) != 0) {
    fprintf(stderr, "format %s of %.17g: ours [%s] snprintf [%s]\n", p.format.c_str(), p.real, ours,
            expected);
    abort();
  }
}

template <class C>
void Run(Input& in, int size) {
  C buffer[kCapacity + 8];
  for (int k = 0; k < kCapacity + 8; ++k) buffer[k] = static_cast<C>(0x5A);
  buffer[0] = 0;
  for (int pieces = 0; pieces < 12 && !in.Empty(); ++pieces) {
    const Piece p = ReadPiece(in);
    const std::basic_string<C> fmt(p.format.begin(), p.format.end());

    // One piece alone in a large buffer: compare with snprintf and with the measured length.
    C alone[4096];
    int written = Call<C>([&](const C* f, auto... a) {
      if constexpr (sizeof(C) == 1) return Str_Format(alone, 4096, f, a...);
      else return Str_FormatW(alone, 4096, f, a...);
    }, p, fmt.c_str());
    int measured = -2;
    Call<C>([&](const C* f, auto... a) {
      if constexpr (sizeof(C) == 1) return Str_FormatLength(&measured, f, a...);
      else return Str_FormatLengthW(&measured, f, a...);
    }, p, fmt.c_str());
    if (measured < 4095 && written != (measured == 0 ? -1 : measured)) abort();
    if constexpr (sizeof(C) == 1) {
      CheckAgainstSnprintf(p, alone);
      CheckLongExponent(p, alone);
      CheckFloatAgainstSnprintf(p, alone);
    }

    // Then appended into the shared bounded buffer.
    Call<C>([&](const C* f, auto... a) {
      if constexpr (sizeof(C) == 1) return Str_AppendFormat(buffer, size, f, a...);
      else return Str_AppendFormatW(buffer, size, f, a...);
    }, p, fmt.c_str());
    int length = 0;
    while (length < size && buffer[length] != 0) ++length;
    if (length >= size) abort();  // not terminated within the size
    for (int k = size; k < kCapacity + 8; ++k)
      if (buffer[k] != static_cast<C>(0x5A)) abort();  // written past the size
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int bufferSize = 1 + (in.Byte() | (in.Byte() << 8)) % kCapacity;
  if (in.Byte() & 1) Run<char16_t>(in, bufferSize);
  else Run<char>(in, bufferSize);
  return 0;
}
