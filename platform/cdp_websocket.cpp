// A remote browser's DevTools WebSocket over Boost.Beast. Every operation on the stream runs on the
// connection's reader thread (the io_context's only thread), as Beast requires; other threads hand
// their messages to it and wait for the write to finish.
#include "cdp_websocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace velloc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// A screenshot band comes back as one base64 message; a tall one runs to hundreds of megabytes.
constexpr size_t kMostMessageBytes = size_t{1} << 30;

// Filled only by ParseEndpoint. The scheme is lower-cased, and the port is always a string of one
// to five digits, defaulted when the address names none.
struct EndpointUrl {
  std::string scheme;  // http, ws or wss
  std::string host;    // without brackets
  std::string port;
  std::string target;  // path and query, "/" at least
};

EndpointUrl ParseEndpoint(const std::string& url) {
  EndpointUrl parsed;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) throw CdpWebSocketError("No browser address: " + url);
  parsed.scheme = url.substr(0, schemeEnd);
  for (char& c : parsed.scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (parsed.scheme != "http" && parsed.scheme != "ws" && parsed.scheme != "wss") {
    throw CdpWebSocketError("A browser address begins with http://, ws:// or wss://: " + url);
  }
  const size_t hostStart = schemeEnd + 3;
  const size_t pathStart = url.find('/', hostStart);
  std::string authority = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  parsed.target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (authority.find('@') != std::string::npos) throw CdpWebSocketError("A browser address holds no user name: " + url);
  size_t portColon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw CdpWebSocketError("Bad browser address: " + url);
    parsed.host = authority.substr(1, close - 1);
    // A port counts only when its colon comes right after the ']', so "[::1]" alone falls back to
    // the default port.
    if (close + 1 < authority.size() && authority[close + 1] == ':') portColon = close + 1;
  } else {
    // Without brackets, the last colon splits host from port. With no colon, rfind gives npos, so
    // the whole authority becomes the host.
    portColon = authority.rfind(':');
    parsed.host = authority.substr(0, portColon);
  }
  // wss defaults to 443, while http and ws default to 80.
  parsed.port = portColon == std::string::npos ? (parsed.scheme == "wss" ? "443" : "80") : authority.substr(portColon + 1);
  if (parsed.host.empty() || parsed.port.empty() ||
      parsed.port.find_first_not_of("0123456789") != std::string::npos || parsed.port.size() > 5) {
    throw CdpWebSocketError("Bad browser address: " + url);
  }
  return parsed;
}

// Runs one asynchronous step to its end on a context nobody else runs; the stream's own expiry bounds it.
template <class Start>
beast::error_code Await(asio::io_context& io, Start&& start) {
  // Starting at would_block means that if run returns without the handler having been called, the
  // caller still sees an error and not success.
  beast::error_code result = asio::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  // A previous run that ran out of work leaves the context stopped, and run would then return at
  // once without restart.
  io.restart();
  io.run();
  return result;
}

// Turns a read or write error into the reason that Run returns and that Send reports.
std::string Describe(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "the remote browser closed the connection";
  if (ec == beast::error::timeout) return "the remote browser did not answer in time";
  return "the connection to the remote browser was lost (" + ec.message() + ")";
}

// The browser checks Host against DNS rebinding: it accepts an address, so the address we reached is
// what we name (a cluster's service name would be refused).
std::string HostHeader(const tcp::endpoint& peer) {
  const auto address = peer.address();
  // IPv6 addresses are bracketed, as in "[::1]:9222".
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(peer.port());
}

// A remote machine that vanishes without closing its connections is noticed in about a minute.
void KeepAlive(tcp::socket& socket) {
  const int fd = socket.native_handle();
  // 30 s idle, then 3 probes 10 s apart, gives the minute. NODELAY stops small protocol messages
  // from waiting to be coalesced.
  int on = 1, idle = 30, interval = 10, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Resolves, then connects to the resolved addresses under the deadline. It returns the peer
// actually reached, which HostHeader turns into the Host value.
tcp::endpoint ConnectTcp(asio::io_context& io, beast::tcp_stream& stream, const EndpointUrl& url, CdpDeadline deadline) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  const auto addresses = resolver.resolve(url.host, url.port, ec);
  if (ec) throw CdpWebSocketError("Cannot find the browser's host " + url.host + ": " + ec.message());
  // This expiry stays set through the TLS and WebSocket handshakes that follow. The callers clear
  // it with expires_never only once the handshake is done.
  stream.expires_at(deadline);
  if (auto connected = Await(io, [&](auto done) { stream.async_connect(addresses, done); })) {
    throw CdpWebSocketError("Cannot connect to the browser at " + url.host + ":" + url.port + ": " + connected.message());
  }
  KeepAlive(stream.socket());
  return stream.socket().remote_endpoint(ec);
}

// One queued message and the wait of the thread that sent it.
struct Outgoing {
  std::string text;
  std::mutex mutex;
  std::condition_variable finished;
  enum class State { Queued, Writing, Written, Failed } state = State::Queued;
  std::string failure;

  // notify_all wakes the sender blocked in Send::wait_until.
  void Finish(State outcome, std::string why = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    state = outcome;
    failure = std::move(why);
    finished.notify_all();
  }
};

template <class Stream>
class Link final : public CdpWebSocket {
 public:
  // Owns its io_context outright, so Run's io_->run() drives only this stream's work.
  Link(std::unique_ptr<asio::io_context> io, std::unique_ptr<websocket::stream<Stream>> ws)
      : io_(std::move(io)), ws_(std::move(ws)) {}

  // Three handler chains run on io_ until stop: the call-expiry timer, the read loop and the wake
  // watcher. The wake fd is dup'ed so that the stream_descriptor closing its copy leaves the
  // caller's fd open.
  std::string Run(const Reader& reader) override {
    asio::posix::stream_descriptor wake(*io_, ::dup(reader.wakeFd));
    asio::steady_timer timer(*io_);
    beast::flat_buffer buffer;
    uint64_t wakes = 0;
    std::string reason;
    // Only the first reason is kept. A later stop, such as the one from a wake read cancelled at
    // shutdown, does not overwrite it.
    auto stop = [&](std::string why) {
      if (reason.empty()) reason = std::move(why);
      io_->stop();
    };

    // Setting a new expiry cancels any pending wait with operation_aborted. That wait's handler
    // then does not re-arm, so calling armTimer again replaces the chain instead of doubling it.
    std::function<void()> armTimer = [&] {
      const CdpDeadline next = reader.expireCalls();
      // With no call pending, it still wakes every 60 s.
      timer.expires_at(next == CdpDeadline::max() ? CdpClock::now() + std::chrono::seconds(60) : next);
      timer.async_wait([&](beast::error_code ec) {
        if (ec != asio::error::operation_aborted) armTimer();
      });
    };
    std::function<void()> readNext = [&] {
      ws_->async_read(buffer, [&](beast::error_code ec, size_t) {
        if (ec) return stop(Describe(ec));
        const size_t size = buffer.size();
        // prepare(1) comes before cdata() because prepare may move the data. The NUL goes into
        // uncommitted space, so size excludes it.
        static_cast<char*>(buffer.prepare(1).data())[0] = '\0';
        reader.message(static_cast<const char*>(buffer.cdata().data()), size);
        // The message is dropped before the next read, so the buffer holds one message at a time.
        buffer.consume(size);
        readNext();
      });
    };
    // An eventfd read returns its 8-byte counter. Each wake re-arms the timer so that a newly
    // added earlier deadline is honoured, unless closing() says to stop.
    std::function<void()> waitWake = [&] {
      wake.async_read_some(asio::buffer(&wakes, sizeof wakes), [&](beast::error_code ec, size_t) {
        if (ec) return stop("the connection's wake signal failed: " + ec.message());
        if (reader.closing()) return stop("the connection to the browser was closed");
        armTimer();
        waitWake();
      });
    };

    // The connect helpers' Await calls leave io_ stopped, so restart is needed before run.
    io_->restart();
    armTimer();
    readNext();
    waitWake();
    io_->run();

    // Cleared before the queue is failed so that no new Send can queue after it.
    running_ = false;
    timer.cancel();
    wake.cancel();
    beast::error_code ignored;
    // Closes the TCP socket directly, with no WebSocket close handshake.
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close();
    // Every sender still waiting is woken with the reason the loop ended.
    for (auto& message : queue_) message->Finish(Outgoing::State::Failed, reason);
    queue_.clear();
    // Sends that arrive from now on fail at once (running_); any posted before are dropped with io_.
    io_->restart();
    // poll runs only handlers that are already ready and never blocks.
    io_->poll();
    return reason;
  }

  // Called from another thread, the message is posted to the io thread and the caller waits for
  // its outcome. From the reader thread, Sent only means queued. At the deadline, Queued maps to
  // NotStarted because nothing was written, and Writing maps to Broken because part of the frame
  // may already be out.
  SendResult Send(const std::string& text, CdpDeadline deadline, std::string& failure) override {
    if (!running_) {
      failure = "the connection to the browser was closed";
      return SendResult::Broken;
    }
    auto message = std::make_shared<Outgoing>();
    message->text = text;
    if (io_->get_executor().running_in_this_thread()) {
      // From an event handler on the reader thread, which cannot wait for itself: queued in order,
      // and a failed write ends the connection, which fails the call.
      Enqueue(message);
      return SendResult::Sent;
    }
    asio::post(*io_, [this, message] {
      // running_ is checked again here because Run may have ended between the check in Send and
      // this handler running.
      if (!running_) return message->Finish(Outgoing::State::Failed, "the connection to the browser was closed");
      Enqueue(message);
    });
    std::unique_lock<std::mutex> lock(message->mutex);
    message->finished.wait_until(lock, deadline, [&] {
      return message->state == Outgoing::State::Written || message->state == Outgoing::State::Failed;
    });
    switch (message->state) {
      case Outgoing::State::Written:
        return SendResult::Sent;
      case Outgoing::State::Queued:
        failure = "the browser did not read the call before the deadline";
        return SendResult::NotStarted;
      case Outgoing::State::Writing:
        failure = "the browser did not read the call before the deadline";
        return SendResult::Broken;
      case Outgoing::State::Failed:
        break;
    }
    // An empty failure comes from a message failed with no reason given, such as one failed after
    // stop with an empty reason.
    failure = message->failure.empty() ? "the connection to the browser was closed" : message->failure;
    return SendResult::Broken;
  }

 private:
  // On the io thread: one write at a time, in the order sent.
  void Enqueue(const std::shared_ptr<Outgoing>& message) {
    // A queue of size 1 means no write is in flight. Beast allows only one outstanding
    // async_write, so later messages wait for the completion handler.
    queue_.push_back(message);
    if (queue_.size() == 1) WriteFront();
  }

  void WriteFront() {
    auto message = queue_.front();
    {
      std::lock_guard<std::mutex> lock(message->mutex);
      message->state = Outgoing::State::Writing;
    }
    // The captured shared_ptr keeps message->text alive for the whole write, since asio::buffer
    // only refers to it.
    ws_->async_write(asio::buffer(message->text), [this, message](beast::error_code ec, size_t) {
      // The finished message leaves the queue before its sender is woken, so the queue only ever
      // holds unwritten messages.
      queue_.pop_front();
      if (ec) {
        message->Finish(Outgoing::State::Failed, Describe(ec));
        // Stopping ends Run, which then fails every message still queued with the reason it was
        // given.
        io_->stop();
        return;
      }
      message->Finish(Outgoing::State::Written);
      if (!queue_.empty()) WriteFront();
    });
  }

  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<websocket::stream<Stream>> ws_;
  std::deque<std::shared_ptr<Outgoing>> queue_;  // io thread only
  std::atomic<bool> running_{true};
};

template <class Stream>
void Configure(websocket::stream<Stream>& ws) {
  // 1 GiB allows the tall screenshot bands. Larger messages fail the read and end the connection.
  ws.read_message_max(kMostMessageBytes);
  ws.text(true);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(http::field::user_agent, "Velloc");
  }));
}

std::unique_ptr<CdpWebSocket> ConnectPlain(const EndpointUrl& url, CdpDeadline deadline) {
  // The hint of 1 tells asio that a single thread runs this context.
  auto io = std::make_unique<asio::io_context>(1);
  auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(*io);
  const tcp::endpoint peer = ConnectTcp(*io, beast::get_lowest_layer(*ws), url, deadline);
  Configure(*ws);
  // Host names the address reached, not the name given, for the reason given at HostHeader.
  if (auto ec = Await(*io, [&](auto done) { ws->async_handshake(HostHeader(peer), url.target, done); })) {
    throw CdpWebSocketError("The browser at " + url.host + ":" + url.port + " refused the connection: " + ec.message());
  }
  // Without this, the connect deadline would later close a connection that is meant to last.
  beast::get_lowest_layer(*ws).expires_never();
  return std::make_unique<Link<beast::tcp_stream>>(std::move(io), std::move(ws));
}

// Adds TLS between TCP and WebSocket. Certificate checks use the system's default trust store and
// the host as given, which is also sent as SNI and used in the Host header.
std::unique_ptr<CdpWebSocket> ConnectTls(const EndpointUrl& url, CdpDeadline deadline) {
  auto io = std::make_unique<asio::io_context>(1);
  // One context for the process: it outlives every stream.
  static ssl::context context = [] {
    ssl::context created(ssl::context::tls_client);
    created.set_default_verify_paths();
    created.set_verify_mode(ssl::verify_peer);
    return created;
  }();
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto ws = std::make_unique<websocket::stream<TlsStream>>(*io, context);
  ConnectTcp(*io, beast::get_lowest_layer(*ws), url, deadline);
  auto& tls = ws->next_layer();
  SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str());
  tls.set_verify_callback(ssl::host_name_verification(url.host));
  if (auto ec = Await(*io, [&](auto done) { tls.async_handshake(ssl::stream_base::client, done); })) {
    throw CdpWebSocketError("No secure connection to the browser at " + url.host + ":" + url.port + ": " + ec.message());
  }
  Configure(*ws);
  if (auto ec = Await(*io, [&](auto done) { ws->async_handshake(url.host + ":" + url.port, url.target, done); })) {
    throw CdpWebSocketError("The browser at " + url.host + ":" + url.port + " refused the connection: " + ec.message());
  }
  beast::get_lowest_layer(*ws).expires_never();
  return std::make_unique<Link<TlsStream>>(std::move(io), std::move(ws));
}

}  // namespace

// Checks only the form of the address and connects to nothing.
bool CdpIsBrowserAddress(const std::string& endpoint) {
  try {
    ParseEndpoint(endpoint);
    return true;
  } catch (const CdpWebSocketError&) {
    return false;
  }
}

std::string CdpBrowserWebSocketUrl(const std::string& endpoint, CdpDeadline deadline) {
  const EndpointUrl url = ParseEndpoint(endpoint);
  if (url.scheme != "http") return endpoint;
  asio::io_context io(1);
  beast::tcp_stream stream(io);
  const tcp::endpoint peer = ConnectTcp(io, stream, url, deadline);
  http::request<http::empty_body> request(http::verb::get, "/json/version", 11);
  request.set(http::field::host, HostHeader(peer));
  request.set(http::field::user_agent, "Velloc");
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  beast::error_code ec = Await(io, [&](auto done) { http::async_write(stream, request, done); });
  if (!ec) ec = Await(io, [&](auto done) { http::async_read(stream, buffer, response, done); });
  const std::string where = url.host + ":" + url.port;
  if (ec) throw CdpWebSocketError("The browser at " + where + " did not answer: " + ec.message());
  if (response.result() != http::status::ok) {
    throw CdpWebSocketError("The browser at " + where + " answered " + std::to_string(response.result_int()) +
                            " to /json/version");
  }
  // Parsing without exceptions means a non-JSON body ends up as the "no DevTools address" error.
  const auto version = nlohmann::json::parse(response.body(), nullptr, false);
  const std::string socketUrl =
      version.is_object() ? version.value("webSocketDebuggerUrl", std::string()) : std::string();
  if (socketUrl.empty()) throw CdpWebSocketError("The address " + where + " is no browser's DevTools address");
  // The browser names its own idea of its address; the path is what matters, the host is the one we reached.
  const EndpointUrl named = ParseEndpoint(socketUrl);
  // ParseEndpoint stripped the brackets, so an IPv6 host gets them back here.
  return "ws://" + (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + url.port +
         named.target;
}

// Only ws and wss connect. An http address must first go through CdpBrowserWebSocketUrl.
std::unique_ptr<CdpWebSocket> CdpWebSocket::Connect(const std::string& url, CdpDeadline deadline) {
  const EndpointUrl parsed = ParseEndpoint(url);
  if (parsed.scheme == "ws") return ConnectPlain(parsed, deadline);
  if (parsed.scheme == "wss") return ConnectTls(parsed, deadline);
  throw CdpWebSocketError("Not a WebSocket address: " + url);
}

}  // namespace velloc
