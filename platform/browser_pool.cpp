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
}  // namespace

struct BrowserPool::State {
  mutable std::mutex mutex;
  std::condition_variable changed;  // a start finished
  std::vector<std::shared_ptr<BrowserProcess>> browsers;
  int starting = 0;
  int size = BrowserPool::DefaultSize();
};

BrowserPool::BrowserPool() : state_(std::make_unique<State>()) {}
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

void BrowserPool::Shutdown() {
  std::vector<std::shared_ptr<BrowserProcess>> browsers;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    browsers.swap(state_->browsers);
  }
  for (auto& browser : browsers) browser->Close();
}

}  // namespace velloc
