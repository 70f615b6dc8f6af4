// The formatter: directives, flags, bounds and the cut rule, in both editions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tarn-str.h"

namespace {

// F formats into a 2048-byte buffer through the va_list entry point and also checks the return
// value. The return must be the written length, or -1 when nothing was written. Every row built
// with F therefore also checks that rule: for example, "%d" of 42 must return 2, and "%k" must
// return -1.
std::string F(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const int n = Str_FormatV(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(n, buffer[0] ? static_cast<int>(strlen(buffer)) : -1) << format;
  return buffer;
}

// W is the wide counterpart of F, but it ignores the return value, so rows that use W check only
// the produced text.
std::u16string W(const char16_t* format, ...) {
  char16_t buffer[2048];
  va_list args;
  va_start(args, format);
  Str_FormatVW(buffer, 2048, format, args);
  va_end(args);
  return buffer;
}

// Each row holds a result that was formatted while the table was built, so every call in a table
// has already run before Check compares anything.
struct Case {
  std::string actual;
  std::string expected;
};

// Rows carry no label of their own, so a mismatch is reported by its index in the table.
void Check(const Case* cases, size_t count) {
  for (size_t k = 0; k < count; ++k) EXPECT_EQ(cases[k].actual, cases[k].expected) << "case " << k;
}

// Short sizes wrap before printing: "%hd" of 70000 gives 70000 - 65536 = 4464, and "%hhu" of 300
// gives 300 - 256 = 44. A precision switches off the 0 flag, so "%05.2d" of 3 pads "03" with
// spaces to width 5.
TEST(StrFormat, IntegersAndFlags) {
  // A negative "*" width left-justifies, and a negative "*" precision acts as if none was given.
  // "%r" adds an ordinal suffix, and any number ending in 11, 12 or 13 gets "th", as 112 and 113
  // show. "%p" prints uppercase hex without leading zeros, and "%.3c" repeats the character three
  // times.
  const Case cases[] = {
      {F("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000"},
      {F("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {F("%+d|% d|%+d", 5, 5, -5), "+5| 5|-5"},
      {F("%x|%X|%#x|%#X|%#x", 255, 255, 255, 255, 0), "ff|FF|0xff|0XFF|0"},
      {F("%o|%#o|%#o", 8, 8, 0), "10|010|0"},
      {F("%.3d|%6.3d|%.0d|%05.2d", 7, 7, 0, 3), "007|   007||   03"},
      {F("%lld|%I64d|%llu", -9000000000LL, 9000000000LL, 18446744073709551615ULL),
       "-9000000000|9000000000|18446744073709551615"},
      {F("%ld|%lx", -1234567890123L, 0xABCDEF0123L), "-1234567890123|abcdef0123"},
      {F("%zu|%zx|%hd|%hu|%hhu", static_cast<size_t>(1) << 40, static_cast<size_t>(255), 70000, -1, 300),
       "1099511627776|ff|4464|65535|44"},
      {F("%d", std::numeric_limits<int>::min()), "-2147483648"},
      {F("%I64d", std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {F("%*d|%-*d|%*d", 4, 1, 4, 2, -4, 3), "   1|2   |3   "},
      {F("%.*d|%.*d", 3, 5, -1, 5), "005|5"},
      {F("%r %r %r %r %r %r %r", 1, 2, 3, 4, 11, 21, 112), "1st 2nd 3rd 4th 11th 21st 112th"},
      {F("%r %r %r %6r", 12, 13, 113, 22), "12th 13th 113th   22nd"},
      {F("%p|%#p", reinterpret_cast<void*>(0xBEEF), reinterpret_cast<void*>(0xBEEF)), "BEEF|0xBEEF"},
      {F("100%%|%c%c|%.3c|%3c", 'o', 'k', '=', 'x'), "100%|ok|===|  x"},
  };
  Check(cases, std::size(cases));
}

// Widths stop at 340 characters and integer precision at 310 digits, whatever is asked for. "%*s"
// obeys the same 340 cap, and "%f" stops at 165 decimals.
TEST(StrFormat, WidthAndPrecisionAreCapped) {
  EXPECT_EQ(F("%400d", 1).size(), 340u);
  EXPECT_EQ(F("%.400d", 1).size(), 310u);
  EXPECT_EQ(F("%*s", 1000, "x").size(), 340u);
  EXPECT_EQ(F("%.200f", 1.0).size(), 167u);  // "1." and 165 decimals
}

TEST(StrFormat, Strings) {
  // wide holds raw UTF-16 units. "%!s" in the narrow edition reads such a wide string and writes
  // UTF-8, so these two characters become three bytes.
  const char16_t wide[] = {u'A', 0x00E9, 0};
  const std::string aAcute = F("%!s", wide);
  EXPECT_EQ(aAcute, "A\xC3\xA9");
  EXPECT_EQ(aAcute.size(), 3u);

  // A null string prints nothing in either edition. Precision on "%!s" counts UTF-16 units, so
  // "%!.2s" of "a" plus a surrogate pair keeps only "a", because two units would end inside the
  // pair.
  const Case cases[] = {
      {F("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {F("[%!s]", static_cast<const char16_t*>(nullptr)), "[]"},
      {F("[%6s|%-6s]", "ab", "ab"), "[    ab|ab    ]"},
      {F("[%.2s|%5.1s]", "abcdef", "xyz"), "[ab|    x]"},
      {F("[%!.1s]", wide), "[A]"},
      {F("%!s", u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {F("[%!.2s]", u"a\U0001F600"), "[a]"},  // never half a surrogate pair
  };
  Check(cases, std::size(cases));
}

TEST(StrFormat, FreedString) {
  // The strdup buffer is handed to "%z", and the test keeps no other pointer to it afterwards.
  char* owned = strdup("owned");
  EXPECT_EQ(F("<%z>", owned), "<owned>");  // leak checkers see the release
  // A null "%z" argument prints nothing.
  EXPECT_EQ(F("<%z>", static_cast<char*>(nullptr)), "<>");
}

// Half-way cases at "%.0f" round away from zero: 0.5, 1.5 and 2.5 give 1, 2 and 3. Values such as
// 1.005 and 2.675 print 1.00 and 2.67 because their binary values lie just below the half. A carry
// can add a digit: 9.96 at "%.1f" becomes 10.0.
TEST(StrFormat, FloatingPoint) {
  // inf feeds the rows where infinities take sign flags and width like numbers: "%6f" gives "
  // Inf" and "%-6f" of -inf pads on the right.
  const double inf = std::numeric_limits<double>::infinity();
  // Digits past the 16th significant one are written as zeros. 123456789012345678.0 is stored as
  // 123456789012345680, rounded at 16 digits to 1234567890123457, and then padded with "00".
  // Likewise 1.0 / 3 shows sixteen 3s and then zeros.
  const Case cases[] = {
      {F("%f|%5.2f|%2.02f", 3.14159, 3.14159, 1.5), "3.141590| 3.14|1.50"},
      {F("%.0f|%.0f|%.0f|%.0f", 0.5, 1.5, 2.5, 0.49), "1|2|3|0"},
      {F("%.2f|%.2f|%.1f", 1.005, 2.675, 9.96), "1.00|2.67|10.0"},
      {F("%.20f", 0.1), "0.10000000000000000000"},
      {F("%.20f", 1.0 / 3), "0.33333333333333330000"},
      {F("%f", 1e22), "10000000000000000000000.000000"},
      {F("%.0f", 123456789012345678.0), "123456789012345700"},
      {F("%f", 1e300).substr(0, 20), "10000000000000000000"},
      {F("%.3f|%.3f", 0.0005, 0.0004999), "0.001|0.000"},
      {F("%.1f|%f", -0.04, -0.0), "-0.0|-0.000000"},
      {F("%.0f", 1733990400.0), "1733990400"},
      {F("%08.3f|%-8.2f|%+.1f|% .1f", -3.5, 2.0, 2.0, 2.0), "-003.500|2.00    |+2.0| 2.0"},
      {F("%#.0f|%.0f", 3.0, 3.0), "3.|3"},
      {F("%e|%E|%.2e", 12345.678, 0.000123, 0.0), "1.234568e+04|1.230000E-04|0.00e+00"},
      {F("%e|%.0e", 1e300, 5e-324), "1.000000e+300|5e-324"},
      {F("%g|%g|%g|%g|%g", 100000.0, 1000000.0, 0.0001, 0.00001, 9.9999999), "100000|1e+06|0.0001|1e-05|10"},
      {F("%g|%G|%#g|%.3g|%g", 3.14159, 1e-10, 1.5, 2.0 / 3, 0.0), "3.14159|1E-10|1.50000|0.667|0"},
      {F("%f|%f|%+f|%f", NAN, inf, inf, -inf), "NaN|Inf|+Inf|-Inf"},
      {F("%6f|%-6f|", inf, -inf), "   Inf|-Inf  |"},
      {F("%.3f", 4.9406564584124654e-324), "0.000"},
      {F("%.17e", 2.2250738585072014e-308), "2.22507385850720100e-308"},
      {F("%.2f", 1e-5), "0.00"},
  };
  Check(cases, std::size(cases));
}

// Within 16 significant digits the digits are the exact value rounded at the last place, which is
// what the C library prints too, except at exact ties (it rounds those to even; we round up).
TEST(StrFormat, FloatDigitsAgreeWithTheCLibraryUpTo16Digits) {
  // A fixed seed makes the same 3000 values come up on every run.
  std::mt19937_64 random(20261212);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Exponents from -320 to 308 reach subnormals and values near overflow. When pow overflows or
  // underflows, the value becomes infinite or zero and is skipped.
  std::uniform_int_distribution<int> exponent(-320, 308);
  const char* formats[] = {"%.0e", "%.5e", "%.15e", "%E", "%g", "%.16g", "%#.3G", "%f", "%.3f", "%.12f"};
  int compared = 0;
  for (int k = 0; k < 3000; ++k) {
    double value = mantissa(random) * std::pow(10.0, exponent(random));
    // Every third value is instead a 53-bit integer (a 64-bit draw shifted right by 11), scaled by
    // 2 to a power from 0 down to -79. These are exact binary fractions with long decimal
    // expansions.
    if (k % 3 == 0) value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
    if (!std::isfinite(value) || value == 0) continue;
    if (k % 2) value = -value;
    char exact[80];
    // The C library prints the magnitude with 41 significant digits, which serves as the reference
    // expansion.
    snprintf(exact, sizeof exact, "%.40e", std::fabs(value));
    const int decimalExponent = atoi(strchr(exact, 'e') + 1);
    // digits is that expansion with the point removed. For "1.2345...e+03", digits starts "12345"
    // and decimalExponent is 3.
    const std::string digits = std::string(exact, 1) + std::string(exact + 2, 40);
    for (const char* format : formats) {
      const char conversion = format[strlen(format) - 1];
      const char* dot = strchr(format, '.');
      const int precision = dot ? atoi(dot + 1) : 6;
      // significant is how many significant digits the format keeps. For "%f" it is exponent + 1 +
      // precision, so 1234.5 under "%.3f" gives 3 + 1 + 3 = 7. For "%e" it is precision + 1, and
      // for "%g" it is the precision, 6 when none is given.
      int significant = conversion == 'f'                       ? decimalExponent + 1 + precision
                        : conversion == 'e' || conversion == 'E' ? precision + 1
                                                                 : precision;
      // Beyond 16 digits the formatter pads with zeros and so cannot match. A negative count means
      // "%f" rounds the value to zero, and such cases are not compared.
      if (significant > 16 || significant < 0) continue;
      // A 5 followed only by zeros within the 41 digits is treated as an exact tie, where the two
      // round differently, so it is left out.
      if (digits[significant] == '5' && digits.find_first_not_of('0', significant + 1) == std::string::npos)
        continue;
      char expected[512];
      // The reference formats the signed value with the same format string.
      snprintf(expected, sizeof expected, format, value);
      // ASSERT stops at the first mismatch instead of reporting thousands.
      ASSERT_EQ(F(format, value), expected) << format << " of " << exact;
      ++compared;
    }
  }
  // At least 15000 comparisons must have run, so the skips cannot leave the test nearly empty.
  EXPECT_GT(compared, 15000);
}

TEST(StrFormat, PercentAtEndAndUnknownConversion) {
  // A "%" at the very end is copied as it stands.
  EXPECT_EQ(F("50%"), "50%");
  // An unknown conversion ends the output, keeping only the text before it, so "b" and the "%d"
  // are never reached.
  EXPECT_EQ(F("a%qb%d", 5), "a");
  EXPECT_EQ(F("x%n", nullptr), "x");
  char buffer[8] = "zz";
  // When the unknown conversion comes first, nothing is written: the call returns -1 and the old
  // "zz" is overwritten with an empty string.
  EXPECT_EQ(Str_Format(buffer, 8, "%k"), -1);
  EXPECT_STREQ(buffer, "");
}

// When the output does not fit, size - 2 characters are kept, not size - 1: 5000 'q's into 4096
// leave 4094.
TEST(StrFormat, CutKeepsSizeMinusTwoAndTerminates) {
  const std::string text(5000, 'q');
  std::string buffer(4096, '#');
  buffer.push_back('#');  // a guard past the given size
  EXPECT_EQ(Str_Format(buffer.data(), 4096, "%s", text.c_str()), 4094);
  EXPECT_EQ(strlen(buffer.c_str()), 4094u);
  // The terminator lands at index 4094, and the byte at the given size stays untouched.
  EXPECT_EQ(buffer[4096], '#');

  struct Bound {
    const char* format;
    int size;
    const char* expected;
  } bounds[] = {
      {"abcd", 5, "abcd"},  // fits exactly: size - 1
      {"abcde", 5, "abc"},  // cut: size - 2
      {"ab%s", 5, "abc"},   // "ab" fits; "cdef" is cut to the room of 2, minus 1
      {"abcd%s", 5, "abcd"},  // the cut piece keeps nothing
      {"x", 1, ""},
  };
  for (const Bound& b : bounds) {
    char out[16];
    // Filling with '#' lets out[b.size] show whether anything was written past the given size.
    memset(out, '#', sizeof out);
    // Every row gets "cdef" as its argument, and formats without "%s" ignore it. A size of 1
    // leaves room only for the terminator.
    Str_Format(out, b.size, b.format, "cdef");
    EXPECT_STREQ(out, b.expected) << b.format << " in " << b.size;
    EXPECT_EQ(out[b.size], '#');
  }
}

TEST(StrFormat, CutNeverSplitsACharacter) {
  char out[6];
  // "é€" is 2 + 3 bytes; room for 5 - 1 = 4 would split the euro sign.
  Str_Format(out, sizeof out, "%s", "\xC3\xA9\xE2\x82\xAC!");
  EXPECT_STREQ(out, "\xC3\xA9");
  char16_t wide[4];
  // The cut keeps at most 4 - 2 = 2 units, and keeping a third would split the surrogate pair, so
  // only "ab" remains.
  Str_FormatW(wide, 4, u"%s", u"ab\U0001F600");
  EXPECT_EQ(std::u16string(wide), u"ab");
}

TEST(StrFormat, AppendAndLength) {
  char buffer[16] = "id=";
  // The return value is the count of characters appended, here "42;" = 3.
  EXPECT_EQ(Str_AppendFormat(buffer, sizeof buffer, "%d;", 42), 3);
  EXPECT_STREQ(buffer, "id=42;");
  // "id=42;" fills 6 of the 16 bytes. The ten digits do not fit, so the cut rule keeps 16 - 2 - 6
  // = 8 of them.
  EXPECT_EQ(Str_AppendFormat(buffer, sizeof buffer, "%s", "0123456789"), 8);
  EXPECT_STREQ(buffer, "id=42;01234567");

  int length = 0;
  // FormatLength measures without a buffer, so the 2048-byte limit of F does not apply: 5000 + 1 +
  // 5 = 5006. It returns 1 on success.
  EXPECT_EQ(Str_FormatLength(&length, "%s-%05d", std::string(5000, 'x').c_str(), 7), 1);
  EXPECT_EQ(length, 5006);
  // In the wide edition, "%!s" reads UTF-8 and the length counts UTF-16 units, so the two bytes
  // count as one.
  EXPECT_EQ(Str_FormatLengthW(&length, u"%!s", "\xC3\xA9"), 1);
  EXPECT_EQ(length, 1);
}

TEST(StrFormat, WideEdition) {
  EXPECT_EQ(W(u"%s=%d", u"n", 5), u"n=5");
  // In the wide edition, "%s" takes a wide string and "%!s" takes UTF-8. The four-byte sequence
  // becomes a surrogate pair.
  EXPECT_EQ(W(u"%!s|%!s", "A\xC3\xA9", "\xF0\x9F\x98\x80"), u"A\u00E9|\U0001F600");
  EXPECT_EQ(W(u"%!s", "ok\xC3(rest"), u"ok");  // decoding stops at the bad continuation byte
  // Width pads by units, so "%-4c" adds three spaces. 2.005 prints 2.00 because its binary value
  // lies below the half.
  EXPECT_EQ(W(u"%-4c|%.2f|%r|%08X", u'\u00E9', 2.005, 3, 0xBEEFu), u"\u00E9   |2.00|3rd|0000BEEF");
  // Width counts UTF-16 units, so one unit gets four spaces of padding.
  EXPECT_EQ(W(u"%5s|", u"\u4E2D"), u"    \u4E2D|");
}

}  // namespace
