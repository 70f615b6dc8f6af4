// The DevTools connection to a browser that runs elsewhere: its WebSocket (ws:// or wss://), found
// through the browser's discovery address (http://host:port) when that is what the user gave.
// Boost.Beast does the framing; CdpConnection keeps doing the calls, answers and events over it.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cdp.h"

namespace velloc {

// The browser could not be reached (bad endpoint, no answer, refused handshake).
class CdpWebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether an endpoint has a form a browser can be reached at (http://host:port, ws:// or wss://).
bool CdpIsBrowserAddress(const std::string& endpoint);

// Turns an endpoint into the browser's WebSocket URL: ws:// and wss:// URLs are used as they are;
// http://host:port asks the browser's /json/version for it. Throws CdpWebSocketError.
std::string CdpBrowserWebSocketUrl(const std::string& endpoint, CdpDeadline deadline);

class CdpWebSocket {
 public:
  // Connects (TCP, TLS for wss://, WebSocket handshake) before the deadline. Throws CdpWebSocketError.
  static std::unique_ptr<CdpWebSocket> Connect(const std::string& url, CdpDeadline deadline);
  virtual ~CdpWebSocket() = default;

  // What the reader thread's loop asks of its connection.
  struct Reader {
    std::function<CdpDeadline()> expireCalls;                  // fails late calls, returns the next deadline
    std::function<void(const char* text, size_t size)> message;  // text is followed by a NUL
    std::function<bool()> closing;                              // asked after each wake
    int wakeFd = -1;                                            // eventfd: earlier deadline, or close
  };
  // Reads messages on the calling thread until the connection ends; returns why it ended.
  virtual std::string Run(const Reader& reader) = 0;

  enum class SendResult { Sent, NotStarted, Broken };
  // Sends one text message from any thread; waits until it is written or the deadline passes.
  virtual SendResult Send(const std::string& text, CdpDeadline deadline, std::string& failure) = 0;
};

}  // namespace velloc
