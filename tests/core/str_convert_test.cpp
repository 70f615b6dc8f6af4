// The UTF-8 <-> UTF-16 pair for C++ strings: well-formed output whatever the input.
#include <gtest/gtest.h>

#include <string>

#include "str-convert.h"

namespace {

using velloc::Utf16ToUtf8;
using velloc::Utf16ToWtf8;
using velloc::Utf8ToUtf16;

TEST(StrConvert, Utf8ToUtf16ReplacesEachBrokenSequenceOnceAndGoesOn) {
  const struct {
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"ab\xC3(cd", u"ab\uFFFD(cd"},         // a lead byte without its continuation
      {"a\xE2\x82" "b", u"a\uFFFDb"},         // a sequence cut short: one replacement for its bytes
      {"a\xE2\x82", u"a\uFFFD"},              // ... and at the end of the text
      {"a\x80" "b", u"a\uFFFDb"},             // a stray continuation byte
      {"\xF8z", u"\uFFFDz"},                  // no UTF-8 lead byte
      {std::string("ab\0cd", 5), u"ab"},      // the text ends at a zero byte, as a C string does
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.input;
}

TEST(StrConvert, Utf16ToUtf8WritesALoneSurrogateHalfAsAReplacement) {
  const struct {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{u'x', 0xDC00}, "x\xEF\xBF\xBD"},
      {std::u16string{0xD800}, "\xEF\xBF\xBD"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // a length, not a terminator, ends it
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.input), c.expected) << c.expected;
}

// File names and a child's arguments: a lone half keeps its bytes and reads back as itself.
TEST(StrConvert, Utf16ToWtf8KeepsALoneSurrogateHalf) {
  const std::u16string lone{u'a', 0xD800, u'b', 0xDFFF};
  EXPECT_EQ(Utf16ToWtf8(lone), "a\xED\xA0\x80" "b\xED\xBF\xBF");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToWtf8(lone)), lone);
  EXPECT_EQ(Utf16ToWtf8(u"\U0001F600\u20AC"), "\xF0\x9F\x98\x80\xE2\x82\xAC");
}

}  // namespace
