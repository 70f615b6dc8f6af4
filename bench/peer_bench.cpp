// Velloc against its peers, Playwright's full-page screenshot and Puppeteer's with optimizeForSpeed
// (playwright-core and puppeteer-core with the machine's Node.js and the same chromium-headless-shell),
// over the same local pages in one run:
//  1. each side as a whole process tree (velloccmd with its browsers; node with its browser), the
//     pages one after the other in a 1280 x 768 view, to PNG: CPU seconds of the tree, wall time,
//     peak PSS of the tree (medians of a few runs, the sides taking turns: one run of either side
//     varies by a tenth), and every image's height against Playwright's; Puppeteer runs twice, once
//     over one page for every URL and once with a new page per URL (a fresh renderer each, as
//     Velloc's jobs have), so the price of that isolation shows on its own;
//  2. pages at once: 40 pages (the corpus over and over) with velloccmd /threads 4 against Puppeteer
//     with 4 pages at once over its one browser (again with a page per URL): pages per second, CPU
//     and peak PSS of the tree;
//  3. each page's time split in Velloc (navigation, settle, measurement, draw, encode), in process.
// The corpus: a few synthetic pages and five long pages of Debian's python3-doc.
//   npm ci --prefix bench/peer && build/bench/peer_bench [--no-peer | --splits] [--runs N (3)]
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_job.h"
#include "bench_pages.h"
#include "bench_process.h"
#include "bench_tree.h"

namespace {

using namespace velloc::bench;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

// Served by a second TestServer; main checks for library/index.html under it before adding these
// pages to the corpus.
const char kPythonDocs[] = "/usr/share/doc/python3-doc/html";
// Relative paths: main prefixes "/" for the URL and uses the path itself as the page's name in the
// tables.
const char* const kPythonPages[] = {"library/index.html", "library/stdtypes.html", "tutorial/classes.html",
                                    "glossary.html", "whatsnew/3.11.html"};

// The size a PNG file's header gives; 0 x 0 when there is none.
std::pair<int, int> PngSize(const std::string& path) {
  // A PNG starts with an 8-byte signature and then the IHDR chunk's length and type, so width and
  // height are the big-endian words at bytes 16 and 20, e.g. 00 00 05 00 gives 1280.
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  // A missing file or one shorter than 24 bytes fails the read and gives 0 x 0, which the height
  // check in main counts as off.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
  auto word = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
  return {word(16), word(20)};
}

// name labels the page in the tables; url is where both sides load it.
struct Page {
  std::string name, url;
};

void AddSyntheticPages(TestServer& server, std::vector<Page>& pages) {
  // The handler captures html by value, since the string passed in is gone by the time a request
  // arrives; the name is the path without its leading slash.
  auto page = [&](const std::string& path, const std::string& html) {
    server.Route(path, [html](const TestRequest&, TestResponse& r) { r.SetBody(html, "text/html"); });
    pages.push_back({path.substr(1), server.Url(path)});
  };
  // The style element is left open so each page appends its own rules before closing it.
  const std::string head = "<!doctype html><html><head><style>body{margin:0;font:16px sans-serif}";
  std::string article;
  for (int i = 0; i < 120; i++)
    article += "<h2>Section " + std::to_string(i) + "</h2><p>" +
               std::string("A paragraph of ordinary text that wraps over a few lines of the page. ") + "</p>";
  // With body margin 0 the page is 100vh plus 2000 px, so 768 + 2000 = 2768 px tall in the
  // 768-high view.
  page("/hero", head + ".hero{height:100vh;background:#c33}.rest{height:2000px;background:#35a}</style></head>"
                       "<body><div class=hero></div><div class=rest></div></body></html>");
  // The fixed nav adds no height to the flow; the page's length comes from the article in main.
  page("/sidebar", head + "nav{position:fixed;left:0;top:0;bottom:0;width:200px;background:#2a2}"
                          "main{margin-left:200px}</style></head><body><nav></nav><main>" + article +
                          "</main></body></html>");
  page("/blocks", BlocksPage(12));
  page("/article", head + "</style></head><body>" + article + "</body></html>");
}

// ---- 2: pages at once ----------------------------------------------------------------------------------

void PagesAtOnce(const std::vector<Page>& pages, const std::string& velloccmd, const std::string& puppeteerScript,
                 const std::string& directory) {
  // The corpus repeats to fill 40 jobs: with nine pages, i % 9 covers it four times and then its
  // first four pages again.
  constexpr int kPages = 40, kAtOnce = 4;
  const std::string vellocOut = directory + "/at-once-velloc", peerOut = directory + "/at-once-puppeteer";
  std::filesystem::create_directories(vellocOut);
  std::filesystem::create_directories(peerOut);
  std::vector<std::string> urls;
  {
    // The block closes the stream, so the batch file is flushed before velloccmd reads it.
    std::ofstream batch(directory + "/at-once.txt");
    for (int i = 0; i < kPages; i++) {
      // The same 40 URLs, in the same order, are passed to Puppeteer on its command line.
      urls.push_back(pages[i % pages.size()].url);
      batch << "/url " << urls.back() << " /out " << vellocOut << "/" << i << ".png\n";
    }
  }
  std::printf("\n2. %d pages, %d at once, 1280 x 768 view, PNG; whole process trees\n", kPages, kAtOnce);
  std::printf("   %-34s %10s %10s %10s %14s %6s\n", "", "pages/s", "CPU s", "wall s", "peak PSS MB", "exit");
  // pages/s is kPages over the tree's wall time: 40 pages in 16 s gives 2.50.
  auto row = [&](const char* name, const TreeRun& run) {
    std::printf("   %-34s %10.2f %10.2f %10.2f %14.0f %6d\n", name, kPages / run.wallSeconds, run.cpuSeconds,
                run.wallSeconds, run.peakPssMb, run.exitCode);
  };
  const TreeRun velloc = RunTree({velloccmd, "/in", directory + "/at-once.txt", "/bwidth", "1280", "/type", "png",
                                  "/threads", std::to_string(kAtOnce), "/timeoutpg", "60", "-file",
                                  directory + "/at-once.log"});
  row("velloccmd /threads 4", velloc);
  // An empty script means --no-peer: only Velloc's row is printed and no target is judged.
  if (puppeteerScript.empty()) return;
  std::vector<std::string> command = {"node", puppeteerScript, peerOut, std::to_string(kAtOnce)};
  command.insert(command.end(), urls.begin(), urls.end());
  const TreeRun peer = RunTree(command);
  row("puppeteer, 4 pages over 1 browser", peer);
  // The second Puppeteer run writes into the same directory, overwriting the first run's images.
  command = {"node", puppeteerScript, peerOut, std::to_string(kAtOnce), "--new-page-per-url"};
  command.insert(command.end(), urls.begin(), urls.end());
  row("puppeteer, same, a page per URL", RunTree(command));
  // Judged against the first Puppeteer run, one page reused over one browser, and both wall time
  // and CPU must be lower.
  std::printf("   (target: more pages per second at less CPU: %s)\n",
              velloc.wallSeconds < peer.wallSeconds && velloc.cpuSeconds < peer.cpuSeconds ? "met" : "MISSED");
}

// ---- 3: one page's time split, in process -------------------------------------------------------------

void PrintSplits(const std::vector<Page>& pages, const std::string& directory) {
  // Init comes before Create, and Destroy before Uninit at the end of this function.
  Velloc_DllInit(u"", 0);
  VellocStruct* velloc = nullptr;
  Velloc_Create(&velloc);
  Velloc_SetImageType(velloc, u"png");
  Velloc_SetPageTimeout(velloc, 60);
  Velloc_SetBrowserWidth(velloc, 1280);
  // Every job writes to the same split.png, each overwriting the last; only the timings are kept.
  Velloc_SetOutputPath(velloc, std::u16string(directory.begin(), directory.end()).append(u"/split.png").c_str());
  // Its times are thrown away: this job pays the browser's start-up so the first row does not.
  RunJob(velloc, pages.front().url, nullptr);  // the browser started
  std::printf("\n3. Velloc's time per page, in process (ms; settle = the waiting policy's ticks, idle)\n");
  std::printf("   %-26s %7s %7s %8s %7s %8s %6s %11s %11s\n", "page", "height", "total", "navigate", "settle",
              "measure", "draw", "engine CPU", "browser CPU");
  std::printf("   (draw includes the encode, or is the direct PNG; the engine's CPU includes its message loop while the page settles)\n");
  auto browserCpu = [] {
    double total = 0;
    for (pid_t group : BrowserGroups()) total += GroupCpuSeconds(group);
    return total;
  };
  for (const Page& page : pages) {
    // CPU is sampled before and after each job, so the engine and browser columns are that job's
    // own seconds.
    const double engineBefore = OwnCpuSeconds(), browserBefore = browserCpu();
    const JobTimes t = RunJob(velloc, page.url, nullptr);
    const double engine = OwnCpuSeconds() - engineBefore, browser = browserCpu() - browserBefore;
    // A failed job prints its error and no timings; the loop goes on with the next page.
    if (!t.ok) {
      std::printf("   %-26s failed: %s\n", page.name.c_str(), t.error.c_str());
      continue;
    }
    std::printf("   %-26s %7d %7.0f %8.0f %7.0f %8.0f %6.0f %10.2fs %10.2fs\n", page.name.c_str(),
                velloc->CapturedImageHeight, t.totalMs, t.navigationMs, t.settleMs, t.measureMs, t.renderMs, engine,
                browser);
  }
  Velloc_Destroy(&velloc);
  Velloc_DllUninit();
}

}  // namespace

int main(int argc, char** argv) {
  bool withPeer = true, splitsOnly = false;
  int runs = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--no-peer") == 0) withPeer = false;
    if (std::strcmp(argv[i], "--splits") == 0) splitsOnly = true;
    // atoi gives 0 for a non-number, which std::max lifts to 1; a trailing --runs with no value is
    // ignored and the default 3 stays.
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  // Descendants orphaned by velloccmd or node are reparented to this process rather than to init,
  // so they stay in this process's tree.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TemporaryDirectory directory;
  TestServer server;
  std::vector<Page> pages;
  AddSyntheticPages(server, pages);
  TestServer docs(kPythonDocs);
  // Without the docs the corpus is the four synthetic pages; the docs server is still created.
  if (std::filesystem::exists(std::string(kPythonDocs) + "/library/index.html")) {
    for (const char* path : kPythonPages) pages.push_back({path, docs.Url(std::string("/") + path)});
  } else {
    std::printf("(python3-doc is not installed: synthetic pages only)\n");
  }

  const std::string velloccmd = VelloccmdPath();
  const std::string peerScript = std::string(VELLOC_SOURCE_DIR) + "/bench/peer/peer_capture.js";
  const std::string puppeteerScript = std::string(VELLOC_SOURCE_DIR) + "/bench/peer/peer_puppeteer.js";
  const std::string vellocOut = directory.path + "/velloc", peerOut = directory.path + "/peer";
  const std::string puppeteerOut = directory.path + "/puppeteer";
  std::filesystem::create_directories(vellocOut);
  std::filesystem::create_directories(peerOut);
  std::filesystem::create_directories(puppeteerOut);
  {
    // Job i writes vellocOut/i.png; the height table later opens Velloc's images by the same
    // index.
    std::ofstream batch(directory.path + "/batch.txt");
    for (size_t i = 0; i < pages.size(); i++)
      batch << "/url " << pages[i].url << " /out " << vellocOut << "/" << i << ".png\n";
  }

  // --splits skips sections 1 and 2 and measures only in process.
  if (splitsOnly) {
    PrintSplits(pages, directory.path);
    return 0;
  }
  std::printf("1. %zu pages, one after the other, 1280 x 768 view, PNG; whole process trees; median of %d runs\n",
              pages.size(), runs);
  std::vector<TreeRun> vellocRuns, peerRuns, puppeteerRuns, freshRuns;
  // The sides take turns within each run, so slow drift on the machine spreads over all of them
  // rather than landing on one.
  for (int run = 0; run < runs; run++) {
    vellocRuns.push_back(RunTree({velloccmd, "/in", directory.path + "/batch.txt", "/bwidth", "1280", "/type", "png",
                                  "/threads", "1", "/timeoutpg", "60", "-file", directory.path + "/velloc.log"}));
    if (withPeer) {
      std::vector<std::string> command = {"node", peerScript, peerOut};
      for (const Page& page : pages) command.push_back(page.url);
      peerRuns.push_back(RunTree(command));
      command = {"node", puppeteerScript, puppeteerOut, "1"};
      for (const Page& page : pages) command.push_back(page.url);
      puppeteerRuns.push_back(RunTree(command));
      command = {"node", puppeteerScript, puppeteerOut, "1", "--new-page-per-url"};
      for (const Page& page : pages) command.push_back(page.url);
      freshRuns.push_back(RunTree(command));
    }
  }
  // Each field's median is taken on its own, so the middle row may mix values from different runs;
  // exitCode takes the largest, so any non-zero exit shows.
  auto median = [](const std::vector<TreeRun>& all) {
    TreeRun middle;
    auto of = [&](double TreeRun::*field) {
      std::vector<double> values;
      for (const TreeRun& run : all) values.push_back(run.*field);
      return Median(values);
    };
    middle.cpuSeconds = of(&TreeRun::cpuSeconds);
    middle.wallSeconds = of(&TreeRun::wallSeconds);
    middle.peakPssMb = of(&TreeRun::peakPssMb);
    middle.mainCpuSeconds = of(&TreeRun::mainCpuSeconds);
    for (const TreeRun& run : all) middle.exitCode = std::max(middle.exitCode, run.exitCode);
    return middle;
  };
  const TreeRun velloc = median(vellocRuns);
  // Without peers these stay zeroed and are never printed.
  const TreeRun peer = withPeer ? median(peerRuns) : TreeRun{};
  const TreeRun puppeteer = withPeer ? median(puppeteerRuns) : TreeRun{};
  const TreeRun fresh = withPeer ? median(freshRuns) : TreeRun{};
  std::printf("   %-28s %10s %10s %14s %6s %14s\n", "", "CPU s", "wall s", "peak PSS MB", "exit", "of which own");
  std::printf("   %-28s %10.2f %10.2f %14.0f %6d %13.2fs\n", "velloccmd (+ browsers)", velloc.cpuSeconds,
              velloc.wallSeconds, velloc.peakPssMb, velloc.exitCode, velloc.mainCpuSeconds);
  if (withPeer) {
    std::printf("   %-28s %10.2f %10.2f %14.0f %6d %13.2fs\n", "playwright (node + browser)", peer.cpuSeconds,
                peer.wallSeconds, peer.peakPssMb, peer.exitCode, peer.mainCpuSeconds);
    std::printf("   %-28s %10.2f %10.2f %14.0f %6d %13.2fs\n", "puppeteer, optimizeForSpeed", puppeteer.cpuSeconds,
                puppeteer.wallSeconds, puppeteer.peakPssMb, puppeteer.exitCode, puppeteer.mainCpuSeconds);
    std::printf("   %-28s %10.2f %10.2f %14.0f %6d %13.2fs\n", "puppeteer, page per URL", fresh.cpuSeconds,
                fresh.wallSeconds, fresh.peakPssMb, fresh.exitCode, fresh.mainCpuSeconds);
    // Below 1 means Velloc used less; e.g. 6 CPU s against 10 gives 0.60.
    std::printf("   %-28s %10.2f %10.2f %14.2f\n", "ratio velloc / playwright", velloc.cpuSeconds / peer.cpuSeconds,
                velloc.wallSeconds / peer.wallSeconds, velloc.peakPssMb / peer.peakPssMb);
    std::printf("   %-28s %10.2f %10.2f %14.2f\n", "ratio velloc / puppeteer", velloc.cpuSeconds / puppeteer.cpuSeconds,
                velloc.wallSeconds / puppeteer.wallSeconds, velloc.peakPssMb / puppeteer.peakPssMb);
    std::printf("   %-28s %10.2f %10.2f %14.2f\n", "ratio velloc / page per URL", velloc.cpuSeconds / fresh.cpuSeconds,
                velloc.wallSeconds / fresh.wallSeconds, velloc.peakPssMb / fresh.peakPssMb);
    // CPU is judged against Puppeteer's one-page run and PSS against Playwright's: with Puppeteer
    // at 10 CPU s, Velloc meets the first target at 9 s or less.
    std::printf("   (targets: CPU <= 0.9x puppeteer's: %s; peak PSS <= 0.55x playwright's: %s; velloccmd waits 2 settle "
                "ticks per page)\n",
                velloc.cpuSeconds <= 0.9 * puppeteer.cpuSeconds ? "met" : "MISSED",
                velloc.peakPssMb <= 0.55 * peer.peakPssMb ? "met" : "MISSED");
    // Prints every run's CPU seconds, so the spread behind each median stays visible.
    auto each = [](const char* name, const std::vector<TreeRun>& all) {
      std::printf("%s", name);
      for (const TreeRun& run : all) std::printf(" %.2f", run.cpuSeconds);
    };
    each("   (each run, CPU s: velloc", vellocRuns);
    each("; playwright", peerRuns);
    each("; puppeteer", puppeteerRuns);
    each("; page per URL", freshRuns);
    std::printf(")\n");
  }
  std::printf("\n   %-26s %16s %16s %8s\n", "page", "velloc", "playwright", "height");
  int wrong = 0;
  for (size_t i = 0; i < pages.size(); i++) {
    // The files are those of the last run of each side, since every run writes to the same names.
    const auto mine = PngSize(vellocOut + "/" + std::to_string(i) + ".png");
    const auto theirs = PngSize(peerOut + "/" + std::to_string(i) + ".png");
    // Within 1% means |mine - theirs| * 100 <= theirs: against 2768, a height of 2795 passes
    // (2700) and 2796 fails (2800).
    const bool within = withPeer && theirs.second > 0 && std::abs(mine.second - theirs.second) * 100 <= theirs.second;
    if (withPeer && !within) wrong++;
    std::printf("   %-26s %7d x %-6d %7d x %-6d %8s\n", pages[i].name.c_str(), mine.first, mine.second, theirs.first,
                theirs.second, withPeer ? (within ? "ok" : "OFF") : "");
  }
  if (withPeer) std::printf("   (every height within 1%% of the peer's: %s)\n", wrong ? "MISSED" : "met");

  // An empty script name makes section 2 measure velloccmd alone.
  PagesAtOnce(pages, velloccmd, withPeer ? puppeteerScript : "", directory.path);
  // In process and after the tree runs, so its browser is started inside this process.
  PrintSplits(pages, directory.path);
  return 0;
}
