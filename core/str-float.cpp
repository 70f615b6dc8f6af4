// Float to text for the formatter. The decimal digits are taken exactly from the binary value (64-bit
// and 128-bit arithmetic for the usual magnitudes, a small big number for the rest), then rounded
// half up at the last kept digit. Never more than 16 significant digits are kept: 17 decimal digits
// are beyond what a double holds reliably, and the log shows the same text on every platform.
#include "str-float.h"

#include <stdint.h>
#include <string.h>

namespace tarn_str {
namespace {

constexpr int kMaxSignificant = 16;
constexpr int kRawDigits = kMaxSignificant + 1;  // the digit after the last kept one decides rounding
constexpr int kNoLimit = 1 << 20;

// A decimal value 0.d[0]d[1]...d[count-1] x 10^pointPos, d[0] != '0' (unless zero).
struct Decimal {
  char d[kRawDigits + 24];
  int count = 0;
  int pointPos = 0;
  bool zero = true;

  char DigitAt(int index) const { return index >= 0 && index < count ? d[index] : '0'; }
};

// Appends significant digits (skipping leading zeros while none is held), up to kRawDigits.
void TakeDigit(Decimal& out, char digit) {
  if (out.count == 0 && digit == '0') return;
  if (out.count < kRawDigits) out.d[out.count++] = digit;
}

// Integer part as decimal digits into text (most significant first); returns the digit count.
int IntegerDigits(uint64_t mantissa, int shiftLeft, char* text) {
  if (shiftLeft <= 11) {
    uint64_t v = mantissa << shiftLeft;
    char reversed[24];
    int n = 0;
    while (v != 0) {
      reversed[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    for (int k = 0; k < n; ++k) text[k] = reversed[n - 1 - k];
    return n;
  }
  // Big number of 32-bit limbs, least significant first: mantissa << shiftLeft (at most 1024 bits).
  uint32_t limbs[34] = {};
  const int word = shiftLeft / 32, bit = shiftLeft % 32;
  const unsigned __int128 shifted = static_cast<unsigned __int128>(mantissa) << bit;
  limbs[word] = static_cast<uint32_t>(shifted);
  limbs[word + 1] = static_cast<uint32_t>(shifted >> 32);
  if (word + 2 < 34) limbs[word + 2] = static_cast<uint32_t>(shifted >> 64);
  int top = word + 2;
  while (top > 0 && limbs[top] == 0) --top;
  uint32_t chunks[40];
  int chunkCount = 0;
  while (top > 0 || limbs[0] != 0) {
    uint64_t remainder = 0;
    for (int k = top; k >= 0; --k) {
      const uint64_t current = (remainder << 32) | limbs[k];
      limbs[k] = static_cast<uint32_t>(current / 1000000000u);
      remainder = current % 1000000000u;
    }
    chunks[chunkCount++] = static_cast<uint32_t>(remainder);
    while (top > 0 && limbs[top] == 0) --top;
  }
  int n = 0;
  for (int c = chunkCount - 1; c >= 0; --c) {
    char nine[9];
    uint32_t v = chunks[c];
    for (int k = 8; k >= 0; --k) {
      nine[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int start = 0;
    if (c == chunkCount - 1)
      while (start < 8 && nine[start] == '0') ++start;
    memcpy(text + n, nine + start, 9 - start);
    n += 9 - start;
  }
  return n;
}

// Produces the fraction's digits nine at a time: fraction / 2^shift, exactly.
class FractionDigits {
 public:
  FractionDigits(uint64_t numerator, int shift) : shift_(shift) {
    if (shift <= 96) {
      small_ = numerator;
    } else {
      word_ = shift / 32;
      limbs_[0] = static_cast<uint32_t>(numerator);
      limbs_[1] = static_cast<uint32_t>(numerator >> 32);
    }
  }

  bool Done() const {
    if (shift_ <= 96) return small_ == 0;
    for (int k = 0; k <= word_ + 1; ++k)
      if (limbs_[k] != 0) return false;
    return true;
  }

  uint32_t Next() {
    if (shift_ <= 96) {
      const unsigned __int128 scaled = small_ * 1000000000u;
      const uint32_t chunk = static_cast<uint32_t>(scaled >> shift_);
      small_ = shift_ == 128 ? scaled : scaled & ((static_cast<unsigned __int128>(1) << shift_) - 1);
      return chunk;
    }
    uint64_t carry = 0;
    for (int k = 0; k <= word_ + 1; ++k) {
      const uint64_t product = static_cast<uint64_t>(limbs_[k]) * 1000000000u + carry;
      limbs_[k] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    const int bit = shift_ % 32;
    const uint64_t high = (static_cast<uint64_t>(limbs_[word_ + 1]) << 32) | limbs_[word_];
    const uint32_t chunk = static_cast<uint32_t>(high >> bit);
    limbs_[word_ + 1] = 0;
    limbs_[word_] &= bit == 0 ? 0u : (1u << bit) - 1;
    return chunk;
  }

 private:
  int shift_;
  unsigned __int128 small_ = 0;
  int word_ = 0;
  uint32_t limbs_[40] = {};
};

// The exact leading digits of a positive finite value; fraction digits are not produced beyond
// fractionLimit places (they could not matter).
Decimal RawDigits(double value, int fractionLimit) {
  Decimal out;
  if (value == 0) return out;
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((1ull << 52) - 1);
  int exponent2;
  if (biased == 0) {
    exponent2 = -1074;
  } else {
    mantissa |= 1ull << 52;
    exponent2 = biased - 1075;
  }
  out.zero = false;

  uint64_t integerPart = 0, fraction = 0;
  int shift = 0;
  if (exponent2 >= 0) {
    char text[340];
    const int n = IntegerDigits(mantissa, exponent2, text);
    for (int k = 0; k < n && out.count < kRawDigits; ++k) TakeDigit(out, text[k]);
    out.pointPos = n;
    return out;
  }
  shift = -exponent2;
  if (shift < 64) {
    integerPart = mantissa >> shift;
    fraction = mantissa & ((1ull << shift) - 1);
  } else {
    fraction = mantissa;
  }
  if (integerPart != 0) {
    char text[24];
    const int n = IntegerDigits(integerPart, 0, text);
    for (int k = 0; k < n; ++k) TakeDigit(out, text[k]);
    out.pointPos = n;
  }

  FractionDigits digits(fraction, shift);
  int position = 0;  // fraction digits produced so far
  while (out.count < kRawDigits && position < fractionLimit && !digits.Done()) {
    uint32_t chunk = digits.Next();
    char nine[9];
    for (int k = 8; k >= 0; --k) {
      nine[k] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
    for (int k = 0; k < 9; ++k) {
      if (out.count == 0 && nine[k] == '0') --out.pointPos;
      TakeDigit(out, nine[k]);
    }
    position += 9;
  }
  if (out.count == 0) out.zero = true;
  return out;
}

// Keeps `keep` significant digits (capped at 16), rounding half up on the next digit.
void RoundTo(Decimal& value, int keep) {
  if (value.zero) return;
  if (keep > kMaxSignificant) keep = kMaxSignificant;
  if (keep < 0) {
    value = Decimal();
    return;
  }
  if (keep >= value.count) return;
  const bool up = value.d[keep] >= '5';
  value.count = keep;
  if (!up) {
    if (keep == 0) value = Decimal();
    return;
  }
  int k = keep - 1;
  while (k >= 0 && value.d[k] == '9') --k;
  if (k < 0) {
    value.d[0] = '1';
    value.count = 1;
    ++value.pointPos;
  } else {
    ++value.d[k];
    value.count = k + 1;
  }
}

size_t LayoutFixed(const Decimal& v, int precision, bool point, char* body) {
  size_t n = 0;
  if (v.zero || v.pointPos <= 0) {
    body[n++] = '0';
  } else {
    for (int k = 0; k < v.pointPos; ++k) body[n++] = v.DigitAt(k);
  }
  if (precision > 0 || point) body[n++] = '.';
  for (int k = 0; k < precision; ++k) body[n++] = v.zero ? '0' : v.DigitAt(v.pointPos + k);
  return n;
}

size_t LayoutMantissa(const Decimal& v, int precision, bool point, char* body) {
  size_t n = 0;
  body[n++] = v.zero ? '0' : v.DigitAt(0);
  if (precision > 0 || point) body[n++] = '.';
  for (int k = 1; k <= precision; ++k) body[n++] = v.zero ? '0' : v.DigitAt(k);
  return n;
}

size_t AppendExponent(int exponent, bool upper, char* body, size_t n) {
  body[n++] = upper ? 'E' : 'e';
  body[n++] = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) body[n++] = static_cast<char>('0' + magnitude / 100);
  body[n++] = static_cast<char>('0' + magnitude / 10 % 10);
  body[n++] = static_cast<char>('0' + magnitude % 10);
  return n;
}

size_t DropTrailingZeros(char* body, size_t n) {
  if (memchr(body, '.', n) == nullptr) return n;
  while (n > 0 && body[n - 1] == '0') --n;
  if (n > 0 && body[n - 1] == '.') --n;
  return n;
}

}  // namespace

size_t FormatFloatBody(double value, char conversion, int precision, bool alternate, char* body) {
  switch (conversion) {
    case 'e':
    case 'E': {
      Decimal v = RawDigits(value, kNoLimit);
      RoundTo(v, precision + 1);
      const size_t n = LayoutMantissa(v, precision, alternate, body);
      return AppendExponent(v.zero ? 0 : v.pointPos - 1, conversion == 'E', body, n);
    }
    case 'g':
    case 'G': {
      const int significant = precision == 0 ? 1 : precision;
      Decimal v = RawDigits(value, kNoLimit);
      RoundTo(v, significant);
      const int exponent = v.zero ? 0 : v.pointPos - 1;
      if (exponent < -4 || exponent >= significant) {
        size_t n = LayoutMantissa(v, significant - 1, alternate, body);
        if (!alternate) n = DropTrailingZeros(body, n);
        return AppendExponent(exponent, conversion == 'G', body, n);
      }
      size_t n = LayoutFixed(v, significant - 1 - exponent, alternate, body);
      if (!alternate) n = DropTrailingZeros(body, n);
      return n;
    }
    default: {
      Decimal v = RawDigits(value, precision + 1);
      RoundTo(v, v.pointPos + precision);
      return LayoutFixed(v, precision, alternate, body);
    }
  }
}

}  // namespace tarn_str
