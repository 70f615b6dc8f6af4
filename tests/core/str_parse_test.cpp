// Number parsing with its failure rule, comparisons, the text CRC and GUIDs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tarn-str.h"

namespace {

// Leading spaces are skipped, and parsing stops at the first non-digit, so "-17 apples" gives -17.
// "true" and "false" in any case give 1 and 0, but "truex" fails. Out-of-range values clamp to the
// int limits and still return 1. A failure writes 0 over the -99. "-0" is refused.
TEST(StrParse, ToInt) {
  struct {
    const char* text;
    int result;
    int value;
  } cases[] = {
      {"42", 1, 42},          {"-17 apples", 1, -17}, {"  8", 1, 8},
      {"true", 1, 1},         {"TRUE", 1, 1},         {"False", 1, 0},
      {"0", 1, 0},            {"007", 1, 7},          {"abc", 0, 0},
      {"", 0, 0},             {"-0", 0, 0},           {"truex", 0, 0},
      {"99999999999", 1, 2147483647},                 {"-99999999999", 1, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    int value = -99;
    EXPECT_EQ(Str_ToInt(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    // Each byte widens to one char16_t. That is enough for these ASCII rows, so both editions are
    // held to the same table.
    std::u16string wide(c.text, c.text + strlen(c.text));
    value = -99;
    EXPECT_EQ(Str_ToIntW(wide.c_str(), &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(StrParse, ToInt64AndFloats) {
  int64_t big = 0;
  EXPECT_EQ(Str_ToInt64("9000000000123", &big), 1);
  EXPECT_EQ(big, 9000000000123LL);
  EXPECT_EQ(Str_ToInt64W(u"true", &big), 0);  // no words for 64-bit values
  // INT64_MIN parses exactly, with no clamping.
  EXPECT_EQ(Str_ToInt64("-9223372036854775808", &big), 1);
  EXPECT_EQ(big, INT64_MIN);

  double d = 1;
  // Trailing text after the number is ignored.
  EXPECT_EQ(Str_ToDouble("2.5e3x", &d), 1);
  EXPECT_EQ(d, 2500.0);
  EXPECT_EQ(Str_ToDouble(" -0.125", &d), 1);
  EXPECT_EQ(d, -0.125);
  // "0.0" succeeds, so a zero result alone does not signal failure; the return value does.
  EXPECT_EQ(Str_ToDouble("0.0", &d), 1);
  EXPECT_EQ(Str_ToDouble("zero", &d), 0);
  EXPECT_EQ(d, 0.0);
  float f = 0;
  EXPECT_EQ(Str_ToFloatW(u"+1.5", &f), 1);
  EXPECT_EQ(f, 1.5f);
  // A non-ASCII first character fails.
  EXPECT_EQ(Str_ToFloatW(u"\u00E9", &f), 0);
}

TEST(StrCompare, EqualityAndOrder) {
  // Str_Compare returns 1 for equal and 0 otherwise, and it is case-sensitive.
  EXPECT_EQ(Str_Compare("abc", "abc"), 1);
  EXPECT_EQ(Str_Compare("abc", "ABC"), 0);
  EXPECT_EQ(Str_CompareNoCase("Hello", "hELLO"), 1);
  EXPECT_EQ(Str_CompareNoCaseW(u"\u00C9", u"\u00E9"), 0);  // only A-Z fold
  // A prefix is not equal under the no-case compare.
  EXPECT_EQ(Str_CompareNoCase("abc", "abcd"), 0);

  struct {
    const char* a;
    const char* b;
    int order;
  } orders[] = {{"a", "b", -1}, {"b", "a", 1}, {"ab", "a", 1}, {"", "", 0}, {"\xC3", "z", 1}};
  for (const auto& c : orders) {
    int order = 99;
    // CompareOrder returns 1 only for equal strings and reports -1, 0 or 1 through order. Bytes
    // compare unsigned, so 0xC3 sorts after 'z'.
    EXPECT_EQ(Str_CompareOrder(c.a, c.b, &order), c.order == 0 ? 1 : 0);
    EXPECT_EQ(order, c.order) << c.a << " vs " << c.b;
  }
  int order = 0;
  // Wide units also compare unsigned: 0xFFFF sorts after 'a'.
  EXPECT_EQ(Str_CompareOrderW(u"\uFFFF", u"a", &order), 0);
  EXPECT_EQ(order, 1);
}

TEST(StrCompare, BoundedAndPrefix) {
  EXPECT_EQ(Str_CompareN("abcdef", "abcxyz", 3), 1);
  EXPECT_EQ(Str_CompareN("abcdef", "abcxyz", 4), 0);
  // Strings that end together before the count compare equal, but "ab" against "abc" differs at
  // the third position.
  EXPECT_EQ(Str_CompareN("ab", "ab", 10), 1);  // a common end before the count
  EXPECT_EQ(Str_CompareN("ab", "abc", 10), 0);
  // Only the first 5 units, "HTTP/" and "http/", are compared, so the versions after them do not
  // matter.
  EXPECT_EQ(Str_CompareNoCaseNW(u"HTTP/1.1", u"http/2", 5), 1);
  EXPECT_EQ(Str_StartsWithNoCase("Content-Type: x", "content-type"), 1);
  // A prefix longer than the text never matches.
  EXPECT_EQ(Str_StartsWithNoCaseW(u"Con", u"content"), 0);
  EXPECT_EQ(Str_StartsWithNoCase("anything", ""), 1);
}

// The CRC runs over each UTF-16 unit as two little-endian bytes, and empty text gives 0.
TEST(StrCrc, OverUtf16LittleEndianBytes) {
  struct {
    const char16_t* text;
    uint32_t crc;
  } cases[] = {{u"", 0}, {u"123456789", 0xA290E877u}, {u"/usr/lib/libvelloc.so", 0x83786A38u},
               {u"\u00E9\u4E2D", 0x3B7DE7D6u}};
  for (const auto& c : cases) {
    // Starting crc at 1 shows that the call overwrites it.
    uint32_t crc = 1;
    EXPECT_EQ(Str_Crc32(c.text, &crc), 1);
    EXPECT_EQ(crc, c.crc);
  }
}

TEST(StrGuid, VersionFourUpperCaseAndFresh) {
  // The shape requires version digit 4 and a variant digit from 8 to B, all in uppercase hex.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::u16string> seen;
  for (int k = 0; k < 50; ++k) {
    // 37 units hold the 36 characters and the terminator.
    char16_t guid[37];
    ASSERT_EQ(Str_NewGuid(guid, 37), 1);
    // Every unit is ASCII, so narrowing them one by one keeps the text.
    const std::string narrow(guid, guid + 36);
    EXPECT_TRUE(std::regex_match(narrow, shape)) << narrow;
    seen.insert(guid);
  }
  // All 50 must differ.
  EXPECT_EQ(seen.size(), 50u);
  char16_t small[36] = u"old";
  // 36 units leave no room for the terminator, so the call fails and empties the target.
  EXPECT_EQ(Str_NewGuid(small, 36), 0);
  EXPECT_EQ(small[0], 0);
}

}  // namespace
