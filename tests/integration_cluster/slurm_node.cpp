// The one-node Slurm cluster: folder, munge key, configuration, daemons and clients.
#include "slurm_node.h"

#include "child_process.h"
#include "loopback_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>


namespace velloc::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Steps back one newline per count and keeps what follows. For "a\nb\nc\n" with count 2, the
// trailing newline uses one step, so the result is "c\n". Text with too few newlines comes back
// whole.
std::string LastLines(const std::string& text, size_t count) {
  size_t at = text.size();
  while (count > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
    --count;
  }
  return text.substr(at == 0 ? 0 : at + 1);
}

// Ends a child: SIGTERM, then SIGKILL when it is still there after the grace time.
void EndChild(pid_t& pid, std::chrono::seconds grace) {
  // A pid of zero or less means not started or already ended. Setting pid to -1 at the end makes a
  // second call do nothing.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  // WNOHANG returns 0 while the child runs. It reaps the child once it has exited, or returns -1
  // for a pid that is not our child, and either case ends the loop.
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  pid = -1;
}

// Looks without reaping, so that the pid stays ours until EndChild waits for it.
bool Exited(pid_t pid) {
  if (pid <= 0) return true;
  siginfo_t info{};
  // True when waitid fails, or when it filled in si_pid because the child has exited. With no
  // state change, the zeroed info keeps si_pid 0.
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

const char* const kPrograms[] = {"munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo", "scontrol"};

}  // namespace

// Returns the first executable match. The PATH entries come first, then the fixed sbin and bin
// folders; empty entries are skipped. An empty result means not found.
std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  // The daemons live in sbin folders, which a user's PATH may leave out.
  std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

namespace {

// Starts the program with these arguments and extra variables (each in place of an inherited one of
// its name), its output (both streams) going to the file and its input from /dev/null. Returns its
// pid, or -1 when it could not be forked.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& outputPath) {
  // execve needs non-const char pointers. Both vectors are built before fork, so the child makes
  // only system calls until execve.
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = ChildEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // A child that cannot open its output file exits 127, the same code as a failed execve.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    // A closed input keeps any program from waiting on a terminal.
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    // The test's own sockets (its page server) stay with the test.
    close_range(3, ~0U, 0);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// Output is read from the file and the file is then unlinked, so each call needs a path of its
// own. When the program is not found or fork fails, only the output text is set.
ToolRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outputPath, std::chrono::seconds deadline) {
  ToolRun run;
  const std::string program = FindProgram(arguments.at(0));
  if (program.empty()) {
    run.output = arguments[0] + ": not found";
    return run;
  }
  const pid_t pid = Spawn(program, arguments, environment, outputPath);
  if (pid < 0) {
    run.output = "fork failed";
    return run;
  }
  const ChildEnd end = WaitForChild(pid, deadline, 20ms);
  run.exitCode = end.exitCode;
  run.timedOut = end.timedOut;
  run.output = ReadWhole(outputPath);
  unlink(outputPath.c_str());
  if (run.timedOut) run.output += "\n(" + arguments[0] + " did not end within " + std::to_string(deadline.count()) + " s)";
  return run;
}

// An empty result lets the test run. All missing programs are listed together, for example
// "munged, sinfo".
std::string SlurmNode::WhyUnavailable() {
  std::string missing;
  for (const char* program : kPrograms) {
    if (FindProgram(program).empty()) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  if (!missing.empty()) {
    return "the Slurm and munge programs are not installed (missing: " + missing +
           "); scripts/setup.sh installs them (packages slurmctld slurmd slurm-client munge)";
  }
  if (geteuid() != 0) return "the one-node Slurm cluster runs its daemons as root, and this test is not root";
  return "";
}

SlurmNode::~SlurmNode() { Stop(); }

// Every daemon gets SLURM_CONF, and its output goes under log/, where Logs() reads it.
pid_t SlurmNode::StartDaemon(const std::vector<std::string>& arguments, const std::string& outputName) const {
  const std::string program = FindProgram(arguments.at(0));
  return Spawn(program, arguments, {"SLURM_CONF=" + conf_}, dir_ + "/log/" + outputName);
}

// Order: folder, key, munged with its socket, ports, configuration, the two Slurm daemons, then
// idle. dir_ is set first, so Stop removes a half-built node too. An empty result means started.
std::string SlurmNode::Start() {
  char pattern[] = "/tmp/velloc-slurm-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "cannot make the node's temporary folder";
  dir_ = pattern;
  // munged wants every folder above its socket open to all, and its key folder closed to others.
  chmod(dir_.c_str(), 0755);
  for (const char* folder : {"key", "run", "log", "state", "spool"}) {
    // Only the key folder is closed to others (0700); the rest are 0755.
    mkdir((dir_ + "/" + folder).c_str(), std::string(folder) == "key" ? 0700 : 0755);
  }
  const std::string key = dir_ + "/key/munge.key";
  const std::string socket = dir_ + "/run/munge.socket";
  conf_ = dir_ + "/slurm.conf";

  const ToolRun keyRun = RunProgram({"mungekey", "-c", "-k", key}, {}, dir_ + "/log/mungekey.out", 30s);
  if (keyRun.exitCode != 0) return "mungekey failed: " + keyRun.output;
  munged_ = StartDaemon({"munged", "-F", "--key-file=" + key, "--socket=" + socket, "--pid-file=" + dir_ + "/run/munged.pid",
                         "--log-file=" + dir_ + "/log/munged.log", "--seed-file=" + dir_ + "/key/munged.seed"},
                        "munged.out");
  // If munged exits early, the wait ends at once rather than after 15 s.
  const auto socketDeadline = std::chrono::steady_clock::now() + 15s;
  while (access(socket.c_str(), F_OK) != 0) {
    if (Exited(munged_) || std::chrono::steady_clock::now() > socketDeadline) {
      return "munged did not open its socket within 15 s\n" + Logs();
    }
    std::this_thread::sleep_for(50ms);
  }

  // Another program could take a port before the daemon does; the node then fails to start with the
  // daemon's bind error in its log.
  const int controllerPort = FreeLoopbackPort();
  int nodePort = FreeLoopbackPort();
  // Two separate requests can return the same port; up to ten retries look for a different one.
  for (int tries = 0; nodePort == controllerPort && tries < 10; ++tries) nodePort = FreeLoopbackPort();
  if (controllerPort < 0 || nodePort < 0 || nodePort == controllerPort) return "no free loopback port for Slurm";
  std::ofstream conf(conf_);
  conf << "ClusterName=velloctest\n"
       << "SlurmctldHost=localhost(127.0.0.1)\n"
       << "SlurmctldPort=" << controllerPort << "\n"
       << "SlurmdPort=" << nodePort << "\n"
       << "SlurmUser=root\nSlurmdUser=root\n"
       << "AuthType=auth/munge\nCredType=cred/munge\n"
       << "AuthInfo=socket=" << socket << "\n"
       << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\n"
       << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
       << "SchedulerType=sched/builtin\n"
       // The node's two CPUs as written here, whatever the machine has.
       << "SlurmdParameters=config_overrides\n"
       << "ReturnToService=2\n"
       << "MailProg=/bin/true\n"
       // A cancelled task gets SIGTERM, then SIGKILL this many seconds later.
       << "KillWait=10\n"
       << "StateSaveLocation=" << dir_ << "/state\n"
       << "SlurmdSpoolDir=" << dir_ << "/spool\n"
       << "SlurmctldPidFile=" << dir_ << "/run/slurmctld.pid\n"
       << "SlurmdPidFile=" << dir_ << "/run/slurmd.pid\n"
       << "SlurmctldLogFile=" << dir_ << "/log/slurmctld.log\n"
       << "SlurmdLogFile=" << dir_ << "/log/slurmd.log\n"
       << "NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN\n"
       << "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP\n";
  // Closing flushes first, so a failed write shows up in the stream state checked next.
  conf.close();
  if (!conf) return "cannot write " + conf_;

  // -D keeps each daemon in the foreground, so the stored pid is the daemon itself and EndChild
  // signals it. -N localhost matches the NodeName line.
  slurmctld_ = StartDaemon({"slurmctld", "-D", "-f", conf_}, "slurmctld.out");
  slurmd_ = StartDaemon({"slurmd", "-D", "-N", "localhost", "-f", conf_}, "slurmd.out");
  return WaitUntilIdle(30s);
}

// Polls sinfo every 200 ms until it prints exactly "idle" once trailing newlines and spaces are
// trimmed. A daemon that exits ends the wait at once.
std::string SlurmNode::WaitUntilIdle(std::chrono::seconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string state;
  while (std::chrono::steady_clock::now() < end) {
    if (Exited(slurmctld_) || Exited(slurmd_)) return "a Slurm daemon ended while starting\n" + Logs();
    const ToolRun info = Client({"sinfo", "-h", "-n", "localhost", "-o", "%T"}, 10s);
    state = info.output;
    while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
    if (info.exitCode == 0 && state == "idle") return "";
    std::this_thread::sleep_for(200ms);
  }
  return "the Slurm node was not idle within " + std::to_string(timeout.count()) + " s (last state: " + state +
         ")\n" + Logs();
}

ToolRun SlurmNode::Client(const std::vector<std::string>& arguments, std::chrono::seconds deadline) const {
  char pattern[4096];
  // A fresh mkstemp file under run/ for each call keeps the outputs of concurrent clients apart;
  // RunProgram deletes it.
  snprintf(pattern, sizeof(pattern), "%s/run/client-XXXXXX", dir_.c_str());
  const int file = mkstemp(pattern);
  if (file < 0) return ToolRun{-1, false, "cannot make a file for the output of " + arguments.at(0)};
  close(file);
  return RunProgram(arguments, {"SLURM_CONF=" + conf_}, pattern, deadline);
}

std::string SlurmNode::Submit(const std::vector<std::string>& options, const std::string& script,
                              std::string* error) const {
  std::vector<std::string> arguments = {"sbatch", "--parsable"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(script);
  const ToolRun run = Client(arguments);
  // --parsable prints the id, possibly followed by ";cluster". "42;velloctest\n" gives "42";
  // anything that is not all digits counts as failure.
  std::string id = run.output.substr(0, run.output.find_first_of(";\n"));
  if (run.exitCode != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    if (error != nullptr) *error = "sbatch failed (exit " + std::to_string(run.exitCode) + "): " + run.output;
    return "";
  }
  return id;
}

// -r puts each array task on its own line, for example "42_1 RUNNING". A failed squeue returns one
// "?" entry, so waiting for an empty queue does not mistake it for empty.
std::vector<std::pair<std::string, std::string>> SlurmNode::Queue() const {
  std::vector<std::pair<std::string, std::string>> tasks;
  const ToolRun run = Client({"squeue", "-h", "-r", "-o", "%i %T"}, 15s);
  if (run.exitCode != 0) return {{"?", "squeue failed: " + run.output}};
  std::istringstream lines(run.output);
  for (std::string id, state; lines >> id >> state;) tasks.emplace_back(id, state);
  return tasks;
}

// Polls every 250 ms and returns true at the first empty listing.
bool SlurmNode::WaitForEmptyQueue(std::chrono::seconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Queue().empty()) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

// Unreadable files are skipped; each readable one adds its last 15 lines.
std::string SlurmNode::Logs() const {
  std::string text;
  for (const char* name : {"munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log"}) {
    const std::string path = dir_ + "/log/" + name;
    if (access(path.c_str(), R_OK) != 0) continue;
    text += std::string("--- ") + name + " (end)\n" + LastLines(ReadWhole(path), 15);
  }
  return text;
}

void SlurmNode::Stop() {
  // An empty dir_ means never started or already stopped, so the destructor after an explicit Stop
  // does nothing.
  if (dir_.empty()) return;
  if (!Exited(slurmctld_)) {
    // Every job is this node's own: cancel them all, and let the node clean up after them.
    std::vector<std::string> cancel = {"scancel"};
    for (const auto& [id, state] : Queue()) {
      // "42_1" becomes "42", which cancels the whole array; the "?" entry of a failed squeue is
      // skipped.
      if (id != "?") cancel.push_back(id.substr(0, id.find('_')));
    }
    if (cancel.size() > 1) Client(cancel);
    WaitForEmptyQueue(40s);
  }
  // Order: slurmd, then slurmctld, then munged last, since the Slurm configuration authenticates
  // through munge.
  EndChild(slurmd_, 15s);
  EndChild(slurmctld_, 15s);
  EndChild(munged_, 10s);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing, including from the destructor.
  fs::remove_all(dir_, ignored);
  dir_.clear();
}

}  // namespace velloc::test
