// The browser side of one rendering control: a page target on a leased browser, its DevTools session,
// the queue of its events for the control's thread, the frames' script contexts and the JavaScript
// dialog that may be open. Every call has a deadline; a call made on the control's own thread keeps
// answering dialogs while it waits, since an open dialog stops the page from answering.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "browser_pool.h"
#include "cdp.h"
#include "response_heads.h"
#include "page_memory_watch.h"

namespace velloc {

// An event of the browser's.
struct PageEvent {
  std::string method;
  nlohmann::json params;
};

// What the control's own work off its thread tells the control's thread: the answer of an asynchronous
// call, or what the container decided on a download thread. Queued among the browser's events, in the
// order it came.
struct PageNotice {
  enum class Kind {
    Title,               // the top document's title is `text`
    CredentialsRefused,  // a document's credential question got no answer
    CertificateRefused,  // the container refused a certificate problem
    UrlRefused,          // the browser refused to navigate to the URL `text`
  };
  Kind kind;
  std::string text;
};

using PageQueued = std::variant<PageEvent, PageNotice>;

struct PageDialog {
  std::string type;  // "alert", "confirm", "prompt", "beforeunload"
  std::string message;
  std::string defaultPrompt;
  std::string url;
  uint64_t serial = 0;  // changes with every dialog
};

// Time-outs of the control's calls.
inline constexpr std::chrono::milliseconds kPageCallTimeout{10000};
inline constexpr std::chrono::milliseconds kPageQuickTimeout{5000};
inline constexpr std::chrono::milliseconds kPageUnresponsiveTimeout{2000};
// The first call into a page after its container stopped it (at the page time-out).
inline constexpr std::chrono::milliseconds kPageStoppedTimeout{5000};

// Where a page's target lives in its browser. Pages of the shared context share the browser's
// cookies, disk cache and its memory of HTTP credentials that worked; a page of its own context has
// them all to itself (in memory), and they end with the page.
enum class PageContext { Shared, Own };

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  // Leases a browser and opens a target on it. Throws std::exception with a readable text.
  static std::shared_ptr<PageSession> Open(std::chrono::milliseconds timeout, PageContext context = PageContext::Shared);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // Between sending a top-level navigation and the browser's answer to it, the browser holds every
  // call that reaches into the page's documents until the new document commits, which for a server
  // that never answers is never: such calls fail at once instead.
  void SetNavigationPending(bool pending) { navigationPending_ = pending; }

  // Closes the target and returns the lease. Events stop; later calls fail at once.
  void Close();

  const CdpPageTarget& Target() const { return target_; }
  const std::string& MainFrameId() const { return target_.targetId; }
  std::shared_ptr<CdpConnection> Connection() const { return connection_; }
  bool IsAlive() const;
  // The page is drawn by a browser on another machine (then its loss is the connection's).
  bool OnRemoteBrowser() const { return lease_ && lease_.Browser().IsRemote(); }
  std::string LostReason() const;

  // Called (on the reader thread) whenever events were queued; the owner takes them on its thread.
  void SetWake(std::function<void()> wake);
  std::deque<PageQueued> TakeEvents();
  // Queues a notice behind the browser's events.
  void Notify(PageNotice notice);
  // Fetch.* events and certificate errors go here, on the reader thread: the handler must not wait for
  // the browser.
  void SetFetchHandler(std::function<void(const std::string& method, nlohmann::json&& params)> handler);

  // The thread whose blocking calls answer dialogs through the handler while they wait.
  void SetOwner(std::thread::id owner, std::function<void()> dialogHandler);

  // Blocking call; throws CdpError. See the class comment about dialogs.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                      std::chrono::milliseconds timeout = kPageCallTimeout);
  void CallAsync(const std::string& method, const nlohmann::json& params, std::chrono::milliseconds timeout,
                 CdpReplyHandler done);
  void Send(const std::string& method, const nlohmann::json& params);  // no answer wanted
  // A call into the page's documents whose answer nobody needs (a scroll): refused like Call when the
  // page cannot take it now, else sent without waiting, in order with the calls after it. A page
  // between a few such calls and the next read draws no frames for the positions in between.
  void Tell(const std::string& method, const nlohmann::json& params);

  // The browser's reports of response heads, for the interception (the control's thread gets none).
  ResponseHeads& Heads() { return responseHeads_; }
  // Set while the container has stopped the page: a call that runs out then is the page's last
  // chance; later calls fail at once (a page hung in its own work holds every call for ever).
  void SetStopped(bool stopped);
  bool StoppedAnswering() const { return stopped_ && gaveUp_; }

  // The memory this page's browser processes may use (0: no limit); see PageMemoryWatch.
  void SetMemoryBudget(int64_t bytes);
  // Set when the page's renderer was ended for going past the budget.
  bool EndedForMemory(RendererMemoryKill* kill) const;

  // The default script context of a frame (0 when it has none yet).
  int ContextOf(const std::string& frameId) const;
  // The open dialog, if any.
  bool OpenDialog(PageDialog& dialog) const;
  // Waits up to `wait` for a dialog other than `answered` to open; true when one is open.
  bool WaitForDialog(uint64_t answered, std::chrono::milliseconds wait);
  void DialogAnswered(uint64_t serial);

 private:
  PageSession() = default;
  void OnEvent(const std::string& method, nlohmann::json&& params);
  nlohmann::json CallOnce(const std::string& method, const nlohmann::json& params, std::chrono::milliseconds timeout);
  // The deadline a call may have now; throws CdpError, as the call would fail, when the page cannot take it.
  std::chrono::milliseconds Admit(const std::string& method, std::chrono::milliseconds timeout) const;

  BrowserLease lease_;
  std::shared_ptr<CdpConnection> connection_;
  CdpPageTarget target_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PageQueued> events_;
  std::function<void()> wake_;
  // One wake message at a time: it takes every event queued by then. A page that fires events
  // faster than the engine thread's loop turns would otherwise bury the engine's own messages.
  bool wakePending_ = false;
  std::function<void(const std::string&, nlohmann::json&&)> fetchHandler_;
  ResponseHeads responseHeads_;
  std::map<std::string, int> contexts_;  // frame id -> default context id
  std::map<int, std::string> contextFrames_;
  PageDialog dialog_;
  bool dialogOpen_ = false;
  bool closed_ = false;
  std::atomic<bool> unresponsive_{false};
  std::atomic<bool> navigationPending_{false};
  std::atomic<bool> scriptsStopped_{false};
  std::atomic<bool> stopped_{false};  // see SetStopped
  std::atomic<bool> gaveUp_{false};   // stopped, and a call ran out
  std::atomic<bool> answeredSinceStop_{false};  // a runaway script was ended and the page's scripts stopped
  std::string crashed_;
  std::optional<RendererMemoryKill> memoryKill_;  // why the renderer went, when it was its memory
  uint64_t memoryWatchId_ = 0;
  std::thread::id owner_;
  std::function<void()> dialogHandler_;
};

}  // namespace velloc
