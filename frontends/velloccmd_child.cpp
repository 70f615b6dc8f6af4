// Jobs in child processes: the running program started again for one URL with the parent's
// switches, polled every 100 ms and stopped when the run is stopped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "args_line.h"
#include "str-convert.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloccmd.h"
#include "velloccmd_run.h"

extern char** environ;

namespace velloc::cmd {
namespace {

// A child asked to stop gets this long to close its browser and files before it is killed.
constexpr auto kChildGrace = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(100);

}  // namespace

std::vector<LineToken> CommandLineTokens(const char16_t* line) {
  std::vector<LineToken> tokens;
  int count = 0;
  Args_Count(line, &count);
  int position = 0;
  for (int i = 0; i < count; ++i) {
    int start = position, end = 0;
    if (!Args_GetNext(line, &start, &end)) break;
    LineToken token;
    std::u16string text(static_cast<size_t>(end - start) + 1, u'\0');
    if (Args_GetString(line, i, text.data(), static_cast<int>(text.size()))) {
      text.resize(Str_LengthW(text.c_str()));
    } else {
      text.assign(line + start, line + end);
    }
    token.text = std::move(text);
    token.isSwitch = start > 0 && (line[start - 1] == u'/' || line[start - 1] == u'-');
    tokens.push_back(std::move(token));
    position = end;
  }
  return tokens;
}

namespace {

// Starts the running program with the arguments; 0 when it could not be started.
pid_t StartChild(const std::vector<std::u16string>& arguments, bool visible) {
  std::vector<std::string> texts;
  texts.push_back("/proc/self/exe");
  for (const std::u16string& argument : arguments) texts.push_back(Utf16ToWtf8(argument));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!visible) {
    // A child of a quiet run writes nowhere, as a hidden window shows nothing.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  pid_t pid = 0;
  int result = ENOENT;
  if (length > 0) {
    program[length] = 0;
    argv[0] = program;
    result = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    errno = result;
    return 0;
  }
  return pid;
}

// Stops a child: first asked to end (it abandons its page and closes its browser), killed when it
// does not end within the grace time. Always reaped.
void StopChild(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kChildGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(kPollStep);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::vector<std::u16string> BuildChildArguments(const std::u16string& jobText, const char16_t* parentCommandLine) {
  std::vector<std::u16string> arguments = {u"/url", jobText};
  const std::vector<LineToken> tokens = CommandLineTokens(parentCommandLine);
  // The first token is the program path.
  for (size_t i = 1; i < tokens.size(); ++i) {
    const LineToken& token = tokens[i];
    const bool valueFollows = i + 1 < tokens.size() && !tokens[i + 1].isSwitch;
    // Switches that shape the parent's own run mean nothing to a child running one URL.
    const DriverSwitch* own = FindDriverSwitch(token.text);
    if (own != nullptr && own->parentOnly) {
      if (own->value[0] != '\0' && valueFollows) ++i;
      continue;
    }
    std::u16string value(4096, u'\0');
    if (token.isSwitch && valueFollows &&
        Args_GetValue(parentCommandLine, token.text.c_str(), value.data(), static_cast<int>(value.size()))) {
      value.resize(Str_LengthW(value.c_str()));
      arguments.push_back(u"/" + token.text);
      arguments.push_back(value);
      ++i;
      continue;
    }
    arguments.push_back(u"-" + token.text);
  }
  return arguments;
}

std::u16string JoinChildArguments(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  bool valueNext = false;  // a value follows every "/name"
  for (const std::u16string& argument : arguments) {
    const bool quote = valueNext;
    valueNext = !quote && !argument.empty() && argument[0] == u'/';
    Args_AppendArgument(line, argument, quote);
  }
  return line;
}

}  // namespace velloc::cmd

extern "C" void VellocCmd_UrlProcess(void* jobText) {
  using namespace velloc::cmd;
  const std::u16string text = WidenJobText(static_cast<const char*>(jobText));
  if (StopRequested() || text.empty()) return;
  // A URL too long for a job opens no page: its record is written here, without a child whose
  // command line might not even take it.
  if (text[0] != u'/' && text.size() > static_cast<size_t>(kJobTextSize - 1)) {
    VellocCmd_UrlThread(jobText);
    return;
  }

  const char16_t* commandLine = u"";
  Module_GetCommandLine(&commandLine);
  std::vector<std::u16string> arguments = BuildChildArguments(text, commandLine);
  // A shard read from the environment is handed on, so that the child names its files the same.
  const Shard& shard = Run().shard;
  if (!shard.source.empty() && shard.source != "/shard") {
    const std::string value = std::to_string(shard.index) + "/" + std::to_string(shard.count);
    arguments.push_back(u"/shard");
    arguments.push_back(std::u16string(value.begin(), value.end()));
  }
  const pid_t child = StartChild(arguments, Run().verbose == 1);
  if (child == 0) {
    char16_t program[4096] = u"";
    Module_GetFilename(nullptr, program, 4096);
    Debug_Error("WinHelper_SystemExecute", static_cast<uint32_t>(errno), "Path: %!s Arguments %!s\n", program,
                JoinChildArguments(arguments).c_str());
    return;
  }
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // The child's own result counts like an in-process job's.
      if (WIFEXITED(status)) StoreExitCode(WEXITSTATUS(status) == 1 ? 1 : 0);
      return;
    }
    if (StopRequested()) {
      StopChild(child);
      // A child stopped part-way captured nothing that counts.
      StoreExitCode(0);
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}
