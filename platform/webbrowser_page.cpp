// The browser side of a rendering control: target, session, event queue, dialog-aware calls.
#include "webbrowser_page.h"

#include <algorithm>
#include <stdexcept>

namespace velloc {

using nlohmann::json;

std::shared_ptr<PageSession> PageSession::Open(std::chrono::milliseconds timeout, PageContext context) {
  std::shared_ptr<PageSession> page(new PageSession);
  const CdpDeadline deadline = CdpDeadlineIn(timeout);
  page->lease_ = BrowserPool::Instance().Acquire(deadline);
  page->connection_ = page->lease_.Browser().Connection();
  // A remote browser may serve other workers too: every job there gets a context of its own.
  const bool ownContext = context == PageContext::Own || page->lease_.Browser().IsRemote();
  page->target_ = CdpOpenPageTarget(*page->connection_, ownContext, deadline);
  std::weak_ptr<PageSession> weak = page;
  page->connection_->Subscribe(page->target_.sessionId, [weak](const std::string& method, json&& params) {
    if (auto self = weak.lock()) self->OnEvent(method, std::move(params));
  });
  return page;
}

PageSession::~PageSession() { Close(); }

void PageSession::Close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    closed_ = true;
    wake_ = nullptr;
    fetchHandler_ = nullptr;
    dialogHandler_ = nullptr;
  }
  changed_.notify_all();
  if (memoryWatchId_ != 0) PageMemoryWatch::Instance().Unregister(std::exchange(memoryWatchId_, 0));
  if (connection_) {
    connection_->Unsubscribe(target_.sessionId);
    if (connection_->IsConnected()) CdpClosePageTarget(*connection_, target_, CdpDeadlineIn(kPageQuickTimeout));
  }
  lease_.Release();
}

bool PageSession::IsAlive() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !closed_ && crashed_.empty() && connection_ && connection_->IsConnected();
}

std::string PageSession::LostReason() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!crashed_.empty()) return crashed_;
  if (connection_ && !connection_->IsConnected()) return "the browser went away (" + connection_->LostReason() + ")";
  if (closed_) return "the page was closed";
  return "";
}

void PageSession::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> hold(mutex_);
  wake_ = std::move(wake);
  wakePending_ = false;  // a wake posted to the window before may be lost with it
}

std::deque<PageQueued> PageSession::TakeEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  wakePending_ = false;
  return std::exchange(events_, {});
}

void PageSession::Notify(PageNotice notice) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    events_.push_back(std::move(notice));
    if (!std::exchange(wakePending_, true)) wake = wake_;
  }
  if (wake) wake();
}

void PageSession::SetFetchHandler(std::function<void(const std::string&, json&&)> handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  fetchHandler_ = std::move(handler);
}

void PageSession::SetOwner(std::thread::id owner, std::function<void()> dialogHandler) {
  std::lock_guard<std::mutex> hold(mutex_);
  owner_ = owner;
  dialogHandler_ = std::move(dialogHandler);
}

void PageSession::OnEvent(const std::string& method, json&& params) {
  if (method == "Network.responseReceivedExtraInfo") {
    responseHeads_.Add(std::move(params));
    return;
  }
  std::function<void()> wake;
  std::function<void(const std::string&, json&&)> fetch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    if (method.rfind("Fetch.", 0) == 0 || method == "Security.certificateError") {
      fetch = fetchHandler_;
    } else {
      if (method == "Runtime.executionContextCreated") {
        const json& context = params["context"];
        const json& aux = context.value("auxData", json::object());
        if (aux.value("isDefault", false)) {
          const std::string frame = aux.value("frameId", std::string());
          const int id = context.value("id", 0);
          contexts_[frame] = id;
          contextFrames_[id] = frame;
        }
      } else if (method == "Runtime.executionContextDestroyed") {
        auto it = contextFrames_.find(params.value("executionContextId", 0));
        if (it != contextFrames_.end()) {
          auto frame = contexts_.find(it->second);
          if (frame != contexts_.end() && frame->second == it->first) contexts_.erase(frame);
          contextFrames_.erase(it);
        }
      } else if (method == "Runtime.executionContextsCleared") {
        contexts_.clear();
        contextFrames_.clear();
      } else if (method == "Page.javascriptDialogOpening") {
        dialog_.type = params.value("type", std::string("alert"));
        dialog_.message = params.value("message", std::string());
        dialog_.defaultPrompt = params.value("defaultPrompt", std::string());
        dialog_.url = params.value("url", std::string());
        dialog_.serial++;
        dialogOpen_ = true;
      } else if (method == "Page.javascriptDialogClosed") {
        dialogOpen_ = false;
      } else if (method == "Inspector.targetCrashed") {
        crashed_ = "the page's renderer crashed";
        if (lease_) memoryKill_ = PageMemoryWatch::Instance().RecentKill(lease_.Browser().Pid());
        if (memoryKill_) crashed_ = "the page's renderer was ended: it used more memory than its budget";
      } else if (method == "Inspector.detached") {
        crashed_ = "the page was detached (" + params.value("reason", std::string()) + ")";
      }
      events_.push_back(PageEvent{method, std::move(params)});
      if (!std::exchange(wakePending_, true)) wake = wake_;
    }
    if (method == "Page.javascriptDialogOpening") changed_.notify_all();
  }
  if (fetch) fetch(method, std::move(params));
  if (wake) wake();
}

void PageSession::SetMemoryBudget(int64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_ || !lease_) return;
  if (lease_.Browser().IsRemote()) return;  // its processes are on another machine
  if (memoryWatchId_ == 0) {
    memoryWatchId_ = PageMemoryWatch::Instance().Register(lease_.Browser().Pid(), bytes);
  } else {
    PageMemoryWatch::Instance().ChangeBudget(memoryWatchId_, bytes);
  }
}

bool PageSession::EndedForMemory(RendererMemoryKill* kill) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!memoryKill_) return false;
  if (kill != nullptr) *kill = *memoryKill_;
  return true;
}

int PageSession::ContextOf(const std::string& frameId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = contexts_.find(frameId);
  return it == contexts_.end() ? 0 : it->second;
}

bool PageSession::OpenDialog(PageDialog& dialog) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!dialogOpen_) return false;
  dialog = dialog_;
  return true;
}

bool PageSession::WaitForDialog(uint64_t answered, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return closed_ || (dialogOpen_ && dialog_.serial != answered); }) &&
         !closed_;
}

void PageSession::DialogAnswered(uint64_t serial) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (dialog_.serial == serial) dialogOpen_ = false;
}

namespace {
struct PendingCall {
  bool done = false;
  json result;
  std::unique_ptr<CdpError> error;
};
}  // namespace

json PageSession::Call(const std::string& method, const json& params, std::chrono::milliseconds timeout) {
  try {
    return CallOnce(method, params, timeout);
  } catch (const CdpError& e) {
    // A script that never ends holds the page's main thread, and with it every call into the page's
    // documents. End it, keep the page's own scripts (timers, handlers) from starting another, and
    // ask once more; the control's own evaluations still run.
    if (e.Kind() != CdpErrorKind::Timeout || method.rfind("Runtime.", 0) != 0 || navigationPending_ ||
        scriptsStopped_.exchange(true)) {
      throw;
    }
    Send("Runtime.terminateExecution", json::object());
    Send("Emulation.setScriptExecutionDisabled", {{"value", true}});
    return CallOnce(method, params, timeout);
  }
}

void PageSession::SetStopped(bool stopped) {
  stopped_ = stopped;
  gaveUp_ = false;
  answeredSinceStop_ = false;
}

std::chrono::milliseconds PageSession::Admit(const std::string& method, std::chrono::milliseconds timeout) const {
  if (!connection_ || closed_) throw CdpError(CdpErrorKind::SessionClosed, method, "the page is closed");
  if (gaveUp_ && (method.rfind("Runtime.", 0) == 0 || method.rfind("DOM.", 0) == 0 || method.rfind("Page.", 0) == 0))
    throw CdpError(CdpErrorKind::Timeout, method, "the stopped page no longer answers");
  if (navigationPending_ && (method.rfind("Runtime.", 0) == 0 || method.rfind("DOM.", 0) == 0))
    throw CdpError(CdpErrorKind::Timeout, method, "the page's navigation has not been answered yet");
  // A page that let a call run out (a script that never ends) gets short deadlines until it answers;
  // a stopped page gets a few seconds for its first answer.
  if (unresponsive_) return std::min(timeout, kPageUnresponsiveTimeout);
  return stopped_ && !answeredSinceStop_ ? std::min(timeout, kPageStoppedTimeout) : timeout;
}

json PageSession::CallOnce(const std::string& method, const json& params, std::chrono::milliseconds timeout) {
  const CdpDeadline deadline = CdpDeadlineIn(Admit(method, timeout));
  auto pending = std::make_shared<PendingCall>();
  std::weak_ptr<PageSession> weak = weak_from_this();
  // The reply wakes this waiter through the session's condition; a late reply finds nobody.
  connection_->CallAsync(target_.sessionId, method, params, deadline,
                         [pending, weak](json&& result, const CdpError* error) {
                           auto self = weak.lock();
                           if (!self) return;
                           {
                             std::lock_guard<std::mutex> hold(self->mutex_);
                             pending->done = true;
                             pending->result = std::move(result);
                             if (error) pending->error = std::make_unique<CdpError>(*error);
                           }
                           self->changed_.notify_all();
                         });
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t handledDialog = 0;
  const bool owner = std::this_thread::get_id() == owner_;
  for (;;) {
    if (pending->done) break;
    if (closed_) throw CdpError(CdpErrorKind::SessionClosed, method, "the page was closed");
    // A dialog blocks the page: the owner answers it here instead of waiting for its own queue.
    if (owner && dialogOpen_ && dialogHandler_ && dialog_.serial != handledDialog) {
      handledDialog = dialog_.serial;
      auto handler = dialogHandler_;
      lock.unlock();
      handler();
      lock.lock();
      continue;
    }
    // Wake at least at the deadline (the connection also fails the call with Timeout then).
    if (changed_.wait_until(lock, deadline + std::chrono::milliseconds(200)) == std::cv_status::timeout &&
        !pending->done) {
      unresponsive_ = true;
      if (stopped_) gaveUp_ = true;
      throw CdpError(CdpErrorKind::Timeout, method, "no answer in time");
    }
  }
  if (pending->error) {
    if (pending->error->Kind() == CdpErrorKind::Timeout) {
      unresponsive_ = true;
      if (stopped_) gaveUp_ = true;
    }
    throw *pending->error;
  }
  unresponsive_ = false;
  answeredSinceStop_ = true;
  return std::move(pending->result);
}

void PageSession::CallAsync(const std::string& method, const json& params, std::chrono::milliseconds timeout,
                            CdpReplyHandler done) {
  if (!connection_) return;
  connection_->CallAsync(target_.sessionId, method, params, CdpDeadlineIn(timeout), std::move(done));
}

void PageSession::Send(const std::string& method, const json& params) {
  CallAsync(method, params, kPageCallTimeout, nullptr);
}

void PageSession::Tell(const std::string& method, const json& params) {
  CallAsync(method, params, Admit(method, kPageCallTimeout), nullptr);
}

}  // namespace velloc
