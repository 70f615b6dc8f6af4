// One batch of 200 local pages through velloccmd, run three ways on this machine:
//  - one process with /threads 4;
//  - four shards (/shard I/4) with /threads 1 each, all four at once, as a job array runs them;
//  - one process with /threads 4 on a browser it did not start: /browser to a local
//    chromium-headless-shell listening on a DevTools port (skipped, with the reason, when this
//    velloccmd does not take /browser: it then starts a browser of its own).
// For each: wall time, pages per second, and the CPU seconds of the whole tree (every velloccmd, the
// browsers they started and, for /browser, the browser this benchmark started for them).
// The pages: 200 of Debian's python3-doc pages (real documents of every length) when the package is
// installed, else 200 generated pages.
//   build/bench/shards_bench [--runs N (1; the ways take turns)] [--no-remote]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_process.h"
#include "bench_tree.h"

namespace {

using namespace velloc::bench;
namespace fs = std::filesystem;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

constexpr int kPages = 200;
constexpr int kShards = 4;
const char kPythonDocs[] = "/usr/share/doc/python3-doc/html";

// ---- Processes ----------------------------------------------------------------------------------

bool IsBrowser(pid_t pid) {
  std::error_code error;
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  return exe.find("chrom") != std::string::npos || exe.find("headless") != std::string::npos;
}

pid_t Spawn(const std::vector<std::string>& command, const std::string& directory, const std::string& logPath,
            bool ownGroup) {
  std::vector<std::string> texts = command;
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child would write the parent's buffered lines again
  const pid_t child = fork();
  if (child == 0) {
    if (ownGroup) setpgid(0, 0);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (chdir(directory.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// ---- The browser on a DevTools port, for /browser -------------------------------------------------

class RemoteBrowser {
 public:
  explicit RemoteBrowser(const std::string& directory) {
    const std::string profile = directory + "/remote-profile";
    fs::create_directories(profile);
    std::vector<std::string> command = {"chromium-headless-shell", "--headless", "--disable-gpu", "--no-first-run",
                                        "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                                        "--user-data-dir=" + profile};
    if (geteuid() == 0) command.push_back("--no-sandbox");
    command.push_back("about:blank");
    pid_ = Spawn(command, directory, directory + "/remote-browser.log", true);
    // The browser writes the port it took into its profile.
    for (auto end = Clock::now() + 30s; Clock::now() < end && port_ == 0;) {
      std::ifstream active(profile + "/DevToolsActivePort");
      int port = 0;
      if (active >> port) port_ = port;
      else std::this_thread::sleep_for(100ms);
    }
  }
  ~RemoteBrowser() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return port_ != 0; }
  pid_t Pid() const { return pid_; }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  double CpuSeconds() const { return GroupCpuSeconds(pid_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// ---- One way of running the batch ---------------------------------------------------------------

// The process group of the browser started for /browser: it lives through every way.
pid_t g_remoteGroup = -1;

struct WayResult {
  double seconds = 0, cpuSeconds = 0;
  int images = 0, csvLines = 0, failedExits = 0;
  bool startedOwnBrowser = false;
  std::vector<double> endSeconds;  // when each command ended, in the order they ended
};

// Runs the commands at once, each in a folder of its own under `out`, and waits for all of them.
WayResult RunWay(const std::vector<std::vector<std::string>>& commands, const std::string& out,
                 const RemoteBrowser* remote) {
  fs::remove_all(out);
  fs::create_directories(out);
  WayResult result;
  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const double remoteBefore = remote ? remote->CpuSeconds() : 0;
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (size_t i = 0; i < commands.size(); i++) {
    const std::string folder = out + "/" + std::to_string(i);
    fs::create_directories(folder);
    children.push_back(Spawn(commands[i], folder, folder + "/output.txt", false));
  }
  // Whether a velloccmd started a browser of its own (it should not with /browser).
  std::atomic<bool> done{false};
  std::atomic<bool> ownBrowser{false};
  std::thread watcher([&] {
    while (!done) {
      const std::vector<ProcessEntry> all = AllProcesses();
      for (pid_t child : children)
        for (pid_t pid : DescendantsOf(child, all))
          if (IsBrowser(pid)) ownBrowser = true;
      std::this_thread::sleep_for(500ms);
    }
  });
  for (size_t running = children.size(); running > 0; running--) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) break;
    if (std::find(children.begin(), children.end(), ended) == children.end()) {
      running++;  // an orphan of an earlier run or a browser's process, not one of the commands
      continue;
    }
    result.endSeconds.push_back(MillisecondsSince(start) / 1000);
    // velloccmd exits with 1 when its last job captured its page.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) result.failedExits++;
  }
  result.seconds = MillisecondsSince(start) / 1000;
  done = true;
  watcher.join();
  // What the runs left behind (this process is their subreaper) is reaped so that its CPU counts.
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    bool left = false;
    for (pid_t pid : Descendants())
      if (pid != g_remoteGroup && getpgid(pid) != g_remoteGroup) left = true;
    if (!left) break;
    int status = 0;
    if (waitpid(-1, &status, WNOHANG) <= 0) std::this_thread::sleep_for(50ms);
  }
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  result.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore + (remote ? remote->CpuSeconds() - remoteBefore : 0);
  result.startedOwnBrowser = ownBrowser;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.path().extension() == ".png") result.images++;
    if (entry.path().extension() == ".csv") {
      std::ifstream lines(entry.path());
      for (std::string line; std::getline(lines, line);) result.csvLines++;
    }
  }
  return result;
}

std::vector<std::string> Command(const std::string& batch, std::vector<std::string> extra) {
  std::vector<std::string> command = {VelloccmdPath(), "/in", batch, "/out", "img/%m.png", "/csv", "results.csv",
                                      "/wait", "900"};
  command.insert(command.end(), extra.begin(), extra.end());
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool withRemote = true;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--no-remote") == 0) withRemote = false;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The shards read their index from /shard alone.
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "JOB_COMPLETION_INDEX",
                           "AWS_BATCH_JOB_ARRAY_INDEX", "VELLOC_SHARDS"})
    unsetenv(name);
  TemporaryDirectory directory;
  // The browsers' profiles and disk caches start empty and stay out of the user's.
  setenv("VELLOC_PROFILE_DIR", (directory.path + "/profiles").c_str(), 1);

  const bool pythonDocs = fs::is_directory(kPythonDocs);
  TestServer server(pythonDocs ? kPythonDocs : VELLOC_SOURCE_DIR "/tests/pages");
  std::vector<std::string> urls;
  if (pythonDocs) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kPythonDocs))
      if (entry.path().extension() == ".html") files.push_back(entry.path().lexically_relative(kPythonDocs).string());
    std::sort(files.begin(), files.end());
    // Spread over the whole tree: tutorials, the library reference, the C API, what's new.
    for (int i = 0; i < kPages && !files.empty(); i++) urls.push_back(server.Url("/" + files[i * files.size() / kPages]));
  } else {
    server.Route("/page", [](const TestRequest& request, TestResponse& r) {
      r.SetBody("<!doctype html><html><head><title>page " + request.query + "</title></head><body><h1>Page " +
                    request.query + "</h1><p>" + std::string(1500, 'x') +
                    "</p><div style='height:1200px;background:#7a9'></div></body></html>",
                "text/html");
    });
    for (int i = 0; i < kPages; i++) urls.push_back(server.Url("/page?" + std::to_string(i)));
  }
  const std::string batch = directory.path + "/batch.txt";
  {
    std::ofstream out(batch);
    for (const std::string& url : urls) out << url << "\n";
  }

  std::unique_ptr<RemoteBrowser> remote;
  std::string remoteSkipped;
  if (withRemote) {
    remote = std::make_unique<RemoteBrowser>(directory.path);
    if (!remote->Ready()) {
      remoteSkipped = "chromium-headless-shell did not open a DevTools port";
      remote.reset();
    } else {
      g_remoteGroup = remote->Pid();
      // One page first: a velloccmd without /browser ignores it and starts a browser of its own.
      const WayResult probe = RunWay({{VelloccmdPath(), "/url", urls.front(), "/out", "probe.png", "/browser",
                                       remote->Endpoint()}},
                                     directory.path + "/probe", remote.get());
      if (probe.startedOwnBrowser) remoteSkipped = "this velloccmd started a browser of its own: it has no /browser";
      else if (probe.failedExits) remoteSkipped = "velloccmd /browser did not capture a page (see its output)";
      if (!remoteSkipped.empty()) {
        remote.reset();
        g_remoteGroup = -1;
      }
    }
  } else {
    remoteSkipped = "--no-remote";
  }

  struct Way {
    std::string name;
    std::vector<std::vector<std::string>> commands;
    bool remote = false;
  };
  std::vector<Way> ways;
  ways.push_back({"1 process, /threads 4", {Command(batch, {"/threads", "4"})}});
  {
    Way shards{"4 shards, /threads 1 each", {}};
    for (int i = 0; i < kShards; i++)
      shards.commands.push_back(Command(batch, {"/threads", "1", "/shard", std::to_string(i) + "/" + std::to_string(kShards)}));
    ways.push_back(shards);
  }
  if (remote) ways.push_back({"/browser, /threads 4", {Command(batch, {"/threads", "4", "/browser", remote->Endpoint()})}, true});

  std::printf("velloccmd: one batch of %d local pages (%s), PNG and a CSV line each\n", kPages,
              pythonDocs ? "python3-doc" : "generated");
  if (!remoteSkipped.empty()) std::printf("   /browser skipped: %s\n", remoteSkipped.c_str());
  std::printf("   %-28s %8s %8s %11s %13s %7s %6s\n", "way", "wall s", "pages/s", "CPU s/page", "CPU s (tree)", "images",
              "csv");
  std::vector<std::vector<double>> rates(ways.size());
  for (int run = 0; run < runs; run++) {
    for (size_t w = 0; w < ways.size(); w++) {
      const Way& way = ways[w];
      const WayResult r = RunWay(way.commands, directory.path + "/way" + std::to_string(w),
                                 way.remote ? remote.get() : nullptr);
      rates[w].push_back(kPages / r.seconds);
      std::printf("   %-28s %8.1f %8.2f %11.3f %13.1f %7d %6d%s%s\n", way.name.c_str(), r.seconds, kPages / r.seconds,
                  r.cpuSeconds / kPages, r.cpuSeconds, r.images, r.csvLines,
                  r.images == kPages && r.csvLines == kPages ? "" : "  (some jobs failed)",
                  way.remote && r.startedOwnBrowser ? "  (a velloccmd started its own browser)" : "");
      if (r.endSeconds.size() > 1) {
        std::printf("   %-28s", "  the processes ended at");
        for (double end : r.endSeconds) std::printf(" %.0f s", end);
        std::printf("\n");
      }
    }
  }
  if (runs > 1) {
    for (size_t w = 0; w < ways.size(); w++) std::printf("   median %-21s %8s %8.2f\n", ways[w].name.c_str(), "", Median(rates[w]));
  }
  const double single = Median(rates[0]), sharded = Median(rates[1]);
  std::printf("   shards against one process: %+.1f%% pages per second\n", (sharded / single - 1) * 100);
  return 0;
}
