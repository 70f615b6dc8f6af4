// Jobs in this process: one engine per job, given the configuration's settings, then the process
// command line's, then the batch line's, so that each overrides the one before.
#include <unistd.h>

#include "tarn-str.h"
#include "velloc.h"
#include "velloccmd.h"
#include "velloccmd_progress.h"
#include "velloccmd_run.h"

namespace velloc::cmd {

RunState& Run() {
  static RunState state;
  return state;
}

bool StopRequested() {
  RunState& run = Run();
  if (run.interrupted.load() != 0) return true;
  int state = 0;
  return run.stop != nullptr && Signal_Get(run.stop, &state) && state != 0;
}

void StoreExitCode(int32_t code) {
  Run().exitCode.store(code);
  NoteJobOutcome(code);
}

std::u16string WidenCut(const char* text) {
  std::u16string wide(kJobTextSize, u'\0');
  Str_Utf8ToWide(wide.data(), text, kJobTextSize);
  wide.resize(Str_LengthW(wide.c_str()));
  return wide;
}

std::u16string WidenJobText(const char* text) {
  const size_t bytes = std::char_traits<char>::length(text);
  std::u16string wide(bytes + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text, static_cast<int>(wide.size()));
  wide.resize(Str_LengthW(wide.c_str()));
  return wide;
}

namespace {

// Image names run to the system's path length.
constexpr int kImagePathSize = 4096;

bool FileExists(const char16_t* path) {
  char narrow[4 * kImagePathSize];
  Str_WideToUtf8(narrow, path, sizeof narrow);
  return narrow[0] != 0 && access(narrow, F_OK) == 0;
}

// Engines are created on the job's thread and destroyed there whatever way the job ends.
class Engine {
 public:
  Engine() { Velloc_Create(&velloc_); }
  ~Engine() {
    if (velloc_ != nullptr) Velloc_Destroy(&velloc_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  VellocStruct* get() const { return velloc_; }

 private:
  VellocStruct* velloc_ = nullptr;
};

// The shard code in the CSV file's name and in the image mask, wherever the job's settings came
// from. The mask is set again with the image type it had: setting a mask also sets the type of its
// extension, which must not undo a "/type" given with it.
void ApplyShardCode(VellocStruct* velloc, const Shard& shard) {
  std::u16string text(kImagePathSize, u'\0');
  Velloc_GetCsvFilename(velloc, text.data(), kImagePathSize);
  text.resize(Str_LengthW(text.c_str()));
  if (text.find(u"%s") != std::u16string::npos) {
    Velloc_SetCsvFilename(velloc, ExpandShardCode(text, shard).c_str());
  }
  text.assign(kImagePathSize, u'\0');
  Velloc_GetOutputPath(velloc, text.data(), kImagePathSize);
  text.resize(Str_LengthW(text.c_str()));
  // A mask too long for the engine stays as it is, refused by the engine, never cut and set again.
  if (text.size() < static_cast<size_t>(kImagePathSize - 1) && text.find(u"%s") != std::u16string::npos) {
    char16_t type[64] = u"";
    Velloc_GetImageType(velloc, type, 64);
    Velloc_SetOutputPath(velloc, ExpandShardCode(text, shard).c_str());
    if (type[0] != 0) Velloc_SetImageType(velloc, type);
  }
}

}  // namespace
}  // namespace velloc::cmd

namespace {
// The page time-out of a job that names none.
constexpr int32_t kDefaultPageTimeoutSeconds = 60;
}  // namespace

extern "C" int32_t VellocCmd_ExitCallback(void* stopSignal) {
  if (velloc::cmd::Run().interrupted.load() != 0) return 1;
  int state = 0;
  return stopSignal != nullptr && Signal_Get(static_cast<SIGNAL>(stopSignal), &state) && state != 0 ? 1 : 0;
}

extern "C" void VellocCmd_UrlThread(void* jobText) {
  using namespace velloc::cmd;
  RunState& run = Run();
  const std::u16string text = WidenJobText(static_cast<const char*>(jobText));
  if (StopRequested() || text.empty()) return;

  Engine engine;
  if (engine.get() == nullptr) {
    StoreExitCode(0);
    return;
  }
  VellocStruct* velloc = engine.get();
  Velloc_SetExitCallback(velloc, run.stop, &VellocCmd_ExitCallback);
  if (run.verbose == 1) Velloc_SetVerbose(velloc, 1);
  // An unattended run must not wait for ever on a page that never completes: unless the
  // configuration or the command line says otherwise, such a page is captured after a minute.
  Velloc_SetPageTimeout(velloc, kDefaultPageTimeoutSeconds);

  int skip = 0;
  for (const auto& [name, value] : run.configuration) {
    if (name == u"ImageSkipExisting") Str_ToIntW(value.c_str(), &skip);
    Velloc_SetOption(velloc, name.c_str(), value.c_str());
  }
  const char16_t* commandLine = u"";
  Module_GetCommandLine(&commandLine);
  if (commandLine[0] != 0) {
    if (Args_HasSwitch(commandLine, u"skipexist")) skip = 1;
    Velloc_SetOptionsFromCommandLine(velloc, commandLine);
  }
  if (text[0] == u'/') {
    // A batch line of switches: its own "/url", "/out" and the rest.
    Velloc_SetOptionsFromCommandLine(velloc, text.c_str());
  } else {
    Velloc_SetUrl(velloc, text.c_str());
  }
  ApplyShardCode(velloc, run.shard);

  char16_t imageFile[kImagePathSize] = u"";
  Velloc_GetImageFilename(velloc, imageFile, kImagePathSize);
  if (skip == 1 && FileExists(imageFile)) {
    DEBUG_LOG("Skipping existing image [%!s]\n", text.c_str());
    StoreExitCode(1);
    return;
  }
  StoreExitCode(Velloc_Open(velloc, nullptr) ? 1 : 0);
}
