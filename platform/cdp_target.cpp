// Page targets for jobs: create (optionally in a browser context of their own), attach in flat mode,
// close. Also the base64 codec the protocol uses for binary data.
#include "cdp.h"

#include <nlohmann/json.hpp>

namespace velloc {

using nlohmann::json;

CdpPageTarget CdpOpenPageTarget(CdpConnection& connection, bool isolatedContext, CdpDeadline deadline) {
  CdpPageTarget target;
  json create = {{"url", "about:blank"}};
  if (isolatedContext) {
    json context = connection.Call("", "Target.createBrowserContext", json{{"disposeOnDetach", true}}, deadline);
    target.browserContextId = context.value("browserContextId", std::string());
    create["browserContextId"] = target.browserContextId;
  }
  try {
    json created = connection.Call("", "Target.createTarget", create, deadline);
    target.targetId = created.value("targetId", std::string());
    json attached = connection.Call("", "Target.attachToTarget", json{{"targetId", target.targetId}, {"flatten", true}},
                                    deadline);
    target.sessionId = attached.value("sessionId", std::string());
  } catch (...) {
    CdpClosePageTarget(connection, target, deadline);
    throw;
  }
  return target;
}

void CdpClosePageTarget(CdpConnection& connection, const CdpPageTarget& target, CdpDeadline deadline) {
  try {
    if (!target.targetId.empty()) connection.Call("", "Target.closeTarget", json{{"targetId", target.targetId}}, deadline);
  } catch (const CdpError&) {
  }
  try {
    if (!target.browserContextId.empty()) {
      connection.Call("", "Target.disposeBrowserContext", json{{"browserContextId", target.browserContextId}}, deadline);
    }
  } catch (const CdpError&) {
  }
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool CdpDecodeBase64(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  uint32_t accumulator = 0;
  int bits = 0;
  size_t padding = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    const int value = Base64Value(c);
    if (value < 0 || padding > 0) return false;  // foreign character, or data after the padding
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(accumulator >> bits));
    }
  }
  return padding <= 2 && bits < 6;
}

std::string CdpEncodeBase64(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  if (i < size) {
    uint32_t n = uint32_t(in[i]) << 16;
    if (i + 1 < size) n |= uint32_t(in[i + 1]) << 8;
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < size ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velloc
