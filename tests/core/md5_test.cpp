// MD5: the RFC 1321 test suite, input split at every block boundary, and the order of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "md5.h"

namespace {

// Each test gets one Md5 object. TearDown checks that destroying it nulls the pointer.
class Md5 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Md5_Create(&md5_), 1); }
  void TearDown() override {
    Md5_Destroy(&md5_);
    EXPECT_EQ(md5_, nullptr);
  }
  // The buffer has room for MD5_HEX_SIZE characters. The text is returned as a std::string.
  std::string Hex() {
    char hex[MD5_HEX_SIZE];
    EXPECT_EQ(Md5_Hex(md5_, hex, sizeof hex), 1);
    return hex;
  }
  // Restarts the object, feeds the text in pieces of at most "piece" bytes, and finishes it. For
  // example, 80 bytes in pieces of 55 go in as 55 and then 25. For empty text Update is never
  // called, so the "" case tests finishing with no input.
  std::string Digest(const std::string& text, size_t piece) {
    Md5_Init(md5_);
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece is whatever is left, so it can be shorter than "piece".
      int64_t length = static_cast<int64_t>(std::min(piece, text.size() - at));
      EXPECT_EQ(Md5_Update(md5_, text.data() + at, length), 1);
    }
    Md5_Final(md5_);
    return Hex();
  }
  Md5Struct* md5_ = nullptr;
};

TEST_F(Md5, MatchesTheRfc1321TestSuite) {
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte, and in pieces that straddle the 56- and 64-byte boundaries.
    for (size_t piece : {static_cast<size_t>(1000), static_cast<size_t>(1), static_cast<size_t>(7),
                         static_cast<size_t>(55), static_cast<size_t>(64)}) {
      EXPECT_EQ(Digest(c.text, piece), c.hex) << '"' << c.text << "\" in pieces of " << piece;
    }
  }
}

TEST_F(Md5, PadsEveryLengthAroundABlock) {
  // Lengths 55, 56, 63, 64 and 65 each need a different padding; a million bytes checks the count.
  const struct {
    size_t length;
    const char* hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},   {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},   {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    // The million bytes go in as 244 pieces of 4096 and one of 576.
    EXPECT_EQ(Digest(std::string(c.length, 'a'), 4096), c.hex) << c.length;
  }
}

TEST_F(Md5, HexOnlyAfterFinal) {
  char hex[MD5_HEX_SIZE] = "junk";
  // Before Final, Hex fails and leaves an empty string in the buffer.
  EXPECT_EQ(Md5_Hex(md5_, hex, sizeof hex), 0);
  EXPECT_STREQ(hex, "");
  uint8_t digest[MD5_DIGEST_SIZE];
  EXPECT_EQ(Md5_GetDigest(md5_, digest), 0);

  Md5_Update(md5_, "abc", 3);
  Md5_Final(md5_);
  // After Final, input is refused, and the digest below is still that of "abc".
  EXPECT_EQ(Md5_Update(md5_, "more", 4), 0);  // a finished digest takes no more input
  EXPECT_EQ(Hex(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_EQ(Md5_GetDigest(md5_, digest), 1);
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);

  char16_t wide[MD5_HEX_SIZE];
  ASSERT_EQ(Md5_HexW(md5_, wide, MD5_HEX_SIZE), 1);
  EXPECT_EQ(std::u16string(wide), u"900150983cd24fb0d6963f7d28e17f72");
  char small[MD5_HEX_SIZE - 1] = "junk";
  // A buffer one unit short of MD5_HEX_SIZE is refused and emptied.
  EXPECT_EQ(Md5_Hex(md5_, small, sizeof small), 0);
  EXPECT_STREQ(small, "");

  Md5_Init(md5_);  // starts over
  // Init starts over, so the hex is refused again until Final. Finishing with no input gives the
  // digest of empty text.
  EXPECT_EQ(Md5_Hex(md5_, hex, sizeof hex), 0);
  Md5_Final(md5_);
  EXPECT_EQ(Hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
