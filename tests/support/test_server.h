// A small HTTP/1.1 server for integration tests: listens on 127.0.0.1 on a port the system picks,
// serves the files of tests/pages/ and scripted routes, keeps connections alive, records every request
// and stops cleanly even while requests are still hanging or streaming.
//
//   TestServer server;                       // started at once
//   server.Route("/r", [](const TestRequest&, TestResponse& r) { r.Redirect(302, "/index.html"); });
//   navigate to server.Url("/r") ...
//   EXPECT_EQ(server.RequestsTo("/index.html").size(), 1u);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velloc::test {

struct TestRequest {
  std::string method;   // "GET"
  std::string target;   // as sent: "/path?x=1"
  std::string path;     // "/path" (not percent-decoded)
  std::string query;    // "x=1" (without '?')
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The first header of that name (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Filled in by a route handler. Without a body the response is sent with Content-Length 0.
class TestResponse {
 public:
  void SetStatus(int status, std::string reason = "");  // reason defaults to the usual phrase
  void SetHeader(const std::string& name, const std::string& value);  // replaces
  void AddHeader(const std::string& name, const std::string& value);  // appends
  void SetContentType(const std::string& type) { SetHeader("Content-Type", type); }
  void SetBody(std::string body, const std::string& contentType = "");
  void AddCookie(const std::string& setCookieValue) { AddHeader("Set-Cookie", setCookieValue); }
  void Redirect(int status, const std::string& location);
  // Waits this long before anything is sent (returns early when the server stops).
  void Delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // The request never gets an answer: the connection is held open until the client closes it or the
  // server stops.
  void NeverAnswer() { neverAnswer_ = true; }

  // Streaming: the handler may send the head at once and then the body in chunks
  // (Transfer-Encoding: chunked), sleeping in between with Sleep. Returns false once the client is gone
  // or the server stops. The last chunk is written when the handler returns.
  bool StartChunked();
  bool SendChunk(const std::string& data);
  // Sleeps, returning false early when the server stops.
  bool Sleep(std::chrono::milliseconds duration);

  int Status() const { return status_; }

 private:
  friend class TestServer;
  struct Connection;
  std::string HeadText(bool chunked) const;

  int status_ = 200;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::chrono::milliseconds delay_{0};
  bool neverAnswer_ = false;
  bool chunked_ = false;
  bool headRequest_ = false;
  bool closeConnection_ = false;  // the client asked to close after this response
  Connection* connection_ = nullptr;
};

using TestRouteHandler = std::function<void(const TestRequest& request, TestResponse& response)>;

class TestServer {
 public:
  // Serves files from pagesDirectory (default: the project's tests/pages) on an ephemeral port.
  TestServer();
  explicit TestServer(std::string pagesDirectory);
  ~TestServer();  // Stop()
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const;
  std::string Origin() const;                   // "http://127.0.0.1:<port>"
  std::string Url(const std::string& path) const;  // Origin() + path ("/x" or "x")

  // Routes match the path exactly (without the query) and win over files. Safe while running.
  void Route(const std::string& path, TestRouteHandler handler);
  void RemoveRoute(const std::string& path);

  // Every request received so far, in arrival order (recorded before the handler runs).
  std::vector<TestRequest> Requests() const;
  std::vector<TestRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Waits until at least count requests to path have arrived; false on time-out.
  bool WaitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;

  // Closes the listener and every connection (hanging, slow and streaming ones included) and joins all
  // threads. Safe to call twice.
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The usual media type for a file name's extension ("application/octet-stream" when unknown).
std::string TestContentTypeFor(const std::string& fileName);

}  // namespace velloc::test
