// The header block of an intercepted response as the server sent it. The paused response the browser
// hands the interception lacks the lines it keeps from pages (Set-Cookie); the browser reports the
// whole head once more, beside it, as Network.responseReceivedExtraInfo. The page keeps those reports
// until the paused response they belong to takes its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velloc {

class ResponseHeads {
 public:
  // A report of the browser (Network.responseReceivedExtraInfo), on the reader thread.
  void Add(nlohmann::json&& report);
  // The report of the response with this network request id and status, waiting for it at most
  // `wait`; none for a response the browser reports nothing of (one from its cache). A request keeps
  // its id through its redirects: each response takes the oldest report of its status, and the reports
  // before that one, left by responses that took none, are dropped.
  std::optional<nlohmann::json> Take(const std::string& requestId, int status, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<nlohmann::json> reports_;  // oldest first
};

// "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n" for a paused response (Fetch.requestPaused at the
// response stage), given the browser's report of the same response when there is one. The report's raw
// text is the head as it came (HTTP/1); without it (HTTP/2 and 3, or no report) the block holds the
// paused response's lines in their order, then the lines only the report has, each value of a
// repeated header on a line of its own.
std::string ResponseHeaderBlock(const nlohmann::json& paused, const nlohmann::json* report);

// The usual reason phrase of an HTTP status ("Not Found" for 404); "" for a status without one here.
const char* HttpReasonPhrase(int status);

}  // namespace velloc
