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

namespace {

// The targets this page opened (window.open, links with a target), and the ones those opened in
// turn. Once a page is closed the browser no longer names it as their opener, so they are looked up
// before it goes: a window left open would run on in the browser, past the end of its job, for as
// long as the browser lives.
std::vector<std::string> OpenedBy(const json& targets, const std::string& opener) {
  std::vector<std::string> opened = {opener};
  for (size_t next = 0; next < opened.size(); next++)
    for (const json& info : targets.value("targetInfos", json::array()))
      if (info.value("openerId", std::string()) == opened[next]) opened.push_back(info.value("targetId", std::string()));
  opened.erase(opened.begin());
  return opened;
}

}  // namespace

int CdpCloseOpenedWindows(CdpConnection& connection, const std::string& openerId, CdpDeadline deadline) {
  json targets;
  try {
    targets = connection.Call("", "Target.getTargets", json::object(), deadline);
  } catch (const std::exception&) {
    return -1;
  }
  int closed = 0;
  for (const std::string& id : OpenedBy(targets, openerId)) {
    try {
      connection.Call("", "Target.closeTarget", json{{"targetId", id}}, deadline);
      closed++;
    } catch (const std::exception&) {
    }
  }
  return closed;
}

void CdpClosePageTarget(CdpConnection& connection, const CdpPageTarget& target, CdpDeadline deadline) {
  if (connection.IsReaderThread()) {
    // No answer can be waited for here, and the connection may be gone before one comes: the page
    // is closed without looking for the windows it opened.
    if (!target.targetId.empty()) {
      connection.CallAsync("", "Target.closeTarget", json{{"targetId", target.targetId}}, deadline, nullptr);
    }
    if (!target.browserContextId.empty()) {
      connection.CallAsync("", "Target.disposeBrowserContext", json{{"browserContextId", target.browserContextId}},
                           deadline, nullptr);
    }
    return;
  }
  if (!target.targetId.empty()) {
    CdpCloseOpenedWindows(connection, target.targetId, deadline);
    try {
      connection.Call("", "Target.closeTarget", json{{"targetId", target.targetId}}, deadline);
    } catch (const std::exception&) {
    }
  }
  try {
    if (!target.browserContextId.empty()) {
      connection.Call("", "Target.disposeBrowserContext", json{{"browserContextId", target.browserContextId}}, deadline);
    }
  } catch (const std::exception&) {
  }
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Table {
  int8_t value[256];
  constexpr Base64Table() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
};
}  // namespace

bool CdpDecodeBase64(std::string_view text, std::vector<uint8_t>& bytes) {
  static constexpr Base64Table table;
  bytes.clear();
  bytes.resize(text.size() / 4 * 3 + 3);
  uint8_t* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  const size_t n = text.size();
  // Whole groups of four plain characters: the common case, four table lookups per three bytes.
  while (i + 4 <= n) {
    const int a = table.value[in[i]], b = table.value[in[i + 1]], c = table.value[in[i + 2]], d = table.value[in[i + 3]];
    if ((a | b | c | d) < 0) break;
    const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    out[0] = static_cast<uint8_t>(group >> 16);
    out[1] = static_cast<uint8_t>(group >> 8);
    out[2] = static_cast<uint8_t>(group);
    out += 3;
    i += 4;
  }
  // The rest, one character at a time: padding, line breaks, or a bad character.
  uint32_t accumulator = 0;
  int bits = 0;
  size_t padding = 0;
  for (; i < n; ++i) {
    const unsigned char c = in[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    const int value = table.value[c];
    if (value < 0 || padding > 0) {  // foreign character, or data after the padding
      bytes.clear();
      return false;
    }
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<uint8_t>(accumulator >> bits);
    }
  }
  bytes.resize(static_cast<size_t>(out - bytes.data()));
  if (padding > 2 || bits >= 6) {
    bytes.clear();
    return false;
  }
  return true;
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
