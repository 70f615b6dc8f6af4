// Bounded copy and append, trimming, replacing, searching and the UTF-8 <-> UTF-16 conversion.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tarn-str.h"

namespace {

TEST(StrText, CopyCutsAtSizeMinusOneAndTerminates) {
  char target[8];
  memset(target, '#', sizeof target);
  // Str_Copy keeps size - 1 characters, unlike the formatter's size - 2, and returns 0 when it had
  // to cut.
  EXPECT_EQ(Str_Copy(target, "abcdefghij", 5), 0);
  EXPECT_STREQ(target, "abcd");
  EXPECT_EQ(target[5], '#');
  EXPECT_EQ(Str_Copy(target, "abcd", 5), 1);
  EXPECT_STREQ(target, "abcd");
  // An empty string into size 1 fits exactly.
  EXPECT_EQ(Str_Copy(target, "", 1), 1);
  // Size 0 holds nothing, so the call returns 0.
  EXPECT_EQ(Str_Copy(target, "x", 0), 0);

  char16_t wide[4];
  EXPECT_EQ(Str_CopyW(wide, u"wxyz", 4), 0);
  EXPECT_EQ(std::u16string(wide), u"wxy");
  // A cut that would fall inside a surrogate pair drops the whole character.
  EXPECT_EQ(Str_CopyW(wide, u"ab\U0001F600", 4), 0);
  EXPECT_EQ(std::u16string(wide), u"ab");
  // 'a' plus a pair is 3 units, which fits exactly in 4.
  EXPECT_EQ(Str_CopyW(wide, u"a\U0001F600", 4), 1);
  EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
}

TEST(StrText, AppendRefusesWhatDoesNotFit) {
  char target[12] = "abcde";
  // Append is all or nothing: 5 + 10 = 15 characters exceed the 11 available, so target stays
  // unchanged.
  EXPECT_EQ(Str_Append(target, "0123456789", 12), 0);
  EXPECT_STREQ(target, "abcde");
  EXPECT_EQ(Str_Append(target, "012345", 12), 1);  // exactly 11 characters
  EXPECT_STREQ(target, "abcde012345");
  EXPECT_EQ(Str_Append(target, "", 12), 1);

  char16_t wide[6] = u"ab";
  // 2 + 4 = 6 units would need 7 with the terminator.
  EXPECT_EQ(Str_AppendW(wide, u"cdef", 6), 0);
  EXPECT_EQ(Str_AppendW(wide, u"cde", 6), 1);
  EXPECT_EQ(std::u16string(wide), u"abcde");
  EXPECT_EQ(Str_LengthW(wide), 5);
  EXPECT_EQ(Str_Length("abc"), 3);
}

TEST(StrText, TrimReplaceFind) {
  char text[32] = "\t  padded text \r\n";
  // Tabs, spaces, CR and LF go from both ends, while the inner space stays.
  Str_TrimWhitespace(text);
  EXPECT_STREQ(text, "padded text");
  char quoted[16] = "\"\"q\"\"";
  // Every character of the set is trimmed repeatedly from both ends.
  Str_Trim(quoted, "\"");
  EXPECT_STREQ(quoted, "q");
  char all[8] = "xxxx";
  Str_Trim(all, "x");
  EXPECT_STREQ(all, "");

  char path[16] = "a\\b\\c";
  EXPECT_EQ(Str_ReplaceChar('\\', '/', path), 1);
  EXPECT_STREQ(path, "a/b/c");
  EXPECT_EQ(Str_ReplaceChar('?', '!', path), 0);
  // Replacing with 0 writes a terminator at the first '/', so the text ends after "a".
  EXPECT_EQ(Str_ReplaceChar('/', 0, path), 1);
  EXPECT_STREQ(path, "a");

  int position = 0;
  // position gets the index of the first match, 2 for the first 'l'.
  EXPECT_EQ(Str_FindChar("hello", 'l', &position), 1);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(Str_FindCharW(u"hello", u'z', &position), 0);
  // When nothing is found, the call returns 0 and position is set to -1.
  EXPECT_EQ(position, -1);
}

TEST(StrText, ReplaceEveryOccurrenceWithinTheSize) {
  struct {
    const char* text;
    const char* find;
    const char* replace;
    int size;
    int result;
    const char* expected;
  } cases[] = {
      {"a.b.c", ".", "::", 16, 1, "a::b::c"},
      {"aaaa", "aa", "a", 16, 1, "aa"},
      {"xyz", "q", "r", 16, 1, "xyz"},
      {"a.b.c", ".", "::", 7, 0, "a.b.c"},  // 7 characters do not fit in 7
      {"a.b.c", ".", "::", 8, 1, "a::b::c"},
      {"abab", "ab", "", 16, 1, ""},
      {"abc", "", "x", 16, 0, "abc"},
  };
  for (const auto& c : cases) {
    // 16 bytes match the largest size in the table, so size never exceeds the real storage.
    char text[16];
    strcpy(text, c.text);
    EXPECT_EQ(Str_Replace(c.find, c.replace, text, c.size), c.result) << c.text << " " << c.find;
    EXPECT_STREQ(text, c.expected);
  }
  char16_t wide[16] = u"{x}/{x}";
  EXPECT_EQ(Str_ReplaceW(u"{x}", u"dir", wide, 16), 1);
  EXPECT_EQ(std::u16string(wide), u"dir/dir");
}

TEST(StrText, Utf8RoundTrips) {
  // The texts cover the empty string, one-, two- and three-byte characters, the replacement
  // character and surrogate pairs.
  const std::u16string texts[] = {u"", u"plain", u"A\u00E9\u00DF", u"\u20AC\u4E2D\uFFFD",
                                  u"emoji \U0001F600 and \U00010348"};
  for (const std::u16string& text : texts) {
    char bytes[64];
    char16_t back[64];
    ASSERT_EQ(Str_WideToUtf8(bytes, text.c_str(), sizeof bytes), 1);
    ASSERT_EQ(Str_Utf8ToWide(back, bytes, 64), 1);
    EXPECT_EQ(std::u16string(back), text);
  }
  char bytes[16];
  Str_WideToUtf8(bytes, u"A\u00E9\u20AC", sizeof bytes);
  EXPECT_STREQ(bytes, "A\xC3\xA9\xE2\x82\xAC");
}

TEST(StrText, Utf8EdgeCases) {
  char bytes[16];
  // A lone surrogate half is written on its own, three bytes.
  const char16_t lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(Str_WideToUtf8(bytes, lone, sizeof bytes), 1);
  EXPECT_STREQ(bytes, "\xED\xA0\x80x");
  // Both halves of a pair written separately (older files) still read back as the same units.
  char16_t wide[16];
  EXPECT_EQ(Str_Utf8ToWide(wide, "\xED\xA0\xBD\xED\xB8\x80", 16), 1);
  EXPECT_EQ(std::u16string(wide), u"\U0001F600");

  struct {
    const char* input;
    std::u16string expected;
    int result;
  } decoding[] = {
      {"ab\xC3(cd", u"ab", 0},       // a bad continuation byte stops decoding
      {"ab\xE2\x82", u"ab", 0},      // a sequence cut by the end of the text
      {"a\x80" "b", u"a\uFFFDb", 1},  // a stray continuation byte
      {"\xF8z", u"\uFFFDz", 1},
  };
  for (const auto& c : decoding) {
    EXPECT_EQ(Str_Utf8ToWide(wide, c.input, 16), c.result) << c.input;
    EXPECT_EQ(std::u16string(wide), c.expected) << c.input;
  }
}

TEST(StrText, Utf8ConversionStopsWhenTheTargetIsFull) {
  char bytes[5];
  memset(bytes, '#', sizeof bytes);
  // With 5 bytes, the terminator and "ab" leave 2.
  EXPECT_EQ(Str_WideToUtf8(bytes, u"ab\u20AC", 5), 0);  // the euro sign needs 3 of the 2 left
  EXPECT_STREQ(bytes, "ab");
  char16_t wide[3];
  // 'x' leaves one unit besides the terminator, and the pair needs two, so it is dropped and 0 is
  // returned.
  EXPECT_EQ(Str_Utf8ToWide(wide, "x\xF0\x9F\x98\x80", 3), 0);  // a pair does not fit in 1
  EXPECT_EQ(std::u16string(wide), u"x");
  // Plain text is cut at size - 1 and also returns 0.
  EXPECT_EQ(Str_Utf8ToWide(wide, "xyz", 3), 0);
  EXPECT_EQ(std::u16string(wide), u"xy");
}

TEST(StrTextDeathTest, NullPointerIsFatal) {
  // A null pointer ends the process with code 1 and the message. EXPECT_EXIT runs the call in a
  // child process.
  EXPECT_EXIT(Str_Length(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  char target[4];
  EXPECT_EXIT(Str_Copy(target, nullptr, 4), testing::ExitedWithCode(1), "Invalid pointer");
}

}  // namespace
