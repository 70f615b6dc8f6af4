// Response heads without a browser: the header block made from a paused response and the browser's
// report of it, and the reports matched to their responses through redirects.
#include <gtest/gtest.h>

#include <thread>

#include "response_heads.h"

using namespace velloc;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A paused response as the browser gives it: the Set-Cookie lines are missing.
json Paused(int status) {
  return {{"responseStatusCode", status},
          {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html"}},
                                           {{"name", "X-Conf-Marker"}, {"value", "present"}}})}};
}

json Report(const std::string& id, int status, const std::string& text = "") {
  json report = {{"requestId", id},
                 {"statusCode", status},
                 {"headers", {{"Content-Type", "text/html"}, {"Set-Cookie", "srv=42; Path=/\nb=2"}, {"X-Conf-Marker", "present"}}}};
  if (!text.empty()) report["headersText"] = text;
  return report;
}

TEST(ResponseHeaderBlock, KeepsEveryLineTheServerSent) {
  const std::string raw = "HTTP/1.1 200 OK\r\nSet-Cookie: srv=42; Path=/\r\nX-Conf-Marker: present\r\n"
                          "Set-Cookie: b=2\r\nContent-Type: text/html\r\n";
  const json withText = Report("1", 200, raw + "\r\n");
  const json withoutText = Report("1", 200);
  struct Case {
    const char* name;
    const json* report;
    std::string block;
  };
  const Case cases[] = {
      // HTTP/1: the raw head, in its order, ended by one empty line.
      {"raw text", &withText, raw + "\r\n"},
      // HTTP/2: the paused response's lines in order, then the hidden ones, one line per value.
      {"no raw text", &withoutText,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Conf-Marker: present\r\nSet-Cookie: srv=42; Path=/\r\n"
       "Set-Cookie: b=2\r\n\r\n"},
      // No report (a response from the cache): the paused response alone.
      {"no report", nullptr, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Conf-Marker: present\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResponseHeaderBlock(Paused(200), c.report), c.block);
  }
}

// A request keeps its id through its redirects: each response takes the report of its own status,
// and a report its response never took does not stand in for a later one.
TEST(ResponseHeads, EachResponseTakesItsOwnReport) {
  ResponseHeads heads;
  heads.Add(Report("7", 301, "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\n\r\n"));
  heads.Add(Report("8", 200, "HTTP/1.1 200 OK\r\nX-Other: 8\r\n\r\n"));
  heads.Add(Report("7", 302, "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n"));
  heads.Add(Report("7", 200, "HTTP/1.1 200 OK\r\nX-End: 7\r\n\r\n"));

  // The 301 was never taken (its pause took none); the 302 takes its own and drops it.
  auto second = heads.Take("7", 302, 0ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("headersText", std::string()).find("HTTP/1.1 302"), 0u);
  EXPECT_FALSE(heads.Take("7", 301, 0ms)) << "the earlier report is gone";
  auto last = heads.Take("7", 200, 0ms);
  ASSERT_TRUE(last);
  EXPECT_NE(last->value("headersText", std::string()).find("X-End: 7"), std::string::npos);
  EXPECT_FALSE(heads.Take("7", 200, 0ms)) << "a report is taken once";
  EXPECT_TRUE(heads.Take("8", 200, 0ms)) << "other requests keep theirs";
}

// A report that comes after its paused response still reaches it within the wait; none comes for a
// response from the cache, and the wait ends.
TEST(ResponseHeads, WaitsForALateReport) {
  ResponseHeads heads;
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    heads.Add(Report("9", 200, "HTTP/1.1 200 OK\r\n\r\n"));
  });
  EXPECT_TRUE(heads.Take("9", 200, 5s));
  late.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(heads.Take("10", 200, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
