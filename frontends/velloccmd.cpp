// The console program's run: its settings from "velloccmd.xml" and the command line, the help
// text, the jobs of one URL or of a batch file on the thread pool, the wait with its time-out or an
// interrupt, the optional cache clean-up and the exit code.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <functional>
#include <iterator>

#include "batch_file.h"
#include "browser_pool.h"
#include "cdp_websocket.h"
#include "com.h"
#include "image_file.h"
#include "str-convert.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "thread.h"
#include "velloc.h"
#include "velloccmd.h"
#include "velloccmd_progress.h"
#include "velloccmd_run.h"
#include "xml.h"

namespace velloc::cmd {
namespace {

constexpr int kPathSize = 4096;
// A whole-run time limit below this many milliseconds could not let one page finish: it is
// reported and replaced by no limit.
constexpr int64_t kSmallestJobWaitMs = 80000;
// How often the main thread looks at the interrupt flag and feeds the pool while it waits.
constexpr uint32_t kWaitSliceMs = 200;
// Jobs at once: each is an engine with its own page in the browser; more than this exhausts the
// machine long before it speeds anything up.
constexpr int kMostThreads = 64;

std::u16string Cut(const char* utf8) {
  return WidenCut(utf8);
}

// "velloccmd.xml" next to the library that holds this program's code, unless it names a folder.
std::u16string ConfigurationPath() {
  char16_t path[kPathSize] = u"velloccmd.xml";
  Str_Expand(path, kPathSize, nullptr, &Str_ExpandFolderToken);
  if (path[0] == u'/') return path;
  char16_t directory[kPathSize] = u"";
  Module_GetDirectory(directory, kPathSize);
  return std::u16string(directory) + path;
}

// Reads the configuration's settings: the program's own keys into `settings`, and every child of
// "Velloc" into the list each job applies.
void LoadConfiguration(DriverSettings& settings, RunState& run) {
  XmlStruct* xml = nullptr;
  if (!Xml_Create(&xml)) return;
  MemberStruct* member = nullptr;
  if (Xml_LoadFile(xml, ConfigurationPath().c_str()) && Xml_Find(xml, "Velloc.", &member)) {
    for (; member != nullptr;) {
      const char* name = nullptr;
      const char* value = nullptr;
      uint32_t type = 0;
      Xml_MemberGetType(member, &type);
      if (type == XML_MEMBER_ELEMENT && Xml_MemberGetName(member, &name) && Xml_MemberGetValue(member, &value)) {
        const std::u16string key = Cut(name);
        const std::u16string text = Cut(value);
        ApplyConfigurationKey(settings, key, text);
        run.configuration.emplace_back(key, text);
      }
      MemberStruct* next = nullptr;
      if (!Xml_MemberGetNext(member, &next)) break;
      member = next;
    }
  }
  Xml_Destroy(&xml);
}

// The last token, without its switch mark ("?" for "/?").
std::u16string LastToken(const char16_t* commandLine, int count) {
  std::u16string text(kPathSize, u'\0');
  if (count < 1 || !Args_GetString(commandLine, count - 1, text.data(), kPathSize)) return u"";
  text.resize(Str_LengthW(text.c_str()));
  return text;
}

// The command line from its second token on, switch mark and quote included.
const char16_t* ArgumentsText(const char16_t* commandLine) {
  int start = 0, end = 0;
  if (!Args_GetNext(commandLine, &start, &end)) return u"";
  int second = end;
  if (!Args_GetNext(commandLine, &second, &end)) return u"";
  const char16_t before = second > 0 ? commandLine[second - 1] : 0;
  if (before == u'/' || before == u'-' || before == u'"') --second;
  return commandLine + second;
}

// ---- Interrupts ---------------------------------------------------------------------------------

void OnInterrupt(int signalNumber) {
  RunState& run = Run();
  if (run.interrupted.exchange(1) != 0) {
    // Asked twice: end at once, the usual way, without the hidden files of images half written.
    ImageFile_RemoveUnfinished();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
  }
}

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// ---- Waiting for the jobs -----------------------------------------------------------------------

enum class WaitEnd { Done, TimedOut, Interrupted };

// Waits until every job has ended, keeping this thread's messages flowing. `feed` queues what fits
// into the pool and says whether everything is queued; it runs before each step.
WaitEnd WaitForJobs(int64_t timeoutMs, const std::function<bool()>& feed) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const bool allQueued = feed ? feed() : true;
    const bool empty = ThreadPool_WaitForExit(kWaitSliceMs) != 0;
    // Jobs end at once after an interrupt, so an empty queue may be its result.
    if (Run().interrupted.load() != 0) return WaitEnd::Interrupted;
    if (empty && allQueued) return WaitEnd::Done;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (timeoutMs != THREAD_INFINITE && elapsed >= timeoutMs) return WaitEnd::TimedOut;
  }
}

void StopRun() {
  Signal_Set(Run().stop, 1);
}

void LogInterrupted() {
  DEBUG_LOG("Interrupted, stopping..\n");
}

// ---- The two kinds of run -----------------------------------------------------------------------

void RunSingleUrl(const std::u16string& url, int64_t jobWaitMs) {
  ThreadPool_SetThreadCount(1);
  std::string text = Utf16ToWtf8(url);
  ThreadPool_AddJob(text.data(), &VellocCmd_UrlThread);
  const WaitEnd end = WaitForJobs(jobWaitMs, nullptr);
  if (end == WaitEnd::Done) {
    // The "/failed" list of a single URL: the URL when it did not capture.
    const std::u16string failedFile = ExpandShardCode(FailedFileSwitch(), Run().shard);
    if (!failedFile.empty()) {
      std::vector<std::string> failed;
      if (Run().exitCode.load() != 1) failed.push_back(text);
      WriteFailedList(failedFile, failed);
    }
    return;
  }
  StopRun();
  if (end == WaitEnd::TimedOut) {
    DEBUG_LOG("Process wait time of %ds has expired, aborting..\n", static_cast<int>(jobWaitMs / 1000));
    ThreadPool_Pause();
  } else {
    LogInterrupted();
  }
  // The job abandons its page at its next look at the stop signal.
  WaitForJobs(THREAD_INFINITE, nullptr);
}

// Keeps the jobs of this run's shard, in batch order.
std::vector<std::string> ShardJobs(std::vector<std::string> all, const Shard& shard) {
  if (shard.count <= 1) return all;
  std::vector<std::string> mine;
  for (size_t k = 0; k < all.size(); ++k) {
    if (InShard(k, shard)) mine.push_back(std::move(all[k]));
  }
  return mine;
}

// "Shard 1/3" for the progress lines, "" for a whole batch.
std::string ShardLabel(const Shard& shard) {
  if (shard.source.empty()) return "";
  return "Shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

void RunBatch(const std::u16string& batchFile, const DriverSettings& settings, std::vector<std::string>& lines) {
  if (settings.verbose == 1) DEBUG_LOG("Batch input [%!s]\n", batchFile.c_str());
  BatchFile batch = ReadBatchFile(Utf16ToWtf8(batchFile));
  if (batch.error != BatchFileError::None) {
    DEBUG_LOG("%s", batch.errorText.c_str());
    return;
  }
  const Shard& shard = Run().shard;
  const size_t batchSize = batch.lines.size();
  lines = ShardJobs(std::move(batch.lines), shard);
  if (!shard.source.empty()) {
    DEBUG_LOG("%s: %d of %d jobs\n", ShardDescription(shard).c_str(), static_cast<int>(lines.size()),
              static_cast<int>(batchSize));
  }
  ThreadPool_SetThreadCount(std::max(1, static_cast<int>(std::min<size_t>(settings.threads, lines.size()))));

  BatchProgress progress(lines, ExpandShardCode(FailedFileSwitch(), shard), ShardLabel(shard));
  const ThreadPoolJobFunction job =
      progress.Track(settings.processes < 2 ? &VellocCmd_UrlThread : &VellocCmd_UrlProcess);
  size_t next = 0;
  // The pool's table holds THREAD_POOL_CAPACITY jobs; longer batches are fed in as room frees.
  auto feed = [&]() {
    progress.Tick();
    int32_t queued = 0;
    ThreadPool_GetQueuedCount(&queued);
    while (next < lines.size() && queued < THREAD_POOL_CAPACITY && !StopRequested()) {
      if (!ThreadPool_AddJob(lines[next].data(), job)) break;
      ++next;
      ++queued;
    }
    return next >= lines.size() || StopRequested();
  };
  const int64_t timeoutMs = settings.processes > 1 ? settings.childWaitMs : settings.jobWaitMs;
  const WaitEnd end = WaitForJobs(timeoutMs, feed);
  if (end == WaitEnd::Done) return;
  StopRun();
  if (end == WaitEnd::TimedOut) {
    DEBUG_LOG("Process wait time of %dms has expired, stopping..\n", static_cast<int>(timeoutMs));
  } else {
    LogInterrupted();
  }
  ThreadPool_Pause();
}

// "" when every endpoint of the list has a form a browser can be reached at, else the error.
std::string RemoteBrowsersError(const std::string& list) {
  const auto endpoints = BrowserPool::ParseEndpointList(list);
  if (endpoints.empty()) return "Error: No browser address [" + list + "]";
  for (const auto& endpoint : endpoints) {
    if (!CdpIsBrowserAddress(endpoint)) {
      return "Error: Invalid browser address, use http://host:port, ws:// or wss:// [" + endpoint + "]";
    }
  }
  return "";
}

void ClearCache(int32_t verbose) {
  CacheStruct* cache = nullptr;
  if (!Cache_Create(&cache)) return;
  if (verbose == 1) Cache_SetVerbose(cache, 1);
  if (Cache_Load(cache)) Cache_Delete(cache);
  Cache_Destroy(&cache);
}

void ThreadStart(void*) {
  OleInitialize(nullptr);
}

void ThreadEnd(void*) {
  OleUninitialize();
}

}  // namespace
}  // namespace velloc::cmd

extern "C" int VellocCmd_Main(void) {
  using namespace velloc::cmd;
  RunState& run = Run();
  const char16_t* commandLine = u"";
  Module_GetCommandLine(&commandLine);

  // The configuration first; the command line decides over it.
  DriverSettings settings;
  LoadConfiguration(settings, run);
  ApplyDriverSwitches(settings, commandLine);

  Debug_ParseOptions(&settings.debugFlags, commandLine);
  Debug_Init(settings.debugFile.c_str(), settings.debugFlags | DEBUG_FLAG_DEBUG);

  int count = 0;
  Args_Count(commandLine, &count);
  if ((count <= 1 && settings.batchFile.empty()) || LastToken(commandLine, count) == u"?") {
    Debug_PrintConsole("%s", HelpText().c_str());
    run.configuration.clear();
    Debug_Uninit();
    return 0;
  }
  // Merging result files needs no browser: it runs alone, before anything else starts.
  if (Args_HasSwitch(commandLine, u"merge")) {
    const int code = RunMerge(commandLine);
    run.configuration.clear();
    Debug_Uninit();
    return code;
  }
  DEBUG_LOG("%s", BannerText().c_str());

  // Browsers elsewhere are named before the first job leases one; child processes inherit them.
  if (!settings.browsers.empty()) {
    const std::string list = velloc::Utf16ToUtf8(settings.browsers);
    std::string refused = RemoteBrowsersError(list);
    if (!refused.empty()) {
      DEBUG_LOG("%s\n", refused.c_str());
      std::fprintf(stderr, "%s\n", refused.c_str());
      run.configuration.clear();
      Debug_Uninit();
      return kExitCodeUsageError;
    }
    setenv("VELLOC_REMOTE_BROWSERS", list.c_str(), 1);
    DEBUG_LOG("Remote browsers: [%s]\n", list.c_str());
  }

  MODULE self = nullptr;
  Module_GetSelf(&self);
  Memory_Init(0);
  // The image codecs need no process-wide start here.
  Velloc_Init(self);
  ThreadPool_Init();

  run.verbose = settings.verbose;
  if (settings.processes > 1) settings.threads = settings.processes;

  if (count > 1) DEBUG_LOG("  %!s\n", ArgumentsText(commandLine));

  if (settings.jobWaitMs >= 1 && settings.jobWaitMs < kSmallestJobWaitMs) {
    DEBUG_LOG("Process wait time too small, must be >= 80s [%ds]\n", static_cast<int>(settings.jobWaitMs / 1000));
  }
  // Below the smallest useful limit, and out of range, means no limit.
  if (settings.jobWaitMs < kSmallestJobWaitMs || settings.jobWaitMs > THREAD_INFINITE) {
    settings.jobWaitMs = THREAD_INFINITE;
  }
  if (settings.childWaitMs < 0 || settings.childWaitMs > THREAD_INFINITE) settings.childWaitMs = THREAD_INFINITE;

  if (settings.threads <= 0) settings.threads = 1;
  if (settings.threads > kMostThreads) {
    DEBUG_LOG("Error: Thread count out of range, using %d [%d]\n", kMostThreads, settings.threads);
    settings.threads = kMostThreads;
  }
  if (settings.threads >= 2 && settings.verbose == 1) DEBUG_LOG("Max threads: [%d]\n", settings.threads);

  // The shard is settled before any job runs. A batch takes it from "/shard" or from the
  // scheduler's environment; a single URL only from "/shard" (it names the files of one job).
  std::optional<std::string> shardSwitch;
  char16_t value[kPathSize];
  if (Args_GetValue(commandLine, u"shard", value, kPathSize)) {
    shardSwitch = velloc::Utf16ToWtf8(value);
  } else if (Args_HasSwitch(commandLine, u"shard")) {
    shardSwitch = "";
  }
  const bool singleUrl = Args_HasSwitch(commandLine, u"url") != 0;
  ShardChoice shardChoice;
  if (singleUrl) {
    shardChoice = shardSwitch ? ParseShardSwitch(*shardSwitch) : ShardChoice{Shard{}, ""};
  } else if (!settings.batchFile.empty()) {
    shardChoice = ChooseShard(shardSwitch, ProcessEnvironment());
  } else {
    shardChoice.shard = Shard{};
  }
  if (!shardChoice.shard) {
    DEBUG_LOG("%s\n", shardChoice.error.c_str());
    std::fprintf(stderr, "%s\n", shardChoice.error.c_str());
    ThreadPool_Uninit();
    run.configuration.clear();
    Velloc_Uninit();
    Memory_Uninit();
    Debug_Uninit();
    return kExitCodeUsageError;
  }
  run.shard = *shardChoice.shard;

  Signal_Create(&run.stop);
  InstallInterruptHandlers();
  ThreadPool_SetThreadStartCallback(nullptr, &ThreadStart);
  ThreadPool_SetThreadEndCallback(nullptr, &ThreadEnd);
  // Workers start with the jobs that need them (RunSingleUrl, RunBatch).

  // Job texts live until the pool has stopped: a stopped run may leave jobs in its table.
  std::vector<std::string> batchLines;
  if (singleUrl) {
    // One URL always runs in this process. One too long for a job is the engine's to refuse: the
    // refusal leaves its result record like any failed job.
    std::u16string url(static_cast<size_t>(Str_LengthW(commandLine)) + 1, u'\0');
    if (!Args_GetValue(commandLine, u"url", url.data(), static_cast<int>(url.size())) || url[0] == 0) {
      DEBUG_LOG("Error: Invalid or empty url\n");
    } else {
      url.resize(Str_LengthW(url.c_str()));
      RunSingleUrl(url, settings.jobWaitMs);
    }
  } else if (!settings.batchFile.empty()) {
    RunBatch(settings.batchFile, settings, batchLines);
  }

  const bool clearCache = settings.clearCache != 0;

  // The pool stops before the signal its jobs look at goes away.
  ThreadPool_Uninit();
  Signal_Destroy(&run.stop);
  run.configuration.clear();
  Velloc_Uninit();
  // Once the browsers are closed: their last cache entries and cookies are written, and none of them
  // writes to a store while it is deleted.
  if (clearCache) ClearCache(settings.verbose);
  Memory_Uninit();
  Debug_Uninit();
  return run.exitCode.load();
}
