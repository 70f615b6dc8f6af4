// Whole capture jobs through the engine's own entry points against the local test server: the
// library started once for the program, a fresh output folder per test, and one job run on the
// calling thread with its status texts and document events timed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "com_objects.h"
#include "script_dispatcher.h"
#include "test_server.h"
#include "velloc_instance.h"

namespace engine_test {

using Clock = std::chrono::steady_clock;

inline std::u16string Wide(const std::string& text) { return velloc::Utf8ToUtf16(text); }
inline std::string Narrow(const char16_t* text) { return velloc::Utf16ToUtf8(std::u16string(text)); }

// The library, started once for the whole program. Its debug log is kept only when a test failed.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    log_ = "/tmp/velloc-engine-jobs-" + std::to_string(getpid()) + ".log";
    ASSERT_EQ(Velloc_DllInit(Wide(log_).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT), 1);
  }
  void TearDown() override {
    Velloc_DllUninit();
    if (::testing::UnitTest::GetInstance()->Passed()) {
      unlink(log_.c_str());
    } else {
      fprintf(stderr, "engine log: %s\n", log_.c_str());
    }
  }

 private:
  std::string log_;
};

inline velloc::test::TestServer& Server() {
  static auto* server = new velloc::test::TestServer();
  return *server;
}

// An empty folder of its own for a test's output files, removed afterwards.
class OutputFolder {
 public:
  OutputFolder() {
    char pattern[] = "/tmp/velloc-engine-job-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~OutputFolder() { std::filesystem::remove_all(path_); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  bool Has(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

struct TimedText {
  double seconds;  // since the job started
  int32_t tickMs;  // the driver's tick counter then
  std::string text;
};

// One job on the calling thread, run by Velloc_Process in its own loop so that the document
// events can be timed, or by Velloc_Open.
class Job {
 public:
  VellocStruct* velloc = nullptr;
  std::vector<TimedText> statuses;
  std::vector<double> documentEvents;  // each document-complete event of the control
  double handlerRan = -1;              // when the document-complete handler had run
  double ended = -1;
  // The driver's tick counter when the waiting state began, when the document wait was first seen
  // running and when the document-complete handler had run (-1: never).
  int32_t waitStateTick = -1;
  int32_t documentWaitTick = -1;
  int32_t handlerTick = -1;
  int exitCalls = 0;
  std::function<int32_t(int calls)> exitAnswer;

  Job() {
    Velloc_Create(&velloc);
    Velloc_SetStatusCallback(velloc, this, [](VellocStruct*, void* user, const char16_t* text) {
      auto* job = static_cast<Job*>(user);
      job->statuses.push_back({job->Seconds(), job->velloc->TickMs, Narrow(text)});
      return 1;
    });
    Velloc_SetDocumentCallback(velloc, this, [](VellocStruct*, void* user, IHTMLDocument2*) {
      auto* job = static_cast<Job*>(user);
      job->documentEvents.push_back(job->Seconds());
      return 1;
    });
    Velloc_SetPageTimeout(velloc, 20);
  }
  ~Job() { Velloc_Destroy(&velloc); }

  void SetExit(std::function<int32_t(int calls)> answer) {
    exitAnswer = std::move(answer);
    Velloc_SetExitCallback(velloc, this, [](void* user) -> int32_t {
      auto* job = static_cast<Job*>(user);
      return job->exitAnswer(++job->exitCalls);
    });
  }

  // Runs the job to its end (or the limit); true when it succeeded.
  bool Run(const std::string& url, std::chrono::seconds limit = std::chrono::seconds(40)) {
    start_ = Clock::now();
    const std::u16string wide = Wide(url);
    Velloc_Reset(velloc);
    Velloc_SetUrl(velloc, wide.c_str());
    for (;;) {
      usleep(1000);
      if (Velloc_Process(velloc) == 1) break;
      if (waitStateTick < 0 && velloc->State == 5) waitStateTick = velloc->TickMs;
      MSG message;
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      int documentWait = 0;
      Signal_Get(velloc->DocumentWaitSignal, &documentWait);
      if (documentWaitTick < 0 && documentWait) documentWaitTick = velloc->TickMs;
      if (handlerRan < 0 && velloc->DocumentCompleteDone) {
        handlerRan = Seconds();
        handlerTick = velloc->TickMs;
      }
      if (Clock::now() - start_ > limit) {
        ADD_FAILURE() << "job did not end within " << limit.count() << " s";
        Velloc_Stop(velloc);
        limit += std::chrono::seconds(10);
      }
    }
    ended = Seconds();
    return velloc->State == 9;
  }

  bool Open(const std::string& url) {
    start_ = Clock::now();
    const int ok = Velloc_Open(velloc, Wide(url).c_str());
    ended = Seconds();
    return ok == 1;
  }

  std::string Error() const { return Narrow(velloc->ErrorText); }
  std::string Title() const { return Narrow(velloc->Title); }
  std::string RedirectUrl() const { return Narrow(velloc->RedirectUrl); }
  void SetOutput(const std::string& mask) { Velloc_SetOutputPath(velloc, Wide(mask).c_str()); }

  // The first status that begins with the text, or null.
  const TimedText* FindStatus(const std::string& prefix) const {
    for (const TimedText& s : statuses)
      if (s.text.rfind(prefix, 0) == 0) return &s;
    return nullptr;
  }
  double StatusTime(const std::string& prefix) const {
    const TimedText* status = FindStatus(prefix);
    return status ? status->seconds : -1;
  }
  std::string StatusDump() const {
    std::string dump;
    for (const TimedText& s : statuses)
      dump += std::to_string(s.seconds) + " [" + std::to_string(s.tickMs) + "] " + s.text + "\n";
    return dump + "error: " + Error();
  }

 private:
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  Clock::time_point start_ = Clock::now();
};

}  // namespace engine_test
