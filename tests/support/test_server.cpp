// The integration tests' HTTP/1.1 server: one thread accepts, one thread per connection reads requests
// (keep-alive, Content-Length and chunked bodies), records them and answers from a route or a file.
// Stopping writes an eventfd that every wait polls and shuts every socket down, so no thread is left
// blocked in a read, a write or a deliberate hang.
#include "test_server.h"

#include "response_heads.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velloc::test {

namespace {

// Compares byte by byte after tolower, so header names match in any case ("content-length" equals
// "Content-Length"); strings of different length never match.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// Drops leading spaces and tabs and trailing spaces, tabs and CR, so a header line still holding
// the CR that getline leaves ("  text/html \r") becomes "text/html"; all blank gives an empty
// string.
std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The platform's phrase, or a word of its own for a status that has none.
const char* ReasonPhrase(int status) {
  // An empty phrase from the shared table means the status has none, so the status line still gets
  // a non-empty reason word.
  const char* phrase = velloc::HttpReasonPhrase(status);
  return phrase[0] != '\0' ? phrase : "Status";
}

// Value of one hex digit in either case; -1 marks anything else so PercentDecode can leave a
// malformed escape untouched.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes only when two hex digits follow: "%41b" gives "Ab", while "%4" or "%zz" are
// copied as they are; '+' is not turned into a space.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// First header whose name matches in any case; an empty string both when it is absent and when its
// value is empty, which HasHeader tells apart.
std::string TestRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoringCase(header.first, name)) return header.second;
  }
  return std::string();
}

bool TestRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsIgnoringCase(h.first, name); });
}

// Chooses by the text after the last dot, lower-cased, so "Page.HTML" gives "text/html;
// charset=utf-8"; no dot or an unlisted extension gives application/octet-stream.
std::string TestContentTypeFor(const std::string& fileName) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css"},                  {"js", "text/javascript"},
      {"json", "application/json"},         {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml"},                  {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"webp", "image/webp"},               {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},                 {"pdf", "application/pdf"},
      {"zip", "application/zip"},           {"woff2", "font/woff2"},
  };
  const size_t dot = fileName.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = fileName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return tolower(c); });
    auto it = types.find(extension);
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

// ---- Server state ------------------------------------------------------------------------------

struct TestServer::State {
  // Kept without trailing slashes, so joining it with a request path that starts with '/' yields
  // one slash.
  std::string pagesDirectory;
  int listenFd = -1;
  // Written once by Stop and never read, so it stays readable and every later poll sees it at
  // once.
  int stopFd = -1;  // eventfd, readable once stopping: every wait polls it
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable requestArrived;
  // Handlers are held by shared_ptr so Answer can keep one running after Route or RemoveRoute
  // replaces the map entry.
  std::map<std::string, std::shared_ptr<TestRouteHandler>> routes;
  // Every parsed request in arrival order, guarded by mutex; requestArrived is signalled after
  // each append.
  std::vector<TestRequest> requests;

  struct ClientThread {
    // Each thread's lambda holds a reference to its own element, which stays valid because a
    // std::list does not move elements when others are added or erased.
    std::thread thread;
    int fd = -1;
    // Set by the connection thread as its last step; JoinFinishedClients only joins threads that
    // set it, so the join returns quickly.
    std::atomic<bool> finished{false};
  };
  std::mutex clientsMutex;
  std::list<ClientThread> clients;
  std::thread acceptor;
  std::once_flag stopOnce;

  // Waits until fd has one of events, the server stops, or the time runs out (-1 = no limit).
  // Returns the fd's revents, 0 on time-out, -1 when stopping.
  int WaitFor(int fd, short events, int timeoutMs) const {
    // The stop eventfd is always polled first; with fd below 0 only it is watched, which turns the
    // call into an interruptible sleep.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    const int count = fd >= 0 ? 2 : 1;
    for (;;) {
      int ready = poll(fds, count, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      // Stopping wins over any event on fd, so callers stop reading or writing as soon as Stop
      // begins.
      if (fds[0].revents != 0 || stopping) return -1;
      // With timeoutMs of -1 poll does not time out, so 0 in practice only follows a finite
      // timeout.
      if (ready <= 0) return 0;
      return fds[1].revents;
    }
  }

  void AcceptLoop();
  void ServeConnection(int fd);
  void Answer(int fd, TestRequest& request, bool& keepAlive);
  void ServeFile(const TestRequest& request, TestResponse& response);
  void JoinFinishedClients();
};

struct TestResponse::Connection {
  TestServer::State* server;
  int fd;
  bool broken = false;

  // Loops until all bytes are out; MSG_NOSIGNAL turns a closed peer into an error instead of
  // SIGPIPE. Once broken is set it stays set and every later call returns false without sending.
  bool SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size() && !broken) {
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        if (server->WaitFor(fd, POLLOUT, -1) < 0) broken = true;
      } else {
        broken = true;
      }
    }
    return !broken;
  }
};

// ---- Response ----------------------------------------------------------------------------------

void TestResponse::SetStatus(int status, std::string reason) {
  status_ = status;
  reason_ = std::move(reason);
}

// Removes every header of that name in any case before appending, so one value remains; AddHeader
// keeps repeats.
void TestResponse::SetHeader(const std::string& name, const std::string& value) {
  headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                [&](const auto& h) { return EqualsIgnoringCase(h.first, name); }),
                 headers_.end());
  headers_.emplace_back(name, value);
}

void TestResponse::AddHeader(const std::string& name, const std::string& value) { headers_.emplace_back(name, value); }

void TestResponse::SetBody(std::string body, const std::string& contentType) {
  body_ = std::move(body);
  if (!contentType.empty()) SetContentType(contentType);
}

void TestResponse::Redirect(int status, const std::string& location) {
  SetStatus(status);
  SetHeader("Location", location);
}

// Builds the status line and headers ending in a blank line. A chunked head drops any
// Content-Length or Transfer-Encoding the handler set and adds its own; otherwise Content-Length
// is added from the body only when the handler gave none, e.g. body "hello" gives "Content-Length:
// 5", also for HEAD, whose body is not sent.
std::string TestResponse::HeadText(bool chunked) const {
  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + (reason_.empty() ? ReasonPhrase(status_) : reason_) + "\r\n";
  bool hasLength = false;
  for (const auto& header : headers_) {
    if (EqualsIgnoringCase(header.first, "Content-Length")) hasLength = true;
    if (chunked && (EqualsIgnoringCase(header.first, "Content-Length") ||
                    EqualsIgnoringCase(header.first, "Transfer-Encoding"))) {
      continue;
    }
    head += header.first + ": " + header.second + "\r\n";
  }
  if (closeConnection_) head += "Connection: close\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  else if (!hasLength) head += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
  head += "\r\n";
  return head;
}

// Without a connection this is a plain sleep; with one it waits on the stop eventfd alone and
// returns true only when the full time passed without a stop.
bool TestResponse::Sleep(std::chrono::milliseconds duration) {
  if (connection_ == nullptr) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  return connection_->server->WaitFor(-1, 0, static_cast<int>(duration.count())) == 0;
}

// May run once per response: the delay is spent before the head and then cleared, and the head is
// sent at once with chunked framing.
bool TestResponse::StartChunked() {
  if (connection_ == nullptr || chunked_) return false;
  if (delay_.count() > 0 && !Sleep(delay_)) return false;
  delay_ = std::chrono::milliseconds(0);
  chunked_ = true;
  return connection_->SendAll(HeadText(true));
}

bool TestResponse::SendChunk(const std::string& data) {
  if (connection_ == nullptr || !chunked_) return false;
  // A zero-size chunk ends a chunked body, so empty data sends nothing; Answer writes the final
  // "0\r\n\r\n" after the handler returns.
  if (data.empty()) return !connection_->broken;  // an empty chunk would end the body
  char size[32];
  // The size line is hex: 26 bytes of data give "1a\r\n", then the data and a CRLF.
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return connection_->SendAll(size + data + "\r\n");
}

// ---- Connections -------------------------------------------------------------------------------

void TestServer::State::AcceptLoop() {
  for (;;) {
    // The one-second limit lets finished connection threads be joined even when no new connection
    // arrives.
    const int events = WaitFor(listenFd, POLLIN, 1000);
    if (events < 0) return;
    JoinFinishedClients();
    if (events == 0) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // TCP_NODELAY so small writes such as single chunks leave at once instead of waiting to be
    // coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(clientsMutex);
    // Checked under clientsMutex: once Stop has set the flag, a connection accepted late is closed
    // instead of getting a thread Stop would not see.
    if (stopping) {
      close(fd);
      return;
    }
    auto& client = clients.emplace_back();
    client.fd = fd;
    client.thread = std::thread([this, fd, &client] {
      ServeConnection(fd);
      // Only shutdown here: closing would free the descriptor number while it is still in clients,
      // where Stop could shut down whatever reused it.
      shutdown(fd, SHUT_RDWR);  // the client sees the end now; the descriptor is closed after the join
      client.finished = true;
    });
  }
}

void TestServer::State::JoinFinishedClients() {
  std::lock_guard<std::mutex> lock(clientsMutex);
  for (auto it = clients.begin(); it != clients.end();) {
    if (it->finished) {
      it->thread.join();
      close(it->fd);
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// Reads more bytes into buffer; false when the peer closed, the socket failed or the server stops.
bool ReadMore(const TestServer::State& state, int fd, std::string& buffer) {
  // Waits without a time limit; only data, a hangup or Stop ends the wait.
  if (state.WaitFor(fd, POLLIN, -1) < 0) return false;
  char chunk[16384];
  ssize_t n;
  do {
    n = recv(fd, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// Reads one line ending in CRLF starting at offset; false if the connection ends first.
bool ReadLine(const TestServer::State& state, int fd, std::string& buffer, size_t& offset, std::string& line) {
  size_t end;
  while ((end = buffer.find("\r\n", offset)) == std::string::npos) {
    // Gives up once more than 1 MiB is buffered without a CRLF, as for a closed connection.
    if (buffer.size() > (1u << 20) || !ReadMore(state, fd, buffer)) return false;
  }
  line = buffer.substr(offset, end - offset);
  offset = end + 2;
  return true;
}

}  // namespace

void TestServer::State::ServeConnection(int fd) {
  // Carries bytes beyond the current request over to the next one on a keep-alive connection; only
  // the bytes consumed are erased at the end of each pass.
  std::string buffer;
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > (1u << 20) || !ReadMore(*this, fd, buffer)) return;
    }
    TestRequest request;
    std::istringstream head(buffer.substr(0, headEnd));
    std::string line, version;
    // getline splits on LF, so each line keeps its CR until Trim removes it.
    std::getline(head, line);
    {
      std::istringstream requestLine(Trim(line));
      // "GET /a?x=1 HTTP/1.1" gives method "GET", target "/a?x=1" and version "HTTP/1.1".
      requestLine >> request.method >> request.target >> version;
    }
    while (std::getline(head, line)) {
      const size_t colon = line.find(':');
      // Lines with no colon are skipped; names are kept as sent and only values are trimmed.
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    size_t offset = headEnd + 4;
    const size_t question = request.target.find('?');
    // With no '?' the npos length takes the whole target; "/a?x=1" gives path "/a" and query
    // "x=1".
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    // Body: by length, or chunked.
    if (EqualsIgnoringCase(request.Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        std::string sizeLine;
        if (!ReadLine(*this, fd, buffer, offset, sizeLine)) return;
        // Parses the hex size, stopping at any extension after it: "1a;ext" gives 26. The loop
        // then waits for the data plus its trailing CRLF.
        const size_t size = strtoul(sizeLine.c_str(), nullptr, 16);
        while (buffer.size() < offset + size + 2) {
          if (!ReadMore(*this, fd, buffer)) return;
        }
        request.body.append(buffer, offset, size);
        offset += size + 2;
        // After the zero chunk offset has passed its CRLF, so the next request starts right after
        // it.
        if (size == 0) break;  // trailers are not expected from browsers
      }
    } else if (const std::string length = request.Header("Content-Length"); !length.empty()) {
      // A value that is not a number parses as 0, giving an empty body.
      const size_t size = strtoul(length.c_str(), nullptr, 10);
      while (buffer.size() < offset + size) {
        if (!ReadMore(*this, fd, buffer)) return;
      }
      request.body = buffer.substr(offset, size);
      offset += size;
    }
    buffer.erase(0, offset);

    // HTTP/1.1 stays open unless the client sends "Connection: close"; other versions stay open
    // only when they ask for keep-alive.
    bool keepAlive = version == "HTTP/1.1" ? !EqualsIgnoringCase(request.Header("Connection"), "close")
                                           : EqualsIgnoringCase(request.Header("Connection"), "keep-alive");
    Answer(fd, request, keepAlive);
    if (!keepAlive || stopping) return;
  }
}

void TestServer::State::Answer(int fd, TestRequest& request, bool& keepAlive) {
  std::shared_ptr<TestRouteHandler> handler;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The request is recorded and waiters woken before the handler runs, so a test can see it even
    // while the handler hangs or sleeps.
    requests.push_back(request);
    auto it = routes.find(request.path);
    // The handler is taken under the lock but run outside it, so a handler may itself call Route,
    // Requests or ClearRequests.
    if (it != routes.end()) handler = it->second;
  }
  requestArrived.notify_all();

  TestResponse::Connection connection{this, fd};
  TestResponse response;
  response.connection_ = &connection;
  response.headRequest_ = request.method == "HEAD";
  response.closeConnection_ = !keepAlive;
  try {
    if (handler) (*handler)(request, response);
    else ServeFile(request, response);
  } catch (const std::exception& error) {
    // Once a chunked head is on the wire the status cannot change, so the exception only ends the
    // body; otherwise the response is replaced by a 500 that keeps the close flag.
    if (!response.chunked_) {
      const bool closeConnection = response.closeConnection_;
      response = TestResponse();
      response.connection_ = &connection;
      response.closeConnection_ = closeConnection;
      response.SetStatus(500);
      response.SetBody(std::string("route handler threw: ") + error.what(), "text/plain");
    }
  }
  for (const auto& header : response.headers_) {
    // A handler that sets "Connection: close" ends the keep-alive loop after this answer.
    if (EqualsIgnoringCase(header.first, "Connection") && EqualsIgnoringCase(header.second, "close")) keepAlive = false;
  }
  if (response.neverAnswer_) {
    // Hold the request until the client gives up or the server stops.
    while (WaitFor(fd, POLLRDHUP, -1) == 0) {
    }
    keepAlive = false;
    return;
  }
  if (response.chunked_) {
    connection.SendAll("0\r\n\r\n");
  } else {
    // A delay cut short by Stop sends nothing and closes the connection.
    if (response.delay_.count() > 0 && !response.Sleep(response.delay_)) {
      keepAlive = false;
      return;
    }
      std::string text = response.HeadText(false);
    if (!response.headRequest_) text += response.body_;
    connection.SendAll(text);
  }
  if (connection.broken) keepAlive = false;
}

void TestServer::State::ServeFile(const TestRequest& request, TestResponse& response) {
  // Checked after decoding, so "/a/%2e%2e/b" becomes "/a/../b" and gets 400 like a plain "/..".
  const std::string path = PercentDecode(request.path);
  if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
      (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
    response.SetStatus(400);
    response.SetBody("bad path\n", "text/plain");
    return;
  }
  std::string file = pagesDirectory + path;
  struct stat info;
  // A directory is served by its index.html, adding a slash only when the path lacks one.
  if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) file += (file.back() == '/' ? "" : "/") + std::string("index.html");
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    response.SetStatus(404);
    response.SetBody("<html><body>Not found: " + path + "</body></html>\n", "text/html; charset=utf-8");
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  // The content type comes from the final file name, so a directory answer is text/html.
  response.SetBody(content.str(), TestContentTypeFor(file));
}

// ---- Server ------------------------------------------------------------------------------------

TestServer::TestServer()
#ifdef VELLOC_TEST_PAGES
    : TestServer(VELLOC_TEST_PAGES)
#else
    : TestServer("tests/pages")
#endif
{
}

TestServer::TestServer(std::string pagesDirectory) : state_(std::make_shared<State>()) {
  state_->pagesDirectory = std::move(pagesDirectory);
  while (!state_->pagesDirectory.empty() && state_->pagesDirectory.back() == '/') state_->pagesDirectory.pop_back();
  state_->stopFd = eventfd(0, EFD_CLOEXEC);
  // Non-blocking, so accept4 after a poll returns at once instead of blocking if the pending
  // connection is gone.
  state_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state_->stopFd < 0 || state_->listenFd < 0) throw std::runtime_error("test server: cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back by getsockname just below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state_->listenFd, 128) != 0 ||
      getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("test server: cannot listen on 127.0.0.1: ") + strerror(errno));
  }
  state_->port = ntohs(address.sin_port);
  State* state = state_.get();
  // The thread holds a raw State pointer; Stop, run by the destructor at the latest, joins it
  // before state_ can be freed.
  state_->acceptor = std::thread([state] { state->AcceptLoop(); });
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  State* state = state_.get();
  // call_once lets Stop and the destructor both run it, with the teardown done once.
  std::call_once(state->stopOnce, [state] {
    state->stopping = true;
    uint64_t one = 1;
    ssize_t ignored = write(state->stopFd, &one, sizeof one);
    (void)ignored;
    // The acceptor is joined before the client list is walked, so no client is added after this
    // point.
    if (state->acceptor.joinable()) state->acceptor.join();
    {
      std::lock_guard<std::mutex> lock(state->clientsMutex);
      // Shutting every client socket down wakes any thread blocked in recv or send, so the joins
      // below finish.
      for (auto& client : state->clients) shutdown(client.fd, SHUT_RDWR);
    }
    std::list<State::ClientThread> clients;
    {
      std::lock_guard<std::mutex> lock(state->clientsMutex);
      // The list is moved out so the threads are joined without holding clientsMutex.
      clients.splice(clients.end(), state->clients);
    }
    for (auto& client : clients) {
      client.thread.join();
      close(client.fd);
    }
    close(state->listenFd);
    close(state->stopFd);
    // Wakes WaitForRequests callers so they re-check their count rather than sleeping out their
    // timeout.
    state->requestArrived.notify_all();
  });
}

int TestServer::Port() const { return state_->port; }

std::string TestServer::Origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string TestServer::Url(const std::string& path) const {
  return Origin() + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void TestServer::Route(const std::string& path, TestRouteHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A second Route for the same path replaces the first; routes match the path exactly, without
  // the query.
  state_->routes[path] = std::make_shared<TestRouteHandler>(std::move(handler));
}

void TestServer::RemoveRoute(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->routes.erase(path);
}

std::vector<TestRequest> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

std::vector<TestRequest> TestServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<TestRequest> matching;
  for (const auto& request : state_->requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void TestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
}

// Counts every recorded request to the path, including those before the call, unless ClearRequests
// ran; returns whether the count was reached within the timeout.
bool TestServer::WaitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->requestArrived.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                             [&](const TestRequest& r) { return r.path == path; })) >= count;
  });
}

}  // namespace velloc::test
