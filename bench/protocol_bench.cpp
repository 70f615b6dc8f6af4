// What the protocol filter costs: a local page with 200 sub-resources (distinct images, never
// cached) loaded with the filter and with "noapp" (no filter registered), each in a child process
// of its own since the filter is registered once at start. The navigation is timed from the
// engine's "Opening page" status to the control's "Done" (every sub-resource loaded), in five
// children of each kind run in turn (each after one warm-up load of its own); median of the 5.
// Target: at most 15% slower with the filter.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/velloc_instance.h"
#include "../tests/support/test_server.cpp"  // the local HTTP server; it needs no test framework
#include "bench_process.h"
#include "urlmon_internal.h"

namespace {

using namespace velloc::bench;
using velloc::test::TestRequest;
using velloc::test::TestResponse;
using velloc::test::TestServer;

constexpr int kResources = 200;
constexpr int kRounds = 5;  // children of each kind

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Navigation {
  Clock::time_point opened, done;
  bool seenOpen = false, seenDone = false;
};

// One child: loads the page twice (the first starts the browser) and prints whether the filter
// was registered and the second navigation's time in ms. Images go to the given folder.
int Child(const std::string& url, const std::string& folder) {
  Velloc_DllInit(u"", 0);
  const bool filtered = static_cast<bool>(velloc::Urlmon_FactoryFor("http"));
  std::vector<double> times;
  for (int round = 0; round < 2; round++) {
    VellocStruct* velloc = nullptr;
    Velloc_Create(&velloc);
    Velloc_SetPageTimeout(velloc, 60);
    Velloc_SetOutputPath(velloc, Wide(folder + "/shot" + std::to_string(round) + ".png").c_str());
    Navigation navigation;
    Velloc_SetStatusCallback(velloc, &navigation, [](VellocStruct*, void* user, const char16_t* text) {
      auto* n = static_cast<Navigation*>(user);
      const std::u16string status(text);
      if (!n->seenOpen && status.rfind(u"Opening page", 0) == 0) {
        n->opened = Clock::now();
        n->seenOpen = true;
      } else if (n->seenOpen && !n->seenDone && status == u"Done") {
        n->done = Clock::now();
        n->seenDone = true;
      }
      return 1;
    });
    const std::string pageUrl = url + "?round=" + std::to_string(round);
    const int ok = Velloc_Open(velloc, Wide(pageUrl).c_str());
    Velloc_Destroy(&velloc);
    if (!ok || !navigation.seenDone) {
      std::fprintf(stderr, "protocol_bench: the page failed in round %d\n", round);
      return 1;
    }
    if (round > 0) times.push_back(std::chrono::duration<double, std::milli>(navigation.done - navigation.opened).count());
  }
  Velloc_DllUninit();
  std::printf("%d", filtered ? 1 : 0);
  for (double t : times) std::printf(" %.1f", t);
  std::printf("\n");
  return 0;
}

struct ChildResult {
  bool ok = false;
  bool filtered = false;
  std::vector<double> times;
};

ChildResult RunChild(const char* self, const std::string& url, const std::string& folder, bool noapp) {
  std::fflush(stdout);
  std::string command = std::string(self) + " child " + url + " " + folder + (noapp ? " noapp" : "");
  ChildResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  int filtered = 0;
  if (std::fscanf(pipe, "%d", &filtered) == 1) {
    double t = 0;
    while (std::fscanf(pipe, "%lf", &t) == 1) result.times.push_back(t);
  }
  result.ok = pclose(pipe) == 0 && result.times.size() == 1;
  result.filtered = filtered == 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "child") == 0) return Child(argv[2], argv[3]);
  TestServer server;
  std::string page = "<!doctype html><html><head><title>Many</title></head><body style='margin:0'>";
  for (int i = 0; i < kResources; i++)
    page += "<img src='/r/" + std::to_string(i) + ".gif' width=8 height=8>";
  page += "</body></html>";
  server.Route("/many", [page](const TestRequest&, TestResponse& r) {
    r.SetHeader("Cache-Control", "no-store");
    r.SetBody(page, "text/html");
  });
  // A 1 x 1 GIF under every name the page asks for.
  static const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                               "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                               43);
  for (int i = 0; i < kResources; i++) {
    server.Route("/r/" + std::to_string(i) + ".gif", [](const TestRequest&, TestResponse& r) {
      r.SetHeader("Cache-Control", "no-store");
      r.SetBody(gif, "image/gif");
    });
  }
  const std::string url = server.Url("/many");
  TemporaryDirectory folder;
  std::vector<double> with, without;
  for (int round = 0; round < kRounds; round++) {
    for (bool noapp : {false, true}) {
      const ChildResult r = RunChild(argv[0], url, folder.path, noapp);
      if (!r.ok || r.filtered == noapp) {
        std::printf("protocol_bench: a run %s the filter failed\n", noapp ? "without" : "with");
        return 1;
      }
      (noapp ? without : with).push_back(r.times[0]);
    }
  }
  const double a = Median(with), b = Median(without);
  const double slower = (a / b - 1) * 100;
  std::printf("Protocol filter: a page with %d sub-resources, navigation median of %d (ms)\n", kResources, kRounds);
  std::printf("   %-40s %8.1f\n", "with the filter", a);
  std::printf("   %-40s %8.1f\n", "without (noapp)", b);
  std::printf("   %-40s %+7.1f%%  (target <= 15%%: %s)\n", "difference", slower, slower <= 15 ? "met" : "MISSED");
  return 0;
}
