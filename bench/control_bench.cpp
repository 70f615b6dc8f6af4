// Speed and memory of the rendering control, printed as a table:
//  1. a small local page from Navigate2 to the top DocumentComplete, against the same browser driven
//     directly (Page.navigate to Page.loadEventFired on a fresh target), interleaved in one run;
//  2. time to a ready control for the first control (browser start included) and a second one that
//     shares the running browser;
//  3. drawing a 1280 x 30000 page into 24-bit pixel memory: time, this process's peak memory beside
//     the pixel buffer, and the browser processes' peak memory;
//  4. four controls on four threads drawing four 1280 x 20000 pages, served by 1, 2 and 4 browsers:
//     wall time and CPU seconds of this process plus the browsers;
//  5. what the wait for the page's late content (lazy images, web fonts) costs on python3-doc pages,
//     which have neither: the call on the loaded page after the settle time, which is all a job adds
//     for them.
// Every control lives on its own thread, which pumps that thread's messages while it waits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "../platform/browser_pool.h"
#include "../platform/cdp.h"
#include "../platform/com_objects.h"
#include "../platform/com_ole.h"
#include "../platform/gdi.h"
#include "../platform/mshtml.h"
#include "../platform/webbrowser.h"
#include "../platform/window.h"
#include "../tests/support/control_host.h"
#include "../tests/support/test_server.cpp"
#include "bench_pages.h"
#include "bench_process.h"  // the local HTTP server; it needs no test framework

namespace {

using namespace velloc::bench;
using namespace std::chrono_literals;
using velloc::CdpDeadlineIn;
using velloc::ComPtr;
using velloc::test::PumpUntil;

// ---- A container for one control -----------------------------------------------------------------

// The event sink: notes when the top document completes or fails.
class CompletionSink final : public velloc::test::BrowserEventSink {
 public:
  IDispatch* top = nullptr;  // identity only
  bool complete = false;
  bool failed = false;

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Arguments arrive last first: DocumentComplete(pDisp, URL) has pDisp at index 1.
    if (id == DISPID_DOCUMENTCOMPLETE && params->cArgs >= 2 && params->rgvarg[1].pdispVal == top) complete = true;
    if (id == DISPID_NAVIGATEERROR && params->cArgs >= 5 && params->rgvarg[4].pdispVal == top) failed = true;
    return S_OK;
  }
};

class BenchControl {
 public:

  // Creates the control in a host window of this thread as a container does.
  bool Open(int width, int height) {
    if (FAILED(control_.Open(&site_, &sink_, width, height))) return false;
    sink_.top = control_.TopIdentity();
    return true;
  }

  HRESULT Navigate(const std::string& url) {
    sink_.complete = sink_.failed = false;
    return control_.Navigate(url, 0);
  }

  // True once the top document completed (false on a failed load or time-out).
  bool WaitComplete(std::chrono::milliseconds timeout = 30000ms) {
    return PumpUntil([&] { return sink_.complete || sink_.failed; }, timeout, 5ms) && sink_.complete;
  }

  bool Resize(int width, int height) { return SUCCEEDED(control_.Resize(width, height)); }

  // Draws the document as the capture engine does.
  HRESULT Draw(DrawSurface& surface) {
    ComPtr<IDispatch> document;
    if (FAILED(control_.browser->get_Document(document.Put())) || !document) return E_FAIL;
    RECT bounds{0, 0, surface.width, surface.height};
    return OleDraw(document.Get(), DVASPECT_CONTENT, &surface, &bounds);
  }

  IOleObject* Ole() const { return control_.ole.Get(); }

  void Close() { control_.Close(); }

 private:
  velloc::test::BareClientSite site_;
  CompletionSink sink_;
  velloc::test::HostedControl control_;  // last: closed before the site and sink go
};

// Runs body on a thread of its own (a control's home thread) and waits for it.
void OnOwnThread(const std::function<void()>& body) { std::thread(body).join(); }

void Fail(const std::string& what) {
  std::fprintf(stderr, "control_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- Pages ---------------------------------------------------------------------------------------

constexpr int kPageWidth = 1280;

void AddRoutes(velloc::test::TestServer& server) {
  server.Route("/simple", [](const velloc::test::TestRequest&, velloc::test::TestResponse& r) {
    r.SetBody("<!doctype html><html><head><title>simple</title></head><body><h1>Hello</h1>"
              "<p>A small local page.</p></body></html>",
              "text/html");
  });
  server.Route("/blocks30", [](const velloc::test::TestRequest&, velloc::test::TestResponse& r) {
    r.SetBody(BlocksPage(30), "text/html");
  });
  server.Route("/blocks20", [](const velloc::test::TestRequest&, velloc::test::TestResponse& r) {
    r.SetBody(BlocksPage(20), "text/html");
  });
}

// ---- 1 and 2: navigation and start-up --------------------------------------------------------------

// Direct CDP: a fresh page target, Page.navigate, and the wait for Page.loadEventFired.
double DirectNavigateMs(velloc::CdpConnection& connection, const std::string& url) {
  velloc::CdpPageTarget target = velloc::CdpOpenPageTarget(connection, false, CdpDeadlineIn(30s));
  std::mutex mutex;
  std::condition_variable loaded;
  bool done = false;
  connection.Subscribe(target.sessionId, [&](const std::string& method, nlohmann::json&&) {
    if (method != "Page.loadEventFired") return;
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
    loaded.notify_all();
  });
  connection.Call(target.sessionId, "Page.enable", nlohmann::json::object(), CdpDeadlineIn(30s));
  const auto start = Clock::now();
  connection.Call(target.sessionId, "Page.navigate", {{"url", url}}, CdpDeadlineIn(30s));
  {
    std::unique_lock<std::mutex> hold(mutex);
    if (!loaded.wait_for(hold, 30s, [&] { return done; })) Fail("direct navigation timed out");
  }
  const double ms = MillisecondsSince(start);
  connection.Unsubscribe(target.sessionId);
  velloc::CdpClosePageTarget(connection, target, CdpDeadlineIn(10s));
  return ms;
}

void MeasureStartAndNavigation(velloc::test::TestServer& server) {
  BrowserPool::Instance().Shutdown();
  BrowserPool::Instance().SetSize(1);
  constexpr int kRounds = 10;

  // The first control starts the browser; a second one, while the first is still open, shares it.
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;  // 1: first control ready, 2: second control measured
  double firstReadyMs = 0, secondReadyMs = 0;
  std::vector<double> controlMs, directMs;

  std::thread first([&] {
    BenchControl control;
    const auto start = Clock::now();
    if (!control.Open(1024, 768)) Fail("cannot create the first control");
    firstReadyMs = MillisecondsSince(start);
    {
      std::lock_guard<std::mutex> hold(mutex);
      stage = 1;
    }
    changed.notify_all();
    // Interleaved: control and direct navigations alternate on the same browser.
    velloc::BrowserLease lease = BrowserPool::Instance().Acquire();
    control.Navigate(server.Url("/simple?warm"));
    if (!control.WaitComplete()) Fail("warm-up navigation did not complete");
    DirectNavigateMs(lease.Connection(), server.Url("/simple?warm-direct"));
    for (int round = 0; round < kRounds; round++) {
      const auto start = Clock::now();
      if (FAILED(control.Navigate(server.Url("/simple?control=" + std::to_string(round)))))
        Fail("Navigate2 failed");
      if (!control.WaitComplete()) Fail("control navigation did not complete");
      controlMs.push_back(MillisecondsSince(start));
      directMs.push_back(DirectNavigateMs(lease.Connection(), server.Url("/simple?direct=" + std::to_string(round))));
    }
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return stage == 2; });
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return stage >= 1; });
  }
  OnOwnThread([&] {
    BenchControl control;
    const auto start = Clock::now();
    if (!control.Open(1024, 768)) Fail("cannot create the second control");
    secondReadyMs = MillisecondsSince(start);
  });
  {
    std::lock_guard<std::mutex> hold(mutex);
    stage = 2;
  }
  changed.notify_all();
  first.join();

  std::printf("\n1. Simple local page, median of %d (ms)\n", kRounds);
  const double control = Median(controlMs), direct = Median(directMs);
  std::printf("   %-58s %8.1f\n", "control: Navigate2 -> top DocumentComplete", control);
  std::printf("   %-58s %8.1f\n", "direct CDP: Page.navigate -> Page.loadEventFired", direct);
  std::printf("   %-58s %8.1f  (target <= 100: %s)\n", "difference", control - direct,
              control - direct <= 100 ? "met" : "MISSED");
  std::printf("   control min/max %.1f / %.1f, direct min/max %.1f / %.1f\n",
              *std::min_element(controlMs.begin(), controlMs.end()), *std::max_element(controlMs.begin(), controlMs.end()),
              *std::min_element(directMs.begin(), directMs.end()), *std::max_element(directMs.begin(), directMs.end()));
  std::printf("\n2. Time to a ready control (OleCreate + DoVerb, ms)\n");
  std::printf("   %-58s %8.1f\n", "first control (starts the browser)", firstReadyMs);
  std::printf("   %-58s %8.1f\n", "second control (reuses the running browser)", secondReadyMs);
}

// ---- 3: one very tall page ---------------------------------------------------------------------------

void MeasureTallDraw(velloc::test::TestServer& server) {
  BrowserPool::Instance().Shutdown();
  BrowserPool::Instance().SetSize(1);
  constexpr int kHeight = 30000;
  OnOwnThread([&] {
    BenchControl control;
    if (!control.Open(kPageWidth, 800)) Fail("cannot create the control");
    control.Navigate(server.Url("/blocks30"));
    if (!control.WaitComplete()) Fail("the tall page did not complete");
    if (!control.Resize(kPageWidth, kHeight)) Fail("cannot resize the control");

    // Reset the peak-RSS mark, so that it measures this draw alone.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long baselineKb = OwnKilobytes("VmRSS");
    const int stride = (kPageWidth * 3 + 3) & ~3;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * kHeight, 0);
    DrawSurface surface{nullptr, pixels.data(), kPageWidth, kHeight, stride, nullptr};
    BrowserMemorySampler sampler;
    const auto start = Clock::now();
    const HRESULT hr = control.Draw(surface);
    const double ms = MillisecondsSince(start);
    sampler.Stop();
    if (FAILED(hr)) Fail("drawing failed");
    // A fast draw of the wrong picture is no result: check the colour of a few blocks.
    int wrongBlocks = 0;
    for (int y : {10, 4095, 4096, 15500, 29990}) {
      const uint8_t* pixel = DrawSurface_Row(&surface, y) + 600 * 3;
      const int i = y / 1000;
      const int expected[3] = {(255 - i * 7) % 256, (i * 91) % 256, (i * 37) % 256};  // B, G, R
      for (int c = 0; c < 3; c++) wrongBlocks += std::abs(pixel[c] - expected[c]) > 2;
    }
    const long peakKb = OwnKilobytes("VmHWM");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A decoded band of 4096 rows; the PNG of a band is far smaller for flat colour.
    const double bandMb = kPageWidth * 4096.0 * 3 / 1e6;
    const double bufferMb = pixels.size() / 1e6;
    const double extraMb = (peakKb - baselineKb) * 1024.0 / 1e6 - bufferMb;
    std::printf("\n3. Drawing 1280 x %d through OleDraw into 24-bit memory\n", kHeight);
    std::printf("   %-58s %8.1f ms  (picture %s)\n", "draw time", ms, wrongBlocks ? "WRONG" : "checked");
    std::printf("   %-58s %8.1f MB\n", "pixel buffer", bufferMb);
    std::printf("   %-58s %8.1f MB\n", "engine RSS before the buffer", baselineKb * 1024.0 / 1e6);
    std::printf("   %-58s %8.1f MB\n", "engine peak RSS during the draw (VmHWM)", peakKb * 1024.0 / 1e6);
    std::printf("   %-58s %8.1f MB  (one decoded band: %.1f MB)\n", "engine peak beyond baseline + buffer", extraMb,
                bandMb);
    std::printf("   %-58s %8.1f MB\n", "engine lifetime peak (ru_maxrss)", usage.ru_maxrss * 1024.0 / 1e6);
    std::printf("   %-58s %8.1f MB\n", "browser processes, peak sum of RSS", sampler.Peak().rssKb * 1024.0 / 1e6);
    std::printf("   %-58s %8.1f MB\n", "browser processes, peak sum of PSS", sampler.Peak().pssKb * 1024.0 / 1e6);
  });
}

// ---- 4: four controls at once ------------------------------------------------------------------------

void MeasureFourControls(velloc::test::TestServer& server) {
  constexpr int kControls = 4;
  constexpr int kHeight = 20000;
  std::printf("\n4. %d controls on %d threads drawing 1280 x %d pages\n", kControls, kControls, kHeight);
  std::printf("   %-9s %12s %12s %12s %12s %12s\n", "browsers", "all wall s", "all CPU s", "draw wall s", "draw CPU s",
              "own CPU s");
  std::printf("   (all = create, navigate and draw; CPU = this process + the browsers' process groups)\n");
  for (int browsers : {1, 2, 4}) {
    BrowserPool::Instance().Shutdown();
    BrowserPool::Instance().SetSize(browsers);

    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0, drawn = 0;
    bool drawNow = false, closeNow = false;
    std::atomic<int> failures{0};
    const double ownCpuStart = OwnCpuSeconds();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kControls; i++) {
      threads.emplace_back([&, i] {
        BenchControl control;
        bool ok = control.Open(kPageWidth, 800) &&
                  SUCCEEDED(control.Navigate(server.Url("/blocks20?control=" + std::to_string(i)))) &&
                  control.WaitComplete() && control.Resize(kPageWidth, kHeight);
        const int stride = kPageWidth * 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * kHeight, 0);
        DrawSurface surface{nullptr, pixels.data(), kPageWidth, kHeight, stride, nullptr};
        {
          std::unique_lock<std::mutex> hold(mutex);
          ready++;
          changed.notify_all();
          changed.wait(hold, [&] { return drawNow; });
        }
        if (ok) ok = SUCCEEDED(control.Draw(surface));
        if (!ok) failures++;
        {
          std::unique_lock<std::mutex> hold(mutex);
          drawn++;
          changed.notify_all();
          // Stay open until the browsers' CPU time is read: closing ends the renderers.
          changed.wait(hold, [&] { return closeNow; });
        }
      });
    }
    auto cpuNow = [&] {
      double total = OwnCpuSeconds();
      for (pid_t group : BrowserGroups()) total += GroupCpuSeconds(group);
      return total;
    };
    double drawCpuStart = 0;
    Clock::time_point drawStart;
    {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return ready == kControls; });
      drawCpuStart = cpuNow();
      drawStart = Clock::now();
      drawNow = true;
      changed.notify_all();
      changed.wait(hold, [&] { return drawn == kControls; });
    }
    const double drawWall = MillisecondsSince(drawStart) / 1000;
    const double allWall = MillisecondsSince(start) / 1000;
    const double cpuEnd = cpuNow();
    const double ownCpu = OwnCpuSeconds() - ownCpuStart;
    {
      std::lock_guard<std::mutex> hold(mutex);
      closeNow = true;
    }
    changed.notify_all();
    for (auto& thread : threads) thread.join();
    // The browsers started inside the run, so all their CPU time belongs to it.
    const double allCpu = cpuEnd - ownCpuStart;
    std::printf("   %-9d %12.2f %12.2f %12.2f %12.2f %12.2f%s\n", browsers, allWall, allCpu, drawWall,
                cpuEnd - drawCpuStart, ownCpu, failures ? "  (some controls failed)" : "");
  }
  BrowserPool::Instance().Shutdown();
}

// ---- 5: late content on pages that have none -------------------------------------------------------

void MeasureLateContent() {
  const std::string docs = "/usr/share/doc/python3-doc/html";
  const char* const paths[] = {"/library/index.html", "/library/stdtypes.html", "/tutorial/classes.html",
                               "/glossary.html", "/whatsnew/3.11.html"};
  if (!std::filesystem::exists(docs + paths[0])) {
    std::printf("\n5. Late content: python3-doc is not installed, skipped\n");
    return;
  }
  velloc::test::TestServer server(docs);
  BrowserPool::Instance().Shutdown();
  BrowserPool::Instance().SetSize(1);
  constexpr int kRounds = 5;
  std::printf("\n5. Waiting for late content on python3-doc pages, median of %d (ms)\n", kRounds);
  OnOwnThread([&] {
    BenchControl control;
    if (!control.Open(kPageWidth, 768)) Fail("cannot create the control");
    for (const char* path : paths) {
      std::vector<double> wait;
      for (int round = 0; round < kRounds; round++) {
        control.Navigate(server.Url(path) + "?wait=" + std::to_string(round));
        if (!control.WaitComplete()) Fail("control navigation did not complete");
        // A job asks after its two settle ticks, when the page has finished its first layout and paint.
        PumpUntil([] { return false; }, 2000ms);
        ComPtr<IPageContent> content;
        if (FAILED(control.Ole()->QueryInterface(IID_IPageContent, content.PutVoid()))) Fail("no page content");
        const auto start = Clock::now();
        if (content->WaitForContent(10000) != S_OK) Fail("the page's content did not come");
        wait.push_back(MillisecondsSince(start));
      }
      const double added = Median(wait);
      std::printf("   %-58s %8.1f  (target <= 20: %s)\n", path, added, added <= 20 ? "met" : "MISSED");
    }
    control.Close();
  });
  BrowserPool::Instance().Shutdown();
}

}  // namespace

int main() {
  TemporaryDirectory profiles, pages;
  setenv("VELLOC_PROFILE_DIR", profiles.path.c_str(), 1);
  velloc::test::TestServer server(pages.path);
  AddRoutes(server);
  std::printf("Rendering control benchmark (pages served on %s)\n", server.Origin().c_str());
  MeasureStartAndNavigation(server);
  MeasureTallDraw(server);
  MeasureFourControls(server);
  MeasureLateContent();
  BrowserPool::Instance().Shutdown();
  server.Stop();
  return 0;
}
