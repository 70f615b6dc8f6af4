// Reading one DevTools message quickly even when it carries megabytes of base64 (see cdp_message.h).
#include "cdp_message.h"

#include <cstring>
#include <string>
#include <vector>

namespace velloc {

using nlohmann::json;

namespace {

// Messages below this size go straight to the JSON reader; strings at least this long and free of
// escapes are cut out of larger ones.
constexpr size_t kLargeMessage = 256 * 1024;
constexpr size_t kLongString = 16 * 1024;
// The stand-in written in place of a cut-out string: a control character no real string of the
// protocol starts with, then the index.
constexpr char kStandInPrefix[] = "\x01velloc-long-string:";

void PutBack(json& value, std::vector<std::string>& strings) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > sizeof kStandInPrefix - 1 && text.compare(0, sizeof kStandInPrefix - 1, kStandInPrefix) == 0) {
      const size_t index = std::stoul(text.substr(sizeof kStandInPrefix - 1));
      if (index < strings.size()) value = std::move(strings[index]);
    }
  } else if (value.is_structured()) {
    for (auto& element : value) PutBack(element, strings);
  }
}

}  // namespace

json CdpParseMessage(const char* data, size_t size) {
  if (size < kLargeMessage) return json::parse(data, data + size, nullptr, false);

  std::vector<std::string> strings;
  std::string remainder;
  const char* end = data + size;
  const char* copied = data;  // start of the text not yet copied into remainder
  const char* cursor = data;
  for (;;) {
    const char* open = static_cast<const char*>(memchr(cursor, '"', static_cast<size_t>(end - cursor)));
    if (open == nullptr) break;
    // The closing quote is the first one not escaped by an odd run of backslashes.
    const char* close = open + 1;
    for (;;) {
      close = static_cast<const char*>(memchr(close, '"', static_cast<size_t>(end - close)));
      if (close == nullptr) return json::parse(data, data + size, nullptr, false);  // let the reader say why
      size_t backslashes = 0;
      for (const char* p = close - 1; p > open && *p == '\\'; --p) ++backslashes;
      if (backslashes % 2 == 0) break;
      ++close;
    }
    const size_t length = static_cast<size_t>(close - open - 1);
    const char* next = close + 1;
    while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r')) ++next;
    const bool isKey = next < end && *next == ':';
    if (length >= kLongString && !isKey && memchr(open + 1, '\\', length) == nullptr) {
      remainder.append(copied, open);
      remainder += "\"\\u0001";
      remainder += kStandInPrefix + 1;
      remainder += std::to_string(strings.size());
      remainder += '"';
      strings.emplace_back(open + 1, length);
      copied = close + 1;
    }
    cursor = close + 1;
  }
  if (strings.empty()) return json::parse(data, data + size, nullptr, false);
  remainder.append(copied, end);
  json message = json::parse(remainder, nullptr, false);
  if (!message.is_discarded()) PutBack(message, strings);
  return message;
}

}  // namespace velloc
