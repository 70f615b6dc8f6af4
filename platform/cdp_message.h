// Reading one DevTools message. Screenshots and response bodies arrive as base64 strings of tens of
// megabytes; the JSON reader is slow on such strings, so long plain strings are cut out with memchr,
// the small remainder is parsed, and the strings are moved back into place.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace velloc {

// The parsed message, or a discarded value (is_discarded()) when the text is not JSON.
nlohmann::json CdpParseMessage(const char* data, size_t size);

}  // namespace velloc
