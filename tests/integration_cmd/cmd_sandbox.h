// A sandbox for running the built velloccmd: a scratch directory holding a copy of the program and a
// link to the library beside it (so that "velloccmd.xml" in the sandbox is the program's own
// configuration), the fixture files of a case, and a runner that captures the output, can send
// SIGTERM part-way, and enforces a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velloc::test {

struct CmdRun {
  int exitCode = -1;        // -1 when the program did not end by itself
  bool timedOut = false;
  bool signalSent = false;
  std::string output;       // standard output and error together
};

class CmdSandbox {
 public:
  CmdSandbox();
  ~CmdSandbox();
  CmdSandbox(const CmdSandbox&) = delete;
  CmdSandbox& operator=(const CmdSandbox&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& content) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Names of the entries of the sandbox (not recursive), without "." and "..".
  std::vector<std::string> Entries() const;

  // Runs velloccmd with the arguments in the sandbox. `stopWhen` is polled every 50 ms; the first
  // time it returns true the program gets SIGTERM.
  // `environment` adds or replaces variables ("NAME=value").
  CmdRun Run(const std::vector<std::string>& arguments, std::chrono::seconds deadline,
             const std::function<bool()>& stopWhen = nullptr,
             const std::vector<std::string>& environment = {}) const;

  // Pids of live processes whose command line starts with this sandbox's program.
  std::vector<int> LivePrograms() const;

 private:
  std::string dir_;
};

// 1 when the file is a complete PNG: signature first, IEND chunk last.
bool IsWholePng(const std::string& bytes);

}  // namespace velloc::test
