// Reading DevTools messages with long strings cut out, and the protocol's base64: both must give
// exactly what the plain JSON reader and a textbook decoder give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cdp.h"
#include "cdp_message.h"

namespace velloc {
namespace {

using nlohmann::json;

std::string Long(char fill, size_t size = 300000) { return std::string(size, fill); }

TEST(CdpMessage, ReadsLargeMessagesAsThePlainReaderDoes) {
  const std::string base64 = Long('A') + "QUJD==";
  const std::string cases[] = {
      // A screenshot reply: one long base64 value among short ones.
      R"({"id":7,"result":{"data":")" + base64 + R"("},"sessionId":"S1"})",
      // Long strings with escapes stay with the reader; quotes after backslash runs are found right.
      R"({"method":"Network.dataReceived","params":{"a":")" + Long('x') + R"(\\","b":"q\"uote\\\"d)" + Long('y') +
          R"(","c":[")" + Long('z') + R"(",")" + Long('w') + R"("]}})",
      // A long key is left alone.
      R"({")" + Long('k') + R"(" : 1, "v": ")" + Long('v') + R"("})",
      // Only short strings, in a large message.
      R"({"id":1,"result":{"list":[)" + [] {
        std::string list;
        for (int i = 0; i < 30000; ++i) list += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
        return list;
      }() + "]}}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    json fast = CdpParseMessage(text.data(), text.size());
    json plain = json::parse(text);
    ASSERT_FALSE(fast.is_discarded());
    EXPECT_TRUE(fast == plain);
  }
}

TEST(CdpMessage, RejectsDamagedMessages) {
  const std::string cases[] = {
      R"({"id":7,"result":{"data":")" + Long('A'),                 // cut inside the long string
      R"({"id":7,"result":{"data":")" + Long('A') + R"("},)",      // cut after it
      "{\"id\":", "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40) + " ... " + text.substr(text.size() > 10 ? text.size() - 10 : 0));
    EXPECT_TRUE(CdpParseMessage(text.data(), text.size()).is_discarded());
  }
}

TEST(CdpBase64, RoundTripsAndRefusesForeignText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("foob"), all}) {
    const std::string text = CdpEncodeBase64(bytes.data(), bytes.size());
    EXPECT_EQ(text.size() % 4, 0u);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(CdpDecodeBase64(text, decoded)) << text;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
  }
  EXPECT_EQ(CdpEncodeBase64("foobar", 6), "Zm9vYmFy");
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(CdpDecodeBase64("Zm9v\r\nYmE=", decoded));  // line breaks are allowed
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "fooba");
  for (const char* bad : {"Zm9v!mFy", "Zm9vY", "Zm=9v", "Zg===="}) {
    EXPECT_FALSE(CdpDecodeBase64(bad, decoded)) << bad;
    EXPECT_TRUE(decoded.empty());
  }
}

}  // namespace
}  // namespace velloc
