// Browser start-up and capture throughput, to choose the pool size: the time from spawning a browser
// to its first attached page target, and four tall pages (1280 x 20000) captured at once from four
// threads, served by 1, 2 or 4 browser processes. Reports wall time and the CPU time of this process
// plus every process of the browsers' process groups (renderers and helpers included), and how far
// apart the four captures finish (0 = all together, 0.75 = one after another), which shows whether
// they ran side by side even when the machine is busy with other work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "../platform/browser_pool.h"
#include "../platform/cdp.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using velloc::BrowserPool;
using velloc::BrowserProcess;
using velloc::CdpDeadlineIn;
using velloc::CdpPageTarget;

constexpr int kPageWidth = 1280;
constexpr int kPageHeight = 20000;
constexpr int kPages = 4;

// Profiles of the benchmark's browsers live in a temporary directory.
struct BenchProfiles {
  BenchProfiles() {
    char pattern[] = "/tmp/velloc-bench-XXXXXX";
    directory = mkdtemp(pattern);
    setenv("VELLOC_PROFILE_DIR", directory.c_str(), 1);
  }
  ~BenchProfiles() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::string directory;
};

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the live processes of a process group (the browser and its helpers).
double GroupCpuSeconds(pid_t group) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> values;
    std::string value;
    while (fields >> value && values.size() < 13) values.push_back(value);
    // After the name: state(0) ppid(1) pgrp(2) ... utime(11) stime(12)
    if (values.size() == 13 && std::stol(values[2]) == group) {
      total += (std::stod(values[11]) + std::stod(values[12])) / ticks;
    }
  }
  return total;
}

// Fills the page with blocks of text on gradients down to the full height, so that drawing it costs
// what a long real page costs.
const char kBuildTallPage[] = R"js(
  document.body.style.margin = '0';
  const html = [];
  for (let i = 0; i < 400; i++) {
    const hue = (i * 37) % 360;
    html.push(`<div style="height:50px;background:linear-gradient(90deg,hsl(${hue},70%,60%),hsl(${(hue+90)%360},70%,40%));
      font:16px sans-serif;padding:0 12px;box-sizing:border-box;border-bottom:1px solid #333">
      <b>Block ${i}</b> The quick brown fox jumps over the lazy dog, again and again, line ${i}.</div>`);
  }
  document.body.innerHTML = html.join('');
  document.body.scrollHeight;
)js";

CdpPageTarget OpenTallPage(velloc::CdpConnection& connection) {
  CdpPageTarget target = velloc::CdpOpenPageTarget(connection, false, CdpDeadlineIn(30s));
  connection.Call(target.sessionId, "Emulation.setDeviceMetricsOverride",
                  {{"width", kPageWidth}, {"height", kPageHeight}, {"deviceScaleFactor", 1}, {"mobile", false}},
                  CdpDeadlineIn(30s));
  connection.Call(target.sessionId, "Runtime.evaluate", {{"expression", kBuildTallPage}}, CdpDeadlineIn(30s));
  return target;
}

void BM_BrowserStartToFirstTarget(benchmark::State& state) {
  BenchProfiles profiles;
  for (auto _ : state) {
    auto browser = BrowserPool::StartBrowser(CdpDeadlineIn(30s));
    CdpPageTarget target = velloc::CdpOpenPageTarget(*browser->Connection(), false, CdpDeadlineIn(30s));
    benchmark::DoNotOptimize(target.sessionId);
    state.PauseTiming();
    browser->Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BrowserStartToFirstTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FourTallCapturesOnFourThreads(benchmark::State& state) {
  BenchProfiles profiles;
  const int browserCount = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<BrowserProcess>> browsers;
  for (int i = 0; i < browserCount; ++i) browsers.push_back(BrowserPool::StartBrowser(CdpDeadlineIn(30s)));

  double cpuSeconds = 0;
  double finishSpread = 0;
  size_t pngBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CdpPageTarget> targets;
    for (int page = 0; page < kPages; ++page) targets.push_back(OpenTallPage(*browsers[page % browserCount]->Connection()));
    auto cpuNow = [&] {
      double total = OwnCpuSeconds();
      for (const auto& browser : browsers) total += GroupCpuSeconds(browser->Pid());
      return total;
    };
    const double cpuBefore = cpuNow();
    std::atomic<size_t> bytes{0};
    std::vector<double> finishedAt(kPages, 0);
    const auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();

    std::vector<std::thread> threads;
    for (int page = 0; page < kPages; ++page) {
      threads.emplace_back([&, page] {
        auto& connection = *browsers[page % browserCount]->Connection();
        json shot = connection.Call(targets[page].sessionId, "Page.captureScreenshot",
                                    {{"format", "png"}, {"optimizeForSpeed", true}}, CdpDeadlineIn(120s));
        std::vector<uint8_t> png;
        velloc::CdpDecodeBase64(shot.value("data", ""), png);
        bytes += png.size();
        finishedAt[page] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      });
    }
    for (auto& thread : threads) thread.join();

    state.PauseTiming();
    cpuSeconds += cpuNow() - cpuBefore;
    pngBytes += bytes;
    // Captures that run side by side finish together; serialised ones finish one after another.
    const auto [first, last] = std::minmax_element(finishedAt.begin(), finishedAt.end());
    finishSpread += (*last - *first) / *last;
    for (int page = 0; page < kPages; ++page) {
      velloc::CdpClosePageTarget(*browsers[page % browserCount]->Connection(), targets[page], CdpDeadlineIn(10s));
    }
    state.ResumeTiming();
  }
  for (auto& browser : browsers) browser->Close();
  state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
  state.counters["finish_spread"] = benchmark::Counter(finishSpread, benchmark::Counter::kAvgIterations);
  state.counters["png_MB"] = benchmark::Counter(pngBytes / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FourTallCapturesOnFourThreads)
    ->ArgName("browsers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
