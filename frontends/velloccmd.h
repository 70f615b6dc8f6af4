// The console program: one URL or a batch file of URLs, each captured by an engine job on a pool
// thread or in a child process, with the settings of "velloccmd.xml", of the command line and of
// each batch line.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The whole program; reads the process command line itself. Returns the exit code: 1 when the job
// that ended last captured its page (or skipped an existing image), 0 otherwise, and 0 after the
// help text.
int VellocCmd_Main(void);
// Pool jobs; the argument is the job's text (UTF-8): a URL, or a line of switches beginning with
// "/". The text must stay alive until the pool has finished with the job.
void VellocCmd_UrlThread(void* jobText);
void VellocCmd_UrlProcess(void* jobText);
// The engines' exit callback: 1 (abandon the page) once the stop signal is set, else 0.
int32_t VellocCmd_ExitCallback(void* stopSignal);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch_file.h"
#include "tarn-core.h"
#include "thread.h"

namespace velloc::cmd {

// ---- Help and documentation --------------------------------------------------------------------
struct HelpLine {
  const char* name;  // as printed, mark included ("/url", "-nosave")
  const char* description;
};
std::span<const HelpLine> HelpLines();
// The banner line, ending in " \n".
std::string BannerText();
// Banner, empty line, the switch lines, empty line.
std::string HelpText();

// ---- The program's own settings and switches (the engine's are in the engine's option table) ---
struct DriverSettings {
  uint32_t debugFlags = DEBUG_FLAG_WINDOW;
  std::u16string debugFile = u"debug.log";
  std::u16string batchFile;
  int64_t jobWaitMs = THREAD_INFINITE;
  int64_t childWaitMs = THREAD_INFINITE;
  int32_t threads = 1;
  int32_t processes = 1;
  int32_t verbose = 0;
  int32_t clearCache = 0;
  std::u16string browsers;  // remote DevTools endpoints, comma-separated ("" starts browsers here)
};

// The setting a switch sets, at most one of the three: a text as given, a number (a switch with a
// value gives a whole number, a bare switch 1), or seconds kept in milliseconds. A switch that sets
// none is read where it acts.
struct DriverTarget {
  std::u16string DriverSettings::*text = nullptr;
  int32_t DriverSettings::*number = nullptr;
  int64_t DriverSettings::*milliseconds = nullptr;
};

struct DriverSwitch {
  const char* name;       // without its mark
  const char* value;      // what follows it, or "" for a bare switch
  const char* configKey;  // the configuration key with the same meaning, or ""
  const char* description;
  DriverTarget target = {};
  bool parentOnly = false;  // shapes the parent's own run, so a child process is not handed it
};
std::span<const DriverSwitch> DriverSwitches();
// The switch of this name (any case), or null.
const DriverSwitch* FindDriverSwitch(std::u16string_view name);

// Applies the program's own switches found on a command line, in table order; of two switches with
// one setting (wait and timeout) the first one given decides.
void ApplyDriverSwitches(DriverSettings& settings, const char16_t* commandLine);
// Applies one configuration key: a switch's key, or one of the debug log's ("Debug" turns on the
// log file whatever its value, "DebugPerThread" and "Append" their flags with 1). Other keys are the
// engine's and change nothing here.
void ApplyConfigurationKey(DriverSettings& settings, const std::u16string& key, const std::u16string& text);

// Exit code of a run that could not start (a bad shard, a merge that cannot read its input): neither
// a job's 1 nor the 0 a scheduler takes for success.
inline constexpr int kExitCodeUsageError = 2;

// ---- Pieces of a run ---------------------------------------------------------------------------
// The jobs of a batch file (batch_file.h).
using velloc::SplitBatchLines;

// What a child process is started with for one job: "/url" and the job text, then the parent's
// switches in order, without the ones that shape the parent's own run (processes, threads, in,
// pwait, ptimeout with their values, and clrcache). `parentCommandLine` includes the program path.
std::vector<std::u16string> BuildChildArguments(const std::u16string& jobText, const char16_t* parentCommandLine);
// The tokens of a command line, in order.
struct LineToken {
  std::u16string text;  // without its switch mark or quotes
  bool isSwitch = false;
};
std::vector<LineToken> CommandLineTokens(const char16_t* line);

// ---- Merging the CSV files of a batch's runs (shards and retries) -------------------------------
// The fields of one CSV result line (quoted fields unquoted, "" inside one read as a quote; a line
// end after the last field is allowed), or nothing when the line is no CSV line.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line);

struct MergeInput {
  std::string name;     // as named in errors
  std::string content;  // the file's bytes
};
struct MergeResult {
  std::vector<std::string> lines;   // the merged lines, each as it stood in its input, without line end
  std::vector<std::string> failed;  // the URLs of the jobs that never captured, in batch order
  std::string error;                // "" when the inputs were all result lines
};
// One line per job from the lines of all inputs, read in order (a later input is a later run). A
// job is a URL; its captured lines win over its failed ones, and of its failed lines the last is
// kept. Captured lines of one URL that name different images are different jobs (one page captured
// by two lines of a batch).
MergeResult MergeCsv(const std::vector<MergeInput>& inputs);
// "/merge OUT IN...": writes OUT (and "/failed FILE" when given). Returns the exit code.
int RunMerge(const char16_t* commandLine);

// The same arguments as one line, as logged.
std::u16string JoinChildArguments(const std::vector<std::u16string>& arguments);

}  // namespace velloc::cmd
#endif
