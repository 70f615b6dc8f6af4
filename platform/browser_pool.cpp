// The process-wide pool of browsers: least-loaded leasing, start on demand up to the pool size,
// replacing crashed browsers, and closing them all at shutdown and at process exit.
#include "browser_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cdp_log.h"

namespace velloc {

namespace {
// One browser per core, at most four. Measured on 2 cores (bench/browser_bench.cpp): one browser's
// compositor serialises the captures of its tabs, so four captures on one browser finish one after
// another while two browsers run them side by side (four 1280 x 20000 captures from four threads,
// medians: 1 browser 3.8 s, 2 browsers 2.8 s, 4 browsers 4.9 s, about 5.2 CPU seconds in each case);
// every process beyond the cores adds 150 MB idle
// (and up to gigabytes while capturing a tall page) without adding processors to draw with.
int MeasuredPoolSize() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 4u));
}
constexpr int kMaxPoolSize = 16;
constexpr std::chrono::milliseconds kAcquireTimeout{30000};
// A remote browser that went away or could not be reached is tried again after this long.
constexpr std::chrono::seconds kRemoteRetry{10};
// Reaching one endpoint may take at most this long of a lease's time.
constexpr std::chrono::seconds kRemoteConnectTimeout{10};

// One endpoint of the remote setting and the connection to it, if any.
struct RemoteSlot {
  std::string endpoint;
  std::shared_ptr<BrowserProcess> browser;  // null while not connected
  bool connecting = false;
  CdpClock::time_point retryAt{};            // no attempt before
  std::string failure;                       // why the last attempt failed, or why it was lost
};

std::vector<RemoteSlot> RemoteSlots(std::vector<std::string> endpoints) {
  std::vector<RemoteSlot> slots;
  for (auto& endpoint : endpoints) slots.push_back(RemoteSlot{std::move(endpoint), nullptr, false, {}, {}});
  return slots;
}
}  // namespace

struct BrowserPool::State {
  mutable std::mutex mutex;
  std::condition_variable changed;  // a start finished
  std::vector<std::shared_ptr<BrowserProcess>> browsers;
  int starting = 0;
  int size = BrowserPool::DefaultSize();
  std::vector<RemoteSlot> remote;  // empty: browsers are started here
};

BrowserPool::BrowserPool() : state_(std::make_unique<State>()) {
  if (const char* list = getenv("VELLOC_REMOTE_BROWSERS")) state_->remote = RemoteSlots(ParseEndpointList(list));
}

std::vector<std::string> BrowserPool::ParseEndpointList(const std::string& list) {
  std::vector<std::string> endpoints;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) endpoints.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return endpoints;
}

std::vector<std::string> BrowserPool::RemoteEndpoints() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> endpoints;
  for (const auto& slot : state_->remote) endpoints.push_back(slot.endpoint);
  return endpoints;
}

void BrowserPool::SetRemoteEndpoints(std::vector<std::string> endpoints) {
  Shutdown();
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->remote = RemoteSlots(std::move(endpoints));
}
BrowserPool::~BrowserPool() = default;

BrowserPool& BrowserPool::Instance() {
  // Never destroyed: jobs on other threads may still hold leases while static objects go away.
  static BrowserPool* pool = [] {
    auto* created = new BrowserPool();
    atexit([] { BrowserPool::Instance().Shutdown(); });
    return created;
  }();
  return *pool;
}

int BrowserPool::DefaultSize() {
  if (const char* value = getenv("VELLOC_BROWSERS")) {
    char* end = nullptr;
    long count = strtol(value, &end, 10);
    if (end != value && *end == '\0' && count >= 1) return static_cast<int>(std::min<long>(count, kMaxPoolSize));
  }
  return MeasuredPoolSize();
}

int BrowserPool::Size() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->size;
}

void BrowserPool::SetSize(int browsers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->size = std::clamp(browsers, 1, kMaxPoolSize);
}

std::vector<std::shared_ptr<BrowserProcess>> BrowserPool::Browsers() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::shared_ptr<BrowserProcess>> live;
  for (const auto& browser : state_->browsers) {
    if (browser->IsAlive()) live.push_back(browser);
  }
  return live;
}

BrowserLease BrowserPool::Acquire() { return Acquire(CdpDeadlineIn(kAcquireTimeout)); }

BrowserLease BrowserPool::Acquire(CdpDeadline deadline) {
  if (!RemoteEndpoints().empty()) return AcquireRemote(deadline);
  std::vector<std::shared_ptr<BrowserProcess>> gone;
  bool startFailed = false;  // one failed start per lease: then share what runs
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    // A browser that crashed or was killed leaves the pool here; the next start replaces it.
    auto firstGone = std::stable_partition(state_->browsers.begin(), state_->browsers.end(),
                                           [](const auto& browser) { return browser->IsAlive(); });
    gone.insert(gone.end(), firstGone, state_->browsers.end());
    state_->browsers.erase(firstGone, state_->browsers.end());

    std::shared_ptr<BrowserProcess> best;
    for (const auto& browser : state_->browsers) {
      if (!best || browser->Load() < best->Load()) best = browser;
    }
    const int running = static_cast<int>(state_->browsers.size()) + state_->starting;
    if (best && (best->Load() == 0 || running >= state_->size || startFailed)) {
      BrowserLease lease(best);
      lock.unlock();
      for (auto& browser : gone) {
        CDP_LOG("browser %d (pid %d) is gone: %s", browser->Id(), browser->Pid(),
                browser->Connection()->LostReason().c_str());
        browser->Close();  // reaps it
      }
      return lease;
    }
    if (running < state_->size && !startFailed) {
      ++state_->starting;
      lock.unlock();
      for (auto& browser : gone) browser->Close();
      gone.clear();
      std::shared_ptr<BrowserProcess> started;
      std::string failure;
      try {
        started = StartBrowser(deadline);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      lock.lock();
      --state_->starting;
      state_->changed.notify_all();
      if (started) {
        state_->browsers.push_back(started);
        return BrowserLease(started);
      }
      if (state_->browsers.empty() && state_->starting == 0) throw BrowserStartError(failure);
      CDP_LOG("%s; sharing a running browser", failure.c_str());
      startFailed = true;
      continue;
    }
    // Every slot is taken by browsers still starting: wait for one of them.
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout && state_->browsers.empty()) {
      throw BrowserStartError("No browser was ready before the deadline");
    }
  }
}

// Leases the least-loaded remote browser. Endpoints not connected yet are reached first (so that jobs
// spread over all of them); one that went away is tried again after a while, and until then the
// others take its jobs.
BrowserLease BrowserPool::AcquireRemote(CdpDeadline deadline) {
  std::vector<std::shared_ptr<BrowserProcess>> gone;
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    for (auto& slot : state_->remote) {
      if (slot.browser && !slot.browser->IsAlive()) {
        slot.failure = slot.browser->Connection()->LostReason();
        CDP_LOG("remote browser %s is lost: %s", slot.endpoint.c_str(), slot.failure.c_str());
        auto& browsers = state_->browsers;
        browsers.erase(std::remove(browsers.begin(), browsers.end(), slot.browser), browsers.end());
        gone.push_back(std::move(slot.browser));
        slot.browser = nullptr;
        slot.retryAt = CdpClock::now() + kRemoteRetry;
      }
    }
    auto due = std::find_if(state_->remote.begin(), state_->remote.end(), [](const RemoteSlot& slot) {
      return !slot.browser && !slot.connecting && CdpClock::now() >= slot.retryAt;
    });
    if (due != state_->remote.end()) {
      due->connecting = true;
      const std::string endpoint = due->endpoint;
      lock.unlock();
      for (auto& browser : gone) browser->Close();
      gone.clear();
      std::shared_ptr<BrowserProcess> connected;
      std::string failure;
      try {
        connected = ConnectBrowser(endpoint, std::min(deadline, CdpDeadlineIn(kRemoteConnectTimeout)));
      } catch (const std::exception& error) {
        failure = error.what();
        CDP_LOG("%s", failure.c_str());
      }
      lock.lock();
      state_->changed.notify_all();
      // The setting may have changed meanwhile: the slot is found again by its endpoint.
      auto slot = std::find_if(state_->remote.begin(), state_->remote.end(),
                               [&](const RemoteSlot& candidate) { return candidate.endpoint == endpoint; });
      if (slot == state_->remote.end()) {
        if (connected) connected->Close();
        continue;
      }
      slot->connecting = false;
      slot->browser = connected;
      if (connected) {
        state_->browsers.push_back(connected);
      } else {
        slot->failure = failure;
        slot->retryAt = CdpClock::now() + kRemoteRetry;
      }
      continue;
    }
    std::shared_ptr<BrowserProcess> best;
    bool stillConnecting = false;
    for (const auto& slot : state_->remote) {
      stillConnecting = stillConnecting || slot.connecting;
      if (slot.browser && (!best || slot.browser->Load() < best->Load())) best = slot.browser;
    }
    // A busy browser is shared only once no endpoint is still being reached: the jobs that start
    // together spread over all of them.
    if (best && (best->Load() == 0 || !stillConnecting || CdpClock::now() >= deadline)) {
      // Leased under the lock: two jobs starting together must not both see the same idle browser.
      BrowserLease lease(best);
      lock.unlock();
      for (auto& browser : gone) browser->Close();
      return lease;
    }
    if (!best && (!stillConnecting || CdpClock::now() >= deadline)) {
      std::string why;
      for (const auto& slot : state_->remote) why += (why.empty() ? "" : "; ") + slot.failure;
      lock.unlock();
      for (auto& browser : gone) browser->Close();
      throw BrowserStartError("No remote browser can be reached: " + why);
    }
    state_->changed.wait_until(lock, deadline);
  }
}

void BrowserPool::Shutdown() {
  std::vector<std::shared_ptr<BrowserProcess>> browsers;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    browsers.swap(state_->browsers);
    for (auto& slot : state_->remote) {
      slot.browser = nullptr;
      slot.retryAt = {};
    }
  }
  for (auto& browser : browsers) browser->Close();
}

}  // namespace velloc
