// A one-node Slurm cluster for tests, built from Debian's packages: munged, slurmctld and slurmd run
// as root under a temporary folder, on loopback ports the system picks, with their state, spool,
// pid and log files in that folder. Stopping cancels every job, waits for an empty queue, ends the
// daemons by their process ids and removes the folder.
//
//   SlurmNode node;
//   const std::string failed = node.Start();   // "" once the node is idle
//   const std::string job = node.Submit({"--array=0-3"}, "/path/to/script.sh");
//   node.WaitForEmptyQueue(120s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velloc::test {

struct ToolRun {
  int exitCode = -1;  // -1 when the program did not end by itself
  bool timedOut = false;
  std::string output;  // standard output and error together
};

class SlurmNode {
 public:
  // "" when a node can be started on this machine, else the reason it cannot.
  static std::string WhyUnavailable();

  SlurmNode() = default;
  ~SlurmNode();  // Stop()
  SlurmNode(const SlurmNode&) = delete;
  SlurmNode& operator=(const SlurmNode&) = delete;

  // Starts the three daemons and waits until the node is idle; "" then, else what went wrong,
  // with the daemons' logs.
  std::string Start();
  // Cancels every job, waits for the queue to empty, stops the daemons and removes the folder.
  // Safe to call twice.
  void Stop();

  const std::string& Dir() const { return dir_; }

  // Runs a Slurm client (sbatch, squeue, scancel, sinfo) against this node.
  ToolRun Client(const std::vector<std::string>& arguments,
                 std::chrono::seconds deadline = std::chrono::seconds(30)) const;
  // sbatch with these options and script; the job id, or "" (with the reason in `error`).
  std::string Submit(const std::vector<std::string>& options, const std::string& script, std::string* error) const;
  // The task ids ("12_3") of the jobs in the queue, arrays expanded, with their states ("RUNNING").
  std::vector<std::pair<std::string, std::string>> Queue() const;
  bool WaitForEmptyQueue(std::chrono::seconds timeout) const;
  // The end of each daemon's log, for failure messages.
  std::string Logs() const;

 private:
  std::string WaitUntilIdle(std::chrono::seconds timeout) const;
  pid_t StartDaemon(const std::vector<std::string>& arguments, const std::string& outputName) const;

  std::string dir_;
  std::string conf_;
  pid_t munged_ = -1;
  pid_t slurmctld_ = -1;
  pid_t slurmd_ = -1;
};

// Runs a program (searched in PATH and the sbin folders) with a deadline, its output in a file.
ToolRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outputPath, std::chrono::seconds deadline);
// The full path of a program, "" when it is not found.
std::string FindProgram(const std::string& name);

}  // namespace velloc::test
