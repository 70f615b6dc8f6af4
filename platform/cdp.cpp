// The DevTools pipe connection: call ids, pending calls with deadlines, the reader thread that splits
// the stream on NUL and routes each message by session id and then by call id.
#include "cdp.h"
#include "cdp_websocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cdp_log.h"
#include "cdp_message.h"

namespace velloc {

using nlohmann::json;

const char* CdpErrorKindName(CdpErrorKind kind) {
  switch (kind) {
    case CdpErrorKind::Protocol: return "protocol error";
    case CdpErrorKind::Timeout: return "time-out";
    case CdpErrorKind::ConnectionLost: return "connection lost";
    case CdpErrorKind::SessionClosed: return "session closed";
  }
  return "error";
}

static std::string DescribeError(CdpErrorKind kind, const std::string& method, const std::string& message,
                                 int code) {
  std::string text = "DevTools call " + method;
  switch (kind) {
    case CdpErrorKind::Protocol:
      text += " failed: " + message;
      if (code != 0) text += " (" + std::to_string(code) + ")";
      break;
    case CdpErrorKind::Timeout: text += " timed out: " + message; break;
    case CdpErrorKind::ConnectionLost: text += " failed, browser connection lost: " + message; break;
    case CdpErrorKind::SessionClosed: text += " failed, page target gone: " + message; break;
  }
  return text;
}

CdpError::CdpError(CdpErrorKind kind, std::string method, std::string message, int code)
    : std::runtime_error(DescribeError(kind, method, message, code)),
      kind_(kind),
      method_(std::move(method)),
      message_(std::move(message)),
      code_(code) {}

namespace {

struct PendingCall {
  std::string method;
  std::string sessionId;
  CdpDeadline deadline;
  CdpReplyHandler done;
};

const char kNoAnswerText[] = "no answer from the browser before the deadline";

void RunReply(CdpReplyHandler& done, json&& result, const CdpError* error) {
  if (!done) return;
  try {
    done(std::move(result), error);
  } catch (const std::exception& e) {
    CDP_LOG("reply callback threw: %s", e.what());
  } catch (...) {
    CDP_LOG("reply callback threw");
  }
}

void FailCall(PendingCall& call, CdpErrorKind kind, const std::string& message) {
  CdpError error(kind, call.method, message);
  RunReply(call.done, json(), &error);
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in the process: the signal is
// blocked in this thread for the write and a signal raised by it is consumed.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t written = write(fd, data, size);
  const int savedErrno = errno;
  if (written < 0 && savedErrno == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = savedErrno;
  return written;
}

}  // namespace

struct CdpConnection::Impl {
  std::string label;
  int toBrowser = -1;
  int fromBrowser = -1;
  int processFd = -1;  // pidfd of the browser: readable once it has exited
  int wakeFd = -1;     // eventfd: new earlier deadline, or Close()
  std::unique_ptr<CdpWebSocket> socket;  // a remote browser's, in place of the two pipe ends

  mutable std::mutex mutex;  // guards everything below up to the reader thread
  uint64_t nextId = 1;
  std::unordered_map<uint64_t, PendingCall> pending;
  std::unordered_map<std::string, std::shared_ptr<CdpEventHandler>> subscribers;
  std::function<void(const std::string&)> lostHandler;
  bool lost = false;
  bool closing = false;
  std::atomic<bool> endExpected{false};
  std::string lostReason;
  CdpDeadline readerWakesAt = CdpDeadline::max();

  std::timed_mutex writeMutex;  // one message at a time on the pipe
  std::mutex dispatchMutex;  // held by the reader while an event handler runs
  std::thread reader;
  std::atomic<std::thread::id> readerId;
  std::once_flag joinOnce;

  ~Impl() {
    if (toBrowser >= 0) close(toBrowser);
    if (fromBrowser >= 0) close(fromBrowser);
    if (wakeFd >= 0) close(wakeFd);
    if (processFd >= 0) close(processFd);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
  }

  // Marks the connection lost and fails every pending call. Runs once.
  void Lose(const std::string& reason) {
    std::unordered_map<uint64_t, PendingCall> failed;
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (lost) return;
      lost = true;
      lostReason = reason;
      failed.swap(pending);
      handler = std::move(lostHandler);
    }
    if (endExpected) {
      CDP_TRACE("%s: connection ended: %s (%zu calls pending)", label.c_str(), reason.c_str(), failed.size());
    } else {
      CDP_LOG("%s: connection lost: %s (%zu calls pending)", label.c_str(), reason.c_str(), failed.size());
    }
    // Our end of the command pipe closes now unless a writer still holds it (then at destruction): a
    // browser left running sees the end of its commands and quits.
    if (std::unique_lock<std::timed_mutex> writing(writeMutex, std::try_to_lock); writing.owns_lock()) {
      close(toBrowser);
      toBrowser = -1;
    }
    for (auto& entry : failed) FailCall(entry.second, CdpErrorKind::ConnectionLost, reason);
    if (handler) {
      try {
        handler(reason);
      } catch (...) {
      }
    }
  }

  void FailSession(const std::string& sessionId, const std::string& reason) {
    std::vector<PendingCall> failed;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.sessionId == sessionId) {
          failed.push_back(std::move(it->second));
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& call : failed) FailCall(call, CdpErrorKind::SessionClosed, reason);
  }

  // Fails the calls whose deadline has passed; returns the next deadline still pending.
  CdpDeadline ExpireCalls() {
    const auto now = CdpClock::now();
    std::vector<PendingCall> expired;
    CdpDeadline next = CdpDeadline::max();
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.deadline <= now) {
          expired.push_back(std::move(it->second));
          it = pending.erase(it);
        } else {
          next = std::min(next, it->second.deadline);
          ++it;
        }
      }
      readerWakesAt = next;
    }
    for (auto& call : expired) FailCall(call, CdpErrorKind::Timeout, kNoAnswerText);
    return next;
  }

  void DispatchReply(uint64_t id, json& message) {
    PendingCall call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // a call that already timed out
      call = std::move(it->second);
      pending.erase(it);
    }
    auto errorIt = message.find("error");
    if (errorIt != message.end() && errorIt->is_object()) {
      std::string text = errorIt->value("message", std::string("unknown error"));
      auto data = errorIt->find("data");
      if (data != errorIt->end() && data->is_string()) text += ": " + data->get<std::string>();
      CdpError error(CdpErrorKind::Protocol, call.method, text, errorIt->value("code", 0));
      RunReply(call.done, json(), &error);
      return;
    }
    auto resultIt = message.find("result");
    json result = resultIt != message.end() ? std::move(*resultIt) : json::object();
    RunReply(call.done, std::move(result), nullptr);
  }

  void DispatchEvent(json& message) {
    auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) return;
    const std::string method = methodIt->get<std::string>();
    std::string sessionId;
    if (auto it = message.find("sessionId"); it != message.end() && it->is_string()) sessionId = it->get<std::string>();
    json params;
    if (auto it = message.find("params"); it != message.end()) params = std::move(*it);

    // A target that goes away takes its session's calls with it.
    if (method == "Target.detachedFromTarget" && params.is_object()) {
      FailSession(params.value("sessionId", std::string()), "the page target was detached");
    } else if (method == "Inspector.targetCrashed") {
      FailSession(sessionId, "the page crashed");
    }

    std::lock_guard<std::mutex> dispatching(dispatchMutex);
    std::shared_ptr<CdpEventHandler> handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = subscribers.find(sessionId);
      if (it != subscribers.end()) handler = it->second;
    }
    if (!handler || !*handler) return;
    try {
      (*handler)(method, std::move(params));
    } catch (const std::exception& e) {
      CDP_LOG("%s: handler of %s threw: %s", label.c_str(), method.c_str(), e.what());
    } catch (...) {
      CDP_LOG("%s: handler of %s threw", label.c_str(), method.c_str());
    }
  }

  void DispatchMessage(const char* data, size_t size) {
    CDP_TRACE("%s <- %.300s", label.c_str(), data);
    json message = CdpParseMessage(data, size);
    if (message.is_discarded() || !message.is_object()) {
      CDP_LOG("%s: unreadable message of %zu bytes dropped", label.c_str(), size);
      return;
    }
    auto idIt = message.find("id");
    if (idIt != message.end() && idIt->is_number_unsigned()) {
      DispatchReply(idIt->get<uint64_t>(), message);
    } else if (idIt != message.end() && idIt->is_number_integer()) {
      DispatchReply(static_cast<uint64_t>(idIt->get<int64_t>()), message);
    } else {
      DispatchEvent(message);
    }
  }

  void ReadLoop() {
    std::vector<char> buffer;
    size_t scanned = 0;  // bytes of buffer already searched for a NUL
    size_t consumed = 0; // bytes of buffer already dispatched
    constexpr size_t kChunk = 1 << 20;
    bool processExited = false;  // then: read what is left in the pipe, and stop
    std::string reason;
    for (;;) {
      const CdpDeadline next = ExpireCalls();
      int timeoutMs = -1;
      if (processExited) {
        timeoutMs = 0;
      } else if (next != CdpDeadline::max()) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - CdpClock::now()).count();
        timeoutMs = static_cast<int>(std::clamp<int64_t>(wait, 0, 60000));
      }
      pollfd fds[3] = {{fromBrowser, POLLIN, 0}, {wakeFd, POLLIN, 0}, {processExited ? -1 : processFd, POLLIN, 0}};
      int ready = poll(fds, 3, timeoutMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        reason = std::string("reading the DevTools pipe failed: ") + strerror(errno);
        break;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        ssize_t ignored = read(wakeFd, &count, sizeof count);
        (void)ignored;
        std::lock_guard<std::mutex> lock(mutex);
        if (closing) {
          reason = "the connection to the browser was closed";
          break;
        }
      }
      if (fds[2].revents != 0) processExited = true;
      if (fds[0].revents == 0) {
        if (processExited && ready == 0) {
          reason = "the browser process exited (it crashed or was killed)";
          break;
        }
        continue;
      }

      if (buffer.size() - consumed < kChunk && consumed > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(consumed));
        scanned -= consumed;
        consumed = 0;
      }
      const size_t used = buffer.size();
      buffer.resize(used + kChunk);
      ssize_t got = read(fromBrowser, buffer.data() + used, kChunk);
      if (got <= 0) {
        buffer.resize(used);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        reason = got == 0 ? "the browser closed the DevTools pipe (it exited or crashed)"
                          : std::string("reading the DevTools pipe failed: ") + strerror(errno);
        break;
      }
      buffer.resize(used + static_cast<size_t>(got));
      for (;;) {
        const void* nul = memchr(buffer.data() + scanned, '\0', buffer.size() - scanned);
        if (nul == nullptr) {
          scanned = buffer.size();
          break;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(nul) - buffer.data());
        DispatchMessage(buffer.data() + consumed, end - consumed);
        consumed = end + 1;
        scanned = consumed;
      }
      if (consumed == buffer.size()) {
        buffer.clear();
        scanned = consumed = 0;
      }
    }
    Lose(reason);
  }

  enum class WriteResult { Written, NotStarted, Broken };

  // Writes one message and its NUL before the deadline. A message cut short leaves the stream
  // unusable, so the connection is given up then.
  WriteResult Write(const std::string& text, CdpDeadline deadline, std::string& failure) {
    if (socket) {
      switch (socket->Send(text, deadline, failure)) {
        case CdpWebSocket::SendResult::Sent: return WriteResult::Written;
        case CdpWebSocket::SendResult::NotStarted: return WriteResult::NotStarted;
        case CdpWebSocket::SendResult::Broken: return WriteResult::Broken;
      }
    }
    // Behind a writer stuck on a full pipe, give up at our own deadline, not at the writer's.
    std::unique_lock<std::timed_mutex> lock(writeMutex, deadline);
    if (!lock.owns_lock()) {
      failure = "the browser did not read the call before the deadline";
      return WriteResult::NotStarted;
    }
    if (toBrowser < 0) {
      failure = "the connection to the browser was closed";
      return WriteResult::Broken;
    }
    size_t offset = 0;
    bool timedOut = false;
    const size_t total = text.size() + 1;  // with the terminating NUL of c_str()
    while (offset < total) {
      ssize_t written = WriteWithoutSigpipe(toBrowser, text.c_str() + offset, total - offset);
      if (written > 0) {
        offset += static_cast<size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - CdpClock::now()).count();
        if (wait <= 0) {
          timedOut = true;
          failure = "the browser did not read the call before the deadline";
          break;
        }
        pollfd fd{toBrowser, POLLOUT, 0};
        poll(&fd, 1, static_cast<int>(std::min<int64_t>(wait, 60000)));
        continue;
      }
      failure = std::string("writing to the DevTools pipe failed: ") + strerror(errno);
      break;
    }
    if (offset == total) return WriteResult::Written;
    if (offset == 0 && timedOut) return WriteResult::NotStarted;
    return WriteResult::Broken;
  }

  // Registers and sends one call; returns its id, or 0 when it failed at once (the callback has run).
  uint64_t Start(const std::string& sessionId, const std::string& method, const json& params,
                 CdpDeadline deadline, CdpReplyHandler done) {
    uint64_t id;
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (lost || closing) {
        std::string reason = lost ? lostReason : "the connection to the browser was closed";
        lock.unlock();
        CdpError error(CdpErrorKind::ConnectionLost, method, reason);
        RunReply(done, json(), &error);
        return 0;
      }
      id = nextId++;
      json message = {{"id", id}, {"method", method}};
      if (!params.is_null()) message["params"] = params;
      if (!sessionId.empty()) message["sessionId"] = sessionId;
      text = message.dump(-1, ' ', false, json::error_handler_t::replace);
      // Registered before it is written, so that the answer always finds it.
      pending.emplace(id, PendingCall{method, sessionId, deadline, std::move(done)});
      if (deadline < readerWakesAt) {
        readerWakesAt = deadline;
        Wake();
      }
    }
    CDP_TRACE("%s -> %.300s", label.c_str(), text.c_str());
    std::string failure;
    const WriteResult written = Write(text, deadline, failure);
    if (written == WriteResult::Written) return id;
    if (auto call = Take(id)) {
      FailCall(*call, written == WriteResult::NotStarted ? CdpErrorKind::Timeout : CdpErrorKind::ConnectionLost,
               failure);
    }
    if (written == WriteResult::Broken) {
      std::lock_guard<std::mutex> lock(mutex);
      closing = true;  // the stream may be cut mid-message: nothing further can be sent on it
      Wake();
    }
    return 0;
  }

  // Removes a pending call; empty when it was answered, expired or failed already.
  std::optional<PendingCall> Take(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    PendingCall call = std::move(it->second);
    pending.erase(it);
    return call;
  }

  bool OnReaderThread() const { return std::this_thread::get_id() == readerId.load(); }

  void OpenWake() {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) throw std::runtime_error(std::string("eventfd failed: ") + strerror(errno));
  }

  // The reader thread's body: the pipe's loop, or the remote browser's socket until it ends.
  void RunReader() {
    readerId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), socket ? "cdp-socket" : "cdp-reader");
    if (!socket) return ReadLoop();
    CdpWebSocket::Reader reader;
    reader.expireCalls = [this] { return ExpireCalls(); };
    reader.message = [this](const char* text, size_t size) { DispatchMessage(text, size); };
    reader.closing = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return closing;
    };
    reader.wakeFd = wakeFd;
    Lose(socket->Run(reader));
  }
};

std::shared_ptr<CdpConnection> CdpConnection::Open(int toBrowser, int fromBrowser, std::string label,
                                                   int processFd) {
  auto impl = std::make_shared<Impl>();
  impl->label = std::move(label);
  impl->toBrowser = toBrowser;
  impl->fromBrowser = fromBrowser;
  impl->processFd = processFd;
  impl->OpenWake();
  fcntl(toBrowser, F_SETFL, fcntl(toBrowser, F_GETFL) | O_NONBLOCK);
  fcntl(toBrowser, F_SETFD, FD_CLOEXEC);
  fcntl(fromBrowser, F_SETFL, fcntl(fromBrowser, F_GETFL) | O_NONBLOCK);
  fcntl(fromBrowser, F_SETFD, FD_CLOEXEC);
  std::shared_ptr<CdpConnection> connection(new CdpConnection(impl));
  impl->reader = std::thread([impl] { impl->RunReader(); });
  return connection;
}

std::shared_ptr<CdpConnection> CdpConnection::Open(std::unique_ptr<CdpWebSocket> socket, std::string label) {
  auto impl = std::make_shared<Impl>();
  impl->label = std::move(label);
  impl->socket = std::move(socket);
  impl->OpenWake();
  std::shared_ptr<CdpConnection> connection(new CdpConnection(impl));
  impl->reader = std::thread([impl] { impl->RunReader(); });
  return connection;
}

CdpConnection::CdpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

CdpConnection::~CdpConnection() {
  Close();
  std::call_once(impl_->joinOnce, [this] {
    if (impl_->OnReaderThread()) {
      impl_->reader.detach();  // destroyed by a callback: the thread keeps its own reference
    } else if (impl_->reader.joinable()) {
      impl_->reader.join();
    }
  });
}

void CdpConnection::ExpectEnd() { impl_->endExpected = true; }

void CdpConnection::Close() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->closing) return;
    impl_->closing = true;
  }
  impl_->Wake();
  if (!impl_->OnReaderThread()) {
    std::call_once(impl_->joinOnce, [this] {
      if (impl_->reader.joinable()) impl_->reader.join();
    });
  }
}

void CdpConnection::CallAsync(const std::string& sessionId, const std::string& method, const json& params,
                              CdpDeadline deadline, CdpReplyHandler done) {
  impl_->Start(sessionId, method, params, deadline, std::move(done));
}

namespace {
struct SyncSlot {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  json result;
  // The error's parts, not the error: exceptions share their text between copies, and the copy
  // thrown on the calling thread should not share with one released on the reader thread.
  bool failed = false;
  CdpErrorKind kind = CdpErrorKind::Protocol;
  std::string method, message;
  int code = 0;
};
}  // namespace

json CdpConnection::Call(const std::string& sessionId, const std::string& method, const json& params,
                         CdpDeadline deadline) {
  // The reader thread would wait for the answer it is meant to read.
  if (impl_->OnReaderThread()) throw std::logic_error("DevTools call " + method + " made synchronously from an event handler");
  auto slot = std::make_shared<SyncSlot>();
  const uint64_t id = impl_->Start(sessionId, method, params, deadline, [slot](json&& result, const CdpError* error) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (error) {
      slot->failed = true;
      slot->kind = error->Kind();
      slot->method = error->Method();
      slot->message = error->Message();
      slot->code = error->Code();
    } else {
      slot->result = std::move(result);
    }
    slot->finished = true;
    slot->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(slot->mutex);
  // The reader thread fails the call at its deadline; should it be busy with a large message, the call
  // is failed here a little later.
  if (id != 0 && !slot->done.wait_until(lock, deadline + std::chrono::milliseconds(250), [&] { return slot->finished; })) {
    lock.unlock();
    if (impl_->Take(id)) throw CdpError(CdpErrorKind::Timeout, method, kNoAnswerText);
    lock.lock();
  }
  slot->done.wait(lock, [&] { return slot->finished; });  // being delivered right now, or already done
  if (slot->failed) throw CdpError(slot->kind, slot->method, slot->message, slot->code);
  return std::move(slot->result);
}

json CdpConnection::Call(const std::string& sessionId, const std::string& method, const json& params) {
  return Call(sessionId, method, params, CdpDeadlineIn(kCdpDefaultTimeout));
}

json CdpConnection::Call(const std::string& sessionId, const std::string& method) {
  return Call(sessionId, method, json::object(), CdpDeadlineIn(kCdpDefaultTimeout));
}

void CdpConnection::Subscribe(const std::string& sessionId, CdpEventHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->subscribers[sessionId] = std::make_shared<CdpEventHandler>(std::move(handler));
}

void CdpConnection::Unsubscribe(const std::string& sessionId) {
  std::shared_ptr<CdpEventHandler> old;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->subscribers.find(sessionId);
    if (it == impl_->subscribers.end()) return;
    old = std::move(it->second);
    impl_->subscribers.erase(it);
  }
  // Wait out a handler call that is running now (it holds the dispatch lock).
  if (!impl_->OnReaderThread()) {
    std::lock_guard<std::mutex> barrier(impl_->dispatchMutex);
  }
}

void CdpConnection::SetLostHandler(std::function<void(const std::string&)> handler) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->lost) {
    std::string reason = impl_->lostReason;
    lock.unlock();
    if (handler) handler(reason);
    return;
  }
  impl_->lostHandler = std::move(handler);
}

bool CdpConnection::IsConnected() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return !impl_->lost && !impl_->closing;
}

std::string CdpConnection::LostReason() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lostReason;
}

bool CdpConnection::IsReaderThread() const { return impl_->OnReaderThread(); }

const std::string& CdpConnection::Label() const { return impl_->label; }

}  // namespace velloc
