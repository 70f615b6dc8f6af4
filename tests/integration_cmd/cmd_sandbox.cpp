// The velloccmd sandbox: scratch directory, program copy, runner.
#include "cmd_sandbox.h"

#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace velloc::test {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX of the pattern in place, so the buffer then holds the new
// directory's path; the constructor throws if no directory can be made.
CmdSandbox::CmdSandbox() {
  char pattern[] = "/tmp/velloccmd-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  const std::string build = VELLOC_BINARY_DIR;
  fs::copy_file(build + "/velloccmd", dir_ + "/velloccmd");
  // The library is found next to the program; its directory is the program's module directory.
  // A link would be resolved to the build directory, so the file itself is linked or copied.
  std::error_code linkFailed;
  // A hard link fails across file systems; the error code is set instead of throwing, and the copy
  // below takes over. canonical means a symbolic link is followed to the real file first.
  fs::create_hard_link(fs::canonical(build + "/libvelloc.so"), dir_ + "/libvelloc.so", linkFailed);
  if (linkFailed) fs::copy_file(fs::canonical(build + "/libvelloc.so"), dir_ + "/libvelloc.so");
}

// The error_code overload keeps cleanup from throwing out of the destructor.
CmdSandbox::~CmdSandbox() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void CmdSandbox::WriteFile(const std::string& name, const std::string& content) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << content;
}

// A missing file yields an empty string rather than an error.
std::string CmdSandbox::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CmdSandbox::Exists(const std::string& name) const {
  return access(Path(name).c_str(), F_OK) == 0;
}

std::vector<std::string> CmdSandbox::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  return names;
}

// The program runs with the sandbox as its working directory, so relative output names land there;
// stdout and stderr share one file, and the wait polls every 50 ms until exit, the deadline, or
// stopWhen returning true.
CmdRun CmdSandbox::Run(const std::vector<std::string>& arguments, std::chrono::seconds deadline,
                       const std::function<bool()>& stopWhen,
                       const std::vector<std::string>& environment) const {
  CmdRun run;
  const std::string program = Path("velloccmd");
  const std::string outputPath = Path(".output");
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The char pointers point into texts and variables, which stay alive in the child until execve.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = ChildEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // On failure the child exits 127 without running the program.
    if (out < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(out);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const ChildEnd end = WaitForChild(pid, deadline, std::chrono::milliseconds(50), stopWhen);
  run.exitCode = end.exitCode;
  run.timedOut = end.timedOut;
  run.signalSent = end.signalSent;
  // The output is read only after the child has ended, so it is complete; the file is removed
  // before the next run.
  run.output = ReadFile(".output");
  fs::remove(outputPath);
  return run;
}

// Only processes whose first argument is exactly this sandbox's program path are counted; a
// process that ends during the scan gives an empty read and is skipped.
std::vector<int> CmdSandbox::LivePrograms() const {
  std::vector<int> pids;
  const std::string program = Path("velloccmd");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    if (first == program) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The size check makes both comparisons fit: an 8-byte signature and a 12-byte empty IEND chunk at
// the end.
bool IsWholePng(const std::string& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  static const char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
  return bytes.size() > 8 + 12 && bytes.compare(0, 8, kSignature, 8) == 0 &&
         bytes.compare(bytes.size() - 12, 12, kEnd, 12) == 0;
}

}  // namespace velloc::test
