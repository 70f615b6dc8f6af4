// The table of the program's own switches, and the settings it drives: from the command line and
// from the configuration file's keys. A switch that sets a setting is read here alone; a new one
// of that kind is one row (and its field in DriverSettings).
#include <array>
#include <string>

#include "tarn-core.h"
#include "tarn-str.h"
#include "velloccmd.h"

namespace velloc::cmd {
namespace {

using S = DriverSettings;

constexpr DriverTarget Text(std::u16string S::*field) { return {field, nullptr, nullptr}; }
constexpr DriverTarget Number(int32_t S::*field) { return {nullptr, field, nullptr}; }
constexpr DriverTarget Seconds(int64_t S::*field) { return {nullptr, nullptr, field}; }
constexpr DriverTarget kActs = {};  // read where the switch acts
constexpr bool kParentOnly = true;

// The order is the order they are read in.
constexpr DriverSwitch kDriverSwitches[] = {
    {"url", "URL", "", "Capture this page (always one job in this process)", kActs},
    {"in", "file", "BatchFile", "Batch file: one URL, or one line of switches, per line", Text(&S::batchFile),
     kParentOnly},
    {"threads", "count", "ThreadMax", "Jobs run at once on threads of this process (at most 64)", Number(&S::threads),
     kParentOnly},
    {"processes", "count", "", "Jobs run at once in child processes (batch only)", Number(&S::processes),
     kParentOnly},
    {"wait", "seconds", "Wait", "Time limit of the whole run; below 80 s means no limit", Seconds(&S::jobWaitMs)},
    {"timeout", "seconds", "Timeout", "The same as wait", Seconds(&S::jobWaitMs)},
    {"pwait", "seconds", "", "Time limit of the whole run when child processes are used", Seconds(&S::childWaitMs),
     kParentOnly},
    {"ptimeout", "seconds", "", "The same as pwait", Seconds(&S::childWaitMs), kParentOnly},
    {"failed", "file", "", "Write the jobs that did not capture their page, one per line, for a retry with /in",
     kActs, kParentOnly},
    {"shard", "I/N", "", "Run only shard I (from 0) of N of the batch: the jobs k with k mod N = I", kActs},
    {"merge", "out in...", "", "Merge the CSV files of a batch's runs into one line per job, then end", kActs},
    {"browser", "endpoints", "Browser",
     "Use browsers that run elsewhere: DevTools addresses (http://host:port, ws:// or wss:// URLs), comma-separated",
     Text(&S::browsers), kParentOnly},
    {"skipexist", "", "ImageSkipExisting", "Skip a job whose image file exists (counts as success)", kActs},
    {"clrcache", "", "", "Delete the whole browser cache and its cookies after the jobs", Number(&S::clearCache),
     kParentOnly},
    {"verbose", "", "Verbose", "Log every step", Number(&S::verbose)},
    {"file", "log file", "DebugFile", "Debug log file (default debug.log); turns on file logging",
     Text(&S::debugFile)},
};

// The debug log's keys: each turns on its flag.
struct DebugKey {
  const char16_t* key;
  uint32_t flag;
  bool anyValue;  // else only with the value 1
};
constexpr DebugKey kDebugKeys[] = {
    {u"Debug", DEBUG_FLAG_FILE, true},
    {u"DebugPerThread", DEBUG_FLAG_PERTHREAD, false},
    {u"Append", DEBUG_FLAG_APPEND, false},
};

// Longest values read: a path, or a number.
constexpr int kTextSize = 4096;
constexpr int kNumberSize = 64;

std::u16string Wide(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }

int ToInt(const char16_t* text) {
  int value = 0;
  Str_ToIntW(text, &value);
  return value;
}

bool SameTarget(const DriverTarget& a, const DriverTarget& b) {
  return a.text == b.text && a.number == b.number && a.milliseconds == b.milliseconds;
}

bool HasTarget(const DriverTarget& target) { return target.text || target.number || target.milliseconds; }

// Stores a value, as given, into the setting it is for.
void Store(DriverSettings& settings, const DriverTarget& target, const std::u16string& text) {
  if (target.text) settings.*target.text = text;
  if (target.number) settings.*target.number = ToInt(text.c_str());
  if (target.milliseconds) settings.*target.milliseconds = static_cast<int64_t>(ToInt(text.c_str())) * 1000;
}

// Reads one switch into its setting; false when the command line does not give it.
bool ReadSwitch(DriverSettings& settings, const DriverSwitch& row, const char16_t* commandLine) {
  const std::u16string name = Wide(row.name);
  const DriverTarget& target = row.target;
  if (target.number && row.value[0] == '\0') {
    if (!Args_HasSwitch(commandLine, name.c_str())) return false;
    settings.*target.number = 1;
    return true;
  }
  std::u16string value(target.text ? kTextSize : kNumberSize, u'\0');
  if (!Args_GetValue(commandLine, name.c_str(), value.data(), static_cast<int>(value.size()))) return false;
  Store(settings, target, value.c_str());
  return true;
}

}  // namespace

std::span<const DriverSwitch> DriverSwitches() {
  return kDriverSwitches;
}

const DriverSwitch* FindDriverSwitch(std::u16string_view name) {
  for (const DriverSwitch& row : kDriverSwitches) {
    if (Str_CompareNoCaseW(std::u16string(name).c_str(), Wide(row.name).c_str())) return &row;
  }
  return nullptr;
}

void ApplyDriverSwitches(DriverSettings& settings, const char16_t* commandLine) {
  std::array<bool, std::size(kDriverSwitches)> given{};
  for (size_t i = 0; i < std::size(kDriverSwitches); ++i) {
    const DriverSwitch& row = kDriverSwitches[i];
    if (!HasTarget(row.target)) continue;
    bool decided = false;
    for (size_t k = 0; k < i && !decided; ++k) decided = given[k] && SameTarget(kDriverSwitches[k].target, row.target);
    if (!decided) given[i] = ReadSwitch(settings, row, commandLine);
  }
}

void ApplyConfigurationKey(DriverSettings& settings, const std::u16string& key, const std::u16string& text) {
  const int number = ToInt(text.c_str());
  for (const DriverSwitch& row : kDriverSwitches) {
    if (row.configKey[0] != '\0' && key == Wide(row.configKey)) Store(settings, row.target, text);
  }
  for (const DebugKey& debug : kDebugKeys) {
    if (key == debug.key && (debug.anyValue || number == 1)) settings.debugFlags |= debug.flag;
  }
}

}  // namespace velloc::cmd
