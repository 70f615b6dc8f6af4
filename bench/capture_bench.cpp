// Speed and memory of whole capture jobs through the engine, printed as a table:
//  1. a simple local page, browser running: the time a job takes beyond the settle ticks of the
//     waiting policy, split into navigation, measurement, render, encode and close (median of N);
//  2. a 1280 x 30000 page in a child process of its own: the engine's peak memory against the
//     24-bit bitmap, and the picture checked down to its last row;
//  3. 8 engines on 8 threads over 40 local pages: pages per second and CPU seconds per page,
//     the browsers' processes included.
// The jobs are driven here the way Velloc_Open drives them (1 ms sleep, one step, one message), so
// that the moments the engine window takes its messages can be timed.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "../engine/bitmap.h"
#include "../engine/velloc_driver.h"
#include "../engine/velloc_instance.h"
#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_job.h"
#include "bench_pages.h"
#include "bench_process.h"

namespace {

using namespace velloc::bench;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

// The tall route serves BlocksPage(30), whose 30 blocks of 1000 px make exactly kTallHeight rows,
// and CheckTallPicture requires the picture to be exactly kTallWidth by kTallHeight.
constexpr int kTallWidth = 1280;
constexpr int kTallHeight = 30000;

// Any failure ends the whole program with status 1; in the tall-page child this makes the parent
// print that the run failed.
void Fail(const std::string& what) {
  std::fprintf(stderr, "capture_bench: %s\n", what.c_str());
  std::exit(1);
}

// Each char becomes one char16_t, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Checks the rows of the finished picture against the blocks page, the last row included.
int CheckTallPicture(VellocStruct* velloc, void* user, HBITMAP bitmap, int32_t* saveToFile) {
  // The capture moment is noted first, so RunJob can split render from encode at this point
  // whether or not the picture passes.
  NoteCapture(velloc, user, bitmap, saveToFile);
  auto* moment = static_cast<CaptureMoment*>(user);
  DibInfoStruct info{};
  // An unreadable or non-24-bit bitmap is marked wrong without reading any row.
  if (!Dib_GetInfo(bitmap, &info) || info.BitsPerPixel != 24) {
    moment->lastRowWrong = 1;
    return 0;
  }
  // A negative height means a top-down bitmap, where row y is stored at index y; a positive height
  // is bottom-up, so row y is stored at height - 1 - y.
  const int height = info.Height < 0 ? -info.Height : info.Height;
  // A wrong size already counts as wrong and stops the loop before any pixel is read.
  int wrong = height != kTallHeight || info.Width != kTallWidth;
  // Rows 4095 and 4096 lie either side of a 4096-row boundary, 15500 is mid-block, and the last
  // row shows the picture reaches the page's end.
  for (int y : {0, 4095, 4096, 15500, kTallHeight - 1}) {
    if (wrong || y >= height) break;
    const int stored = info.Height < 0 ? y : height - 1 - y;
    // Samples column 600 at 3 bytes per pixel, inside the 1280-pixel width.
    const uint8_t* pixel = info.Bits + static_cast<size_t>(stored) * info.Stride + 600 * 3;
    const int i = y / 1000;
    // For y = 15500, block i = 15 gives B = (255 - 105) % 256 = 150, G = 1365 % 256 = 85, R = 555
    // % 256 = 43, listed in the bitmap's B, G, R byte order.
    const int expected[3] = {(255 - i * 7) % 256, (i * 91) % 256, (i * 37) % 256};  // B, G, R
    // Each channel more than 2 off adds one, allowing small rendering differences; the total stays
    // 0 only when all five rows match.
    for (int c = 0; c < 3; c++) wrong += std::abs(pixel[c] - expected[c]) > 2;
  }
  moment->lastRowWrong = wrong;
  return 0;
}

// Every engine writes PNG with browser width 1024; the tall-page child widens it to kTallWidth
// afterwards.
VellocStruct* NewEngine(const std::string& outputMask) {
  VellocStruct* velloc = nullptr;
  if (!Velloc_Create(&velloc)) Fail("cannot create an engine");
  Velloc_SetOutputPath(velloc, Wide(outputMask).c_str());
  Velloc_SetImageType(velloc, u"png");
  Velloc_SetPageTimeout(velloc, 30);
  Velloc_SetBrowserWidth(velloc, 1024);
  return velloc;
}

// /simple serves the warm-up jobs and part 1, /tall part 2, and /page?N part 3, where N appears in
// the title and heading so each page differs.
void AddRoutes(TestServer& server) {
  server.Route("/simple", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<!doctype html><html><head><title>simple</title></head><body><h1>Hello</h1>"
              "<p>A small local page.</p></body></html>",
              "text/html");
  });
  server.Route("/tall", [](const TestRequest&, TestResponse& r) { r.SetBody(BlocksPage(30), "text/html"); });
  server.Route("/page", [](const TestRequest& request, TestResponse& r) {
    r.SetBody("<!doctype html><html><head><title>page " + request.query + "</title></head><body>"
              "<h1>Page " + request.query + "</h1><div style='height:1500px;background:#8ac'>" +
              std::string(2000, 'x') + "</div></body></html>",
              "text/html");
  });
}

// ---- 1 ------------------------------------------------------------------------------------------

void MeasureSimplePage(TestServer& server, const std::string& directory) {
  constexpr int kRounds = 15;
  std::vector<JobTimes> runs;
  VellocStruct* velloc = NewEngine(directory + "/simple");
  // This first job starts the browser; its times are dropped, so the median covers only runs with
  // the browser already up.
  RunJob(velloc, server.Url("/simple"));  // starts the browser
  for (int i = 0; i < kRounds; i++) {
    JobTimes times = RunJob(velloc, server.Url("/simple"));
    if (!times.ok) Fail("the simple page failed: " + times.error);
    runs.push_back(times);
  }
  Velloc_Destroy(&velloc);

  // A pointer to a JobTimes member lets one lambda give the median of any field.
  auto median = [&](double JobTimes::*field) {
    std::vector<double> values;
    for (const JobTimes& run : runs) values.push_back(run.*field);
    return Median(values);
  };
  std::vector<double> overheads;
  // The overhead is taken per run before the median, since the median of differences need not
  // equal the difference of medians.
  for (const JobTimes& run : runs) overheads.push_back(run.totalMs - run.settleMs);
  const double overhead = Median(overheads);
  std::printf("\n1. Simple local page, browser running, DocumentWait 0, ImageWait 0: median of %d (ms)\n", kRounds);
  std::printf("   %-52s %8.1f\n", "whole job", median(&JobTimes::totalMs));
  std::printf("   %-52s %8.1f\n", "  settle ticks of the policy (not overhead)", median(&JobTimes::settleMs));
  std::printf("   %-52s %8.1f  (target <= 500: %s)\n", "overhead beyond the settle ticks", overhead,
              overhead <= 500 ? "met" : "MISSED");
  std::printf("   %-52s %8.1f\n", "  navigation (start to top document complete)", median(&JobTimes::navigationMs));
  std::printf("   %-52s %8.1f\n", "  measurement (document-complete handler)", median(&JobTimes::measureMs));
  std::printf("   %-52s %8.1f\n", "  handler to capture message", median(&JobTimes::toCaptureMs));
  std::printf("   %-52s %8.1f\n", "  render (draw into the bitmap)", median(&JobTimes::renderMs));
  std::printf("   %-52s %8.1f\n", "  encode (scale and write the PNG)", median(&JobTimes::encodeMs));
  std::printf("   %-52s %8.1f\n", "  close (control closed, results written)", median(&JobTimes::closeMs));
}

// ---- 2: in a child process, so that its peak memory is this job's alone ------------------------------

int TallPageChild(const std::string& url, const std::string& directory) {
  // The child got here by exec, so it initialises the library itself and shares no engine with the
  // parent.
  Velloc_DllInit(u"", 0);
  VellocStruct* velloc = NewEngine(directory + "/tall");
  Velloc_SetBrowserWidth(velloc, kTallWidth);
  Velloc_SetBrowserHeightMaximum(velloc, kTallHeight);
  // Cutting the URL at its last slash turns ".../tall" into ".../simple"; this warm job keeps
  // browser start-up out of the measured one.
  RunJob(velloc, url.substr(0, url.rfind('/')) + "/simple");  // browser started, engine warm
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long baselineKb = OwnKilobytes("VmRSS");
  // The sampler's thread starts on construction and sums the browser groups' memory until Stop,
  // keeping browser memory apart from the engine's own.
  BrowserMemorySampler sampler;
  CaptureMoment moment;
  // The moment is copied out only when the job succeeds; otherwise Fail ends the child below.
  JobTimes times = RunJob(velloc, url, CheckTallPicture, &moment);
  sampler.Stop();
  const long peakKb = OwnKilobytes("VmHWM");
  if (!times.ok) Fail("the tall page failed: " + times.error);
  // The captured size is read before Velloc_Destroy releases the engine.
  const int32_t width = velloc->CapturedImageWidth, height = velloc->CapturedImageHeight;
  Velloc_Destroy(&velloc);

  // 1280 x 30000 x 3 bytes = 115.2 MB, and the peak is held to three times this.
  const double bitmapMb = static_cast<double>(kTallWidth) * kTallHeight * 3 / 1e6;
  const double peakMb = peakKb * 1024.0 / 1e6;
  const double jobMb = (peakKb - baselineKb) * 1024.0 / 1e6;
  std::printf("\n2. A %d x %d page to PNG (engine process only; browsers apart)\n", kTallWidth, kTallHeight);
  std::printf("   %-52s %8.1f ms  (image %dx%d, rows %s)\n", "whole job", times.totalMs, width, height,
              moment.lastRowWrong == 0 ? "checked to the last" : "WRONG");
  std::printf("   %-52s %8.1f ms\n", "  render", times.renderMs);
  std::printf("   %-52s %8.1f ms\n", "  encode", times.encodeMs);
  std::printf("   %-52s %8.1f MB\n", "24-bit bitmap", bitmapMb);
  std::printf("   %-52s %8.1f MB\n", "engine RSS before the job", baselineKb * 1024.0 / 1e6);
  std::printf("   %-52s %8.1f MB  (%.2fx the bitmap; target <= 3x: %s)\n", "engine peak RSS during the job",
              peakMb, peakMb / bitmapMb, peakMb <= 3 * bitmapMb ? "met" : "MISSED");
  std::printf("   %-52s %8.1f MB\n", "  of which the job added", jobMb);
  std::printf("   %-52s %8.1f MB\n", "browser processes, peak sum of PSS", sampler.Peak().pssKb * 1024.0 / 1e6);
  Velloc_DllUninit();
  // The exit status tells the parent whether every checked row matched.
  return moment.lastRowWrong == 0 ? 0 : 1;
}

// Re-running this program with "tall" puts the job in a process of its own; stdout is flushed
// before fork so buffered lines are not printed twice, and the child reaches the parent's server
// through the URL.
void MeasureTallPage(const char* self, TestServer& server, const std::string& directory) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const std::string url = server.Url("/tall");
    execl(self, self, "tall", url.c_str(), directory.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A failed child is reported but does not stop parts 1 and 3.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("   (the tall-page run failed)\n");
}

// ---- 3 ------------------------------------------------------------------------------------------

void MeasureManyEngines(TestServer& server, const std::string& directory) {
  constexpr int kThreads = 8;
  constexpr int kPages = 40;
  // Each increment of next hands out one page number, so the 40 pages are shared among the threads
  // as they finish jobs.
  std::atomic<int> next{0}, failed{0};
  // This process's CPU plus the live processes of every browser group, sampled before and after
  // the threaded run.
  auto cpuNow = [] {
    double total = OwnCpuSeconds();
    for (pid_t group : BrowserGroups()) total += GroupCpuSeconds(group);
    return total;
  };
  // The browsers are started before the clock runs: their start is not a page's cost.
  {
    // The warm engine is destroyed before timing, leaving only the browsers it started running.
    VellocStruct* warm = NewEngine(directory + "/warm");
    RunJob(warm, server.Url("/simple"));
    Velloc_Destroy(&warm);
  }
  const double cpuStart = cpuNow();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      // Each thread owns its engine for all its pages and destroys it once no page numbers remain.
      VellocStruct* velloc = NewEngine(directory + "/many-" + std::to_string(t) + "-%i");
      // page is assigned in the condition from the shared counter before each job.
      for (int page; (page = next++) < kPages;) {
        if (!RunJob(velloc, server.Url("/page?" + std::to_string(page))).ok) failed++;
      }
      Velloc_Destroy(&velloc);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = Ms(start, Clock::now()) / 1000;
  const double cpu = cpuNow() - cpuStart;
  std::printf("\n3. %d engines on %d threads over %d local pages (browsers: %zu)\n", kThreads, kThreads, kPages,
              BrowserGroups().size());
  // Failed jobs still count in pages per second; only a note marks that some failed.
  std::printf("   %-52s %8.2f s%s\n", "wall time", seconds, failed ? "  (some jobs failed)" : "");
  std::printf("   %-52s %8.2f\n", "pages per second", kPages / seconds);
  std::printf("   %-52s %8.3f s\n", "CPU per page (engine + browsers)", cpu / kPages);
}

}  // namespace

int main(int argc, char** argv) {
  // Called with "tall" and two arguments, the program is part 2's child and runs only that job.
  if (argc == 4 && std::strcmp(argv[1], "tall") == 0) return TallPageChild(argv[2], argv[3]);
  TemporaryDirectory directory;
  TestServer server;
  AddRoutes(server);
  // Part 2 forks before this process calls Velloc_DllInit, then parts 1 and 3 run between init and
  // uninit.
  MeasureTallPage(argv[0], server, directory.path);
  Velloc_DllInit(u"", 0);
  MeasureSimplePage(server, directory.path);
  MeasureManyEngines(server, directory.path);
  Velloc_DllUninit();
  return 0;
}
