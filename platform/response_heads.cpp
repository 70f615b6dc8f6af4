// Response heads as the server sent them: the browser's reports kept for the paused responses, and
// the header block made from both.
#include "response_heads.h"

#include <algorithm>
#include <cctype>

namespace velloc {

using nlohmann::json;

namespace {

// Reports no paused response took (requests the interception does not see) would pile up: the
// oldest go first.
constexpr size_t kMaxReports = 256;

// Compares without regard to case. Each char goes through unsigned char before tolower, so
// negative chars are never passed to it.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A non-string value becomes its JSON text, so 5 becomes "5".
std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

// A code not listed gives "", which ResponseHeaderBlock treats as no reason phrase.
const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

void ResponseHeads::Add(json&& report) {
  {
    // At most kMaxReports are kept, and the oldest is dropped first. Waiters are woken after the
    // lock is released.
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(std::move(report));
    if (reports_.size() > kMaxReports) reports_.pop_front();
  }
  added_.notify_all();
}

// The deadline is fixed once, so spurious wakeups do not lengthen the wait. A report matches only
// when both requestId and statusCode are equal.
std::optional<json> ResponseHeads::Take(const std::string& requestId, int status, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto match = std::find_if(reports_.begin(), reports_.end(), [&](const json& report) {
      return report.value("requestId", std::string()) == requestId && report.value("statusCode", 0) == status;
    });
    if (match != reports_.end()) {
      json report = std::move(*match);
      const auto end = reports_.erase(match);
      // Reports for the same request that came before the match are dropped too, as when taking
      // the final response after a redirect. Only the range before the match is searched, so later
      // reports stay.
      const auto stale = std::remove_if(reports_.begin(), end, [&](const json& earlier) {
        return earlier.value("requestId", std::string()) == requestId;
      });
      reports_.erase(stale, end);
      return report;
    }
    // A wakeup without a timeout searches again, because a new report may match or the wakeup was
    // spurious.
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::string ResponseHeaderBlock(const json& paused, const json* report) {
  // The report's raw header text is preferred. Trailing line breaks are trimmed, then exactly one
  // blank line is added.
  std::string raw = report != nullptr ? report->value("headersText", std::string()) : std::string();
  if (!raw.empty()) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    return raw + "\r\n\r\n";
  }
  const int status = paused.value("responseStatusCode", 0);
  std::string reason = paused.value("responseStatusText", std::string());
  if (reason.empty()) reason = HttpReasonPhrase(status);
  // Example: 404 with no status text gives "HTTP/1.1 404 Not Found\r\n". An unlisted 299 gives
  // "HTTP/1.1 299\r\n".
  std::string block = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
  const json lines = paused.value("responseHeaders", json::array());
  for (const json& line : lines) block += line.value("name", std::string()) + ": " + Text(line.value("value", json())) + "\r\n";
  const json reported = report != nullptr ? report->value("headers", json::object()) : json::object();
  for (const auto& item : reported.items()) {
    // Named copies: a lambda cannot capture a structured binding on every compiler we build with.
    const std::string name = item.key();
    const json& value = item.value();
    // A reported header that the paused response already lists, compared without case, is skipped
    // so that no header appears twice.
    const bool shown = std::any_of(lines.begin(), lines.end(),
                                   [&](const json& line) { return SameName(line.value("name", std::string()), name); });
    if (shown) continue;
    // The browser joins the values of a repeated header with line breaks.
    const std::string values = Text(value);
    // Splits the joined value into one header line per part. The <= test makes an empty value
    // still give one line with nothing after ": ". A trailing '\n' also gives a final empty line.
    for (size_t start = 0; start <= values.size();) {
      size_t end = values.find('\n', start);
      if (end == std::string::npos) end = values.size();
      block += name + ": " + values.substr(start, end - start) + "\r\n";
      start = end + 1;
    }
  }
  // The blank line ends the header block.
  return block + "\r\n";
}

}  // namespace velloc
