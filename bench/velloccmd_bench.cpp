// A batch of 200 local pages through the console program, once on 8 threads of one process and once
// in 8 child processes: wall time, pages per second and CPU seconds per page. The CPU time is the
// whole tree's: velloccmd, its child processes and every browser they started (all of them are
// waited for by their parents, so the kernel adds them to this program's children's time).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_process.h"

namespace {

using namespace velloc::bench;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

constexpr int kPages = 200;
constexpr int kWorkers = 8;

struct RunResult {
  int exitCode = -1;
  double seconds = 0;
  double cpuSeconds = 0;
  int images = 0;
  int csvLines = 0;
};

RunResult RunBatch(const std::string& directory, const std::string& mode) {
  const std::string out = directory + "/" + mode;
  std::filesystem::create_directories(out);
  const std::string csv = out + "/results.csv";
  std::vector<std::string> args = {VelloccmdPath(), "/in", directory + "/batch.txt", "/out", out + "/%m.png",
                                   "/bwidth", "1024", "/csv", csv, "/" + mode, std::to_string(kWorkers),
                                   mode == "processes" ? "/pwait" : "/wait", "900"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::fflush(stdout);  // the child would write the parent's buffered lines again
  const pid_t child = fork();
  if (child == 0) {
    // The program's own log lines are not what is measured.
    freopen("/dev/null", "w", stdout);
    chdir(out.c_str());
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.seconds = MillisecondsSince(start) / 1000;
  result.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (const auto& entry : std::filesystem::directory_iterator(out)) result.images += entry.path().extension() == ".png";
  std::ifstream lines(csv);
  for (std::string line; std::getline(lines, line);) result.csvLines++;
  return result;
}

}  // namespace

int main() {
  TemporaryDirectory directory;
  TestServer server;
  server.Route("/page", [](const TestRequest& request, TestResponse& r) {
    r.SetBody("<!doctype html><html><head><title>page " + request.query + "</title>"
              "<meta name='description' content='batch page'></head><body><h1>Page " + request.query +
              "</h1><p>" + std::string(1500, 'x') + "</p><div style='height:1200px;background:#7a9'></div>"
              "<a href='/page?next'>next</a></body></html>",
              "text/html");
  });
  {
    std::ofstream batch(directory.path + "/batch.txt");
    for (int i = 0; i < kPages; i++) batch << server.Url("/page?" + std::to_string(i)) << "\r\n";
  }

  std::printf("velloccmd: a batch of %d local pages (1024 wide, PNG, CSV line each)\n", kPages);
  std::printf("   %-22s %9s %9s %12s %14s %8s %8s\n", "mode", "wall s", "pages/s", "CPU s/page", "CPU s (tree)",
              "images", "csv");
  std::printf("   (each job settles 2 s after its page completes: 8 workers take at least 200 / 8 x 2 s = 50 s)\n");
  for (const char* mode : {"threads", "processes"}) {
    const RunResult r = RunBatch(directory.path, mode);
    std::printf("   %-22s %9.1f %9.2f %12.3f %14.1f %8d %8d%s\n",
                (std::string(mode) + " " + std::to_string(kWorkers)).c_str(), r.seconds, kPages / r.seconds,
                r.cpuSeconds / kPages, r.cpuSeconds, r.images, r.csvLines,
                r.images == kPages && r.csvLines == kPages ? "" : "  (some jobs failed)");
  }
  return 0;
}
