// A DevTools protocol connection to one browser process over its debugging pipe: the browser reads
// NUL-terminated JSON commands on its fd 3 and writes NUL-terminated JSON replies and events on its
// fd 4. One reader thread splits the stream, matches replies to calls by id and hands events to the
// subscriber of their session. Every call carries a deadline; nothing waits forever.
//
// Threads: every method may be called from any thread. Event handlers and asynchronous reply
// callbacks run on the reader thread: they must be quick and must never wait for the browser (post
// the work to another thread instead). They may issue further asynchronous calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velloc {

using CdpClock = std::chrono::steady_clock;
using CdpDeadline = CdpClock::time_point;

// The time-out of a call whose caller names none.
inline constexpr std::chrono::milliseconds kCdpDefaultTimeout{30000};

inline CdpDeadline CdpDeadlineIn(std::chrono::milliseconds timeout) { return CdpClock::now() + timeout; }

enum class CdpErrorKind {
  Protocol,        // the browser answered the call with an error
  Timeout,         // no answer before the call's deadline
  ConnectionLost,  // the pipe closed: the browser crashed, was killed or was closed
  SessionClosed,   // the session's target went away (closed, crashed or detached) before answering
};

const char* CdpErrorKindName(CdpErrorKind kind);

// What a failed call throws (or hands to its callback). what() is a complete sentence for logs and
// error texts, e.g. "DevTools call Page.navigate failed: Cannot navigate to invalid URL (-32000)".
class CdpError : public std::runtime_error {
 public:
  CdpError(CdpErrorKind kind, std::string method, std::string message, int code = 0);

  CdpErrorKind Kind() const { return kind_; }
  const std::string& Method() const { return method_; }
  const std::string& Message() const { return message_; }  // the browser's own text, or ours
  int Code() const { return code_; }                       // protocol error code, 0 if none

 private:
  CdpErrorKind kind_;
  std::string method_;
  std::string message_;
  int code_;
};

// Event handler of one session: the event's method ("Page.loadEventFired") and its params, which the
// handler may move from.
using CdpEventHandler = std::function<void(const std::string& method, nlohmann::json&& params)>;

// Reply callback of an asynchronous call: error is null on success (result holds the call's result);
// otherwise result is null-valued and error says why.
using CdpReplyHandler = std::function<void(nlohmann::json&& result, const CdpError* error)>;

class CdpWebSocket;

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
 public:
  // Takes ownership of the descriptors: toBrowser is our end of the browser's fd 3, fromBrowser our
  // end of its fd 4, processFd (optional, -1 for none) a pidfd of the browser process, so that its
  // death is noticed even while a child process of it still holds the pipe open. The label names the
  // connection in log lines and errors ("browser 1234").
  static std::shared_ptr<CdpConnection> Open(int toBrowser, int fromBrowser, std::string label, int processFd = -1);
  // The same over a connected WebSocket of a browser on another machine (see cdp_websocket.h).
  static std::shared_ptr<CdpConnection> Open(std::unique_ptr<CdpWebSocket> socket, std::string label);

  // Closes the pipe, fails every pending call with ConnectionLost and joins the reader thread.
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // Synchronous call; sessionId "" addresses the browser itself. Returns the call's result object.
  // Throws CdpError: Protocol, Timeout (deadline passed; a late answer is dropped), ConnectionLost or
  // SessionClosed. Never from an event handler or reply callback (std::logic_error): use CallAsync there.
  nlohmann::json Call(const std::string& sessionId, const std::string& method, const nlohmann::json& params,
                      CdpDeadline deadline);
  nlohmann::json Call(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
  nlohmann::json Call(const std::string& sessionId, const std::string& method);

  // Asynchronous call: the callback runs exactly once, on the reader thread (or on the calling thread
  // when the connection is already lost). A null callback sends and forgets.
  void CallAsync(const std::string& sessionId, const std::string& method, const nlohmann::json& params,
                 CdpDeadline deadline, CdpReplyHandler done);

  // Routes the events of a session ("" = browser-level events) to the handler, replacing any earlier
  // one. Unsubscribe returns once no handler call of that session is still running (unless called from
  // a handler itself), so the handler's owner may go away right after.
  void Subscribe(const std::string& sessionId, CdpEventHandler handler);
  void Unsubscribe(const std::string& sessionId);

  // Called once, on the reader thread, when the pipe closes (reason says how).
  void SetLostHandler(std::function<void(const std::string& reason)> handler);

  bool IsConnected() const;
  // The browser is being asked to quit: the end of the connection that follows is no news.
  void ExpectEnd();
  std::string LostReason() const;  // "" while connected
  bool IsReaderThread() const;     // true inside event handlers and reply callbacks
  const std::string& Label() const;

  // Closes the pipe from our side (pending calls fail with ConnectionLost). Safe to call twice.
  void Close();

  struct Impl;

 private:
  explicit CdpConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the reader thread, which may outlive this object briefly
};

// A page target opened for one job, with its flat session attached.
struct CdpPageTarget {
  std::string targetId;
  std::string sessionId;
  std::string browserContextId;  // "" when the target lives in the default context
};

// Creates an about:blank page target (in a fresh browser context when isolated) and attaches to it
// in flat mode. Subscribe to target.sessionId before sending *.enable calls on it.
CdpPageTarget CdpOpenPageTarget(CdpConnection& connection, bool isolatedContext, CdpDeadline deadline);
// Closes the windows the target opened, then the target (and its context, if it had its own). Errors
// are swallowed: closing is best effort. Called from an event handler (say, by the last owner of a
// page going away there) it sends the closing calls without waiting for their answers, and closes
// the target alone.
void CdpClosePageTarget(CdpConnection& connection, const CdpPageTarget& target, CdpDeadline deadline);
// Closes the windows the target opened, and the ones those opened in turn, while it still stands;
// how many were closed, or -1 when the browser's targets cannot be listed. Not from an event handler.
int CdpCloseOpenedWindows(CdpConnection& connection, const std::string& openerId, CdpDeadline deadline);

// Decodes the base64 text the protocol uses for binary data (screenshots, bodies). Returns false on
// text that is not base64.
bool CdpDecodeBase64(std::string_view text, std::vector<uint8_t>& bytes);
std::string CdpEncodeBase64(const void* data, size_t size);

}  // namespace velloc
