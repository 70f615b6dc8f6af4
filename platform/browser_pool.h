// The browser processes of this process: a small pool of headless Chromium children shared by every
// rendering control and thread. Each job leases the least-loaded browser for its own page target.
// Browsers start on demand, each in its own profile slot; a crashed browser is dropped and replaced
// by the next lease; every browser is closed at shutdown and at process exit, and dies with us
// (parent-death signal) if the process is killed.
//
// Environment: VELLOC_BROWSER names the browser executable (default chromium-headless-shell on PATH,
// then chromium); VELLOC_BROWSERS sets the pool size; VELLOC_PROFILE_DIR replaces the base directory of
// the profile slots ($XDG_CACHE_HOME/velloc, default ~/.cache/velloc); VELLOC_BROWSER_FLAGS adds flags
// (blank-separated; a new flag begins at a blank followed by '-'); VELLOC_BROWSER_LOG names a file for
// the browser's own error output (default: discarded); VELLOC_REMOTE_BROWSERS (comma-separated
// DevTools endpoints: http://host:port, ws:// or wss:// URLs) makes the pool use browsers that run
// elsewhere instead of starting its own.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cdp.h"

namespace velloc {

// A browser could not be started (executable missing, profile unusable, no answer on the pipe).
class BrowserStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One running browser process with its connection.
class BrowserProcess {
 public:
  ~BrowserProcess();  // closes the browser (see Close)
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  const std::shared_ptr<CdpConnection>& Connection() const { return connection_; }
  pid_t Pid() const { return pid_; }
  int Id() const { return id_; }                                  // 1, 2, ... in start order
  const std::string& ProfileDirectory() const { return profileDir_; }  // its --user-data-dir
  const std::string& Version() const { return version_; }         // "HeadlessChrome/156..."
  // A browser on another machine, reached through this endpoint; it has no pid and no profile here,
  // and closing it closes only our connection.
  bool IsRemote() const { return !endpoint_.empty(); }
  const std::string& Endpoint() const { return endpoint_; }
  bool IsAlive() const;   // connected and not known to have exited
  int Load() const;       // leases held on it now

  // Asks the browser to close (Browser.close), waits a bounded time, then kills its process group and
  // reaps it. Pending calls fail with ConnectionLost. Safe to call twice.
  void Close();
  // Kills the browser at once (for tests of crash handling): SIGKILL to its process, nothing else.
  void KillForTest();

  struct Internals;

 private:
  friend class BrowserPool;
  friend class BrowserLease;
  BrowserProcess() = default;
  std::shared_ptr<CdpConnection> connection_;
  pid_t pid_ = -1;
  int id_ = 0;
  std::string profileDir_;
  std::string version_;
  std::string endpoint_;
  std::unique_ptr<Internals> internals_;
};

// A job's claim on one browser: counts towards its load while held. Movable, not copyable.
class BrowserLease {
 public:
  BrowserLease() = default;
  explicit BrowserLease(std::shared_ptr<BrowserProcess> browser);
  ~BrowserLease();
  BrowserLease(BrowserLease&& other) noexcept;
  BrowserLease& operator=(BrowserLease&& other) noexcept;
  BrowserLease(const BrowserLease&) = delete;
  BrowserLease& operator=(const BrowserLease&) = delete;

  explicit operator bool() const { return browser_ != nullptr; }
  BrowserProcess& Browser() const { return *browser_; }
  const std::shared_ptr<BrowserProcess>& BrowserPointer() const { return browser_; }
  CdpConnection& Connection() const { return *browser_->Connection(); }
  void Release();

 private:
  std::shared_ptr<BrowserProcess> browser_;
};

class BrowserPool {
 public:
  // The process-wide pool (created on first use; closed at Shutdown and at process exit).
  static BrowserPool& Instance();

  // Leases the least-loaded live browser, starting a new one while fewer than Size() run and all
  // running ones are busy. Throws BrowserStartError when no browser can be started by the deadline.
  BrowserLease Acquire(CdpDeadline deadline);
  BrowserLease Acquire();

  // Pool size: VELLOC_BROWSERS if set, else the measured default. Changing it affects later leases.
  int Size() const;
  void SetSize(int browsers);
  static int DefaultSize();

  // Live browsers now (tests and diagnostics).
  std::vector<std::shared_ptr<BrowserProcess>> Browsers() const;

  // Closes every browser and waits for them (library stop). Later leases start browsers again.
  void Shutdown();

  // Starts one browser outside the pool (the caller owns it). Used by the pool and by benchmarks.
  static std::shared_ptr<BrowserProcess> StartBrowser(CdpDeadline deadline);

  // Connects to a browser that runs elsewhere (the caller owns the connection). Throws BrowserStartError.
  static std::shared_ptr<BrowserProcess> ConnectBrowser(const std::string& endpoint, CdpDeadline deadline);

  // Remote endpoints in use ("" none: browsers are started here). Set from VELLOC_REMOTE_BROWSERS at
  // first use; a change closes the connections and browsers of the old setting.
  std::vector<std::string> RemoteEndpoints() const;
  void SetRemoteEndpoints(std::vector<std::string> endpoints);
  // Splits "a,b , c" into its endpoints; empty items are dropped.
  static std::vector<std::string> ParseEndpointList(const std::string& list);

  // The executable a browser would be started from ("" when none is found).
  static std::string BrowserExecutable();
  // The base directory of the profile slots ("<base>/profile-<n>" each, with "<base>/profile-<n>.lock").
  static std::string ProfileBaseDirectory();

  struct State;

 private:
  BrowserPool();
  ~BrowserPool();
  BrowserLease AcquireRemote(CdpDeadline deadline);
  std::unique_ptr<State> state_;
};

}  // namespace velloc
