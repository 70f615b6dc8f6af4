// One headless browser child: finding the executable, claiming a profile slot, spawning it with the
// DevTools pipe on fds 3 and 4, waiting for its first answer, and closing it (ask, wait, kill, reap).
#include "browser_pool.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cdp_log.h"
#include "cdp_websocket.h"

extern char** environ;

namespace velloc {

using nlohmann::json;

struct BrowserProcess::Internals {
  int profileLockFd = -1;          // flock held on "<slot>.lock" while the browser runs
  std::atomic<int> load{0};
  std::atomic<bool> exited{false};  // reaped, or found gone
  std::mutex closeMutex;
  bool closed = false;

  ~Internals() {
    if (profileLockFd >= 0) close(profileLockFd);
  }
};

namespace {

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  std::string path = EnvText("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

bool IsElfExecutable(const std::string& path) {
  if (!IsExecutableFile(path)) return false;
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, 4) && memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// Distribution packages install the browser behind a one-line shell script ('/usr/lib/x/browser "$@"')
// that runs it as a child. Started through the script, the browser would be our grandchild: it would
// not get our parent-death signal and its pid would be the shell's. Such a script is looked through;
// any other script is run as it is.
std::string LookThroughWrapperScript(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.rfind("#!", 0) != 0) return path;
  std::string command;
  int lines = 0;
  while (std::getline(in, line) && ++lines < 64) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (!command.empty()) return path;  // more than one command
    command = line.substr(start);
  }
  while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) command.pop_back();
  if (command.rfind("exec ", 0) == 0) command = command.substr(5);
  const std::string suffix = " \"$@\"";
  if (command.size() <= suffix.size() || command.compare(command.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return path;
  }
  const std::string target = command.substr(0, command.size() - suffix.size());
  if (target.empty() || target[0] != '/' || target.find_first_of(" \t'\"$`;&|") != std::string::npos) return path;
  return IsElfExecutable(target) ? target : path;
}

bool MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Claims the first free numbered profile slot under the base directory. The flock is tied to our open
// file description, so two browsers of one process never share a slot, nor do two processes.
std::string ClaimProfileSlot(int& lockFd) {
  const std::string base = BrowserPool::ProfileBaseDirectory();
  if (!MakeDirectories(base)) {
    throw BrowserStartError("Cannot create the browser profile directory " + base + ": " + strerror(errno));
  }
  for (int slot = 0; slot < 4096; ++slot) {
    const std::string directory = base + "/profile-" + std::to_string(slot);
    const std::string lockPath = directory + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw BrowserStartError("Cannot open the browser profile lock " + lockPath + ": " + strerror(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!MakeDirectories(directory)) {
        close(fd);
        throw BrowserStartError("Cannot create the browser profile directory " + directory + ": " + strerror(errno));
      }
      lockFd = fd;
      return directory;
    }
    close(fd);
  }
  throw BrowserStartError("No free browser profile slot under " + base);
}

// Runs every spawn on one long-lived thread: the parent-death signal of a child is tied to the thread
// that forked it, and a job's thread may end long before the browser it started.
class Launcher {
 public:
  static Launcher& Instance() {
    static Launcher* launcher = new Launcher();  // never destroyed: the thread lives as long as the process
    return *launcher;
  }

  pid_t Run(std::function<pid_t()> spawn) {
    auto job = std::make_shared<Job>();
    job->spawn = std::move(spawn);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return job->done; });
    errno = job->error;
    return job->pid;
  }

 private:
  struct Job {
    std::function<pid_t()> spawn;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Launcher() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "browser-launch");
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        auto job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        job->pid = job->spawn();
        job->error = errno;
        lock.lock();
        job->done = true;
        wake_.notify_all();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
};

std::vector<std::string> BrowserArguments(const std::string& executable, const std::string& profileDir) {
  std::vector<std::string> args = {
      executable,
      "--headless",
      "--remote-debugging-pipe",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--user-data-dir=" + profileDir,
  };
  if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
  // Extra flags from the environment, blank-separated; a flag's value may hold blanks, since a new flag
  // only begins at a blank followed by '-' ("--host-resolver-rules=MAP *.invalid ~NOTFOUND --foo").
  const std::string extra = EnvText("VELLOC_BROWSER_FLAGS");
  std::string flag;
  for (size_t i = 0; i <= extra.size(); ++i) {
    const bool flagEnds = i == extra.size() || (extra[i] == ' ' && i + 1 < extra.size() && extra[i + 1] == '-');
    if (!flagEnds) {
      flag += extra[i];
      continue;
    }
    while (!flag.empty() && flag.back() == ' ') flag.pop_back();
    const size_t start = flag.find_first_not_of(' ');
    if (start != std::string::npos) args.push_back(flag.substr(start));
    flag.clear();
  }
  return args;
}

// Forks and execs the browser with the pipe ends on fds 3 (commands in) and 4 (messages out), standard
// streams on /dev/null (or the file VELLOC_BROWSER_LOG names), every other descriptor closed, in a
// process group of its own, killed if this process dies. Only async-signal-safe calls after fork.
pid_t SpawnBrowser(const std::vector<std::string>& args, int commandsIn, int messagesOut) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string logPath = EnvText("VELLOC_BROWSER_LOG");
  const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int logFd = logPath.empty() ? -1 : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = getpid();
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  pthread_sigmask(SIG_SETMASK, &all, &old);  // no handler of ours may run in the child
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // we died before the request took effect
    setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    // Lift the pipe ends above 4 first, so that placing one cannot overwrite the other.
    const int in = fcntl(commandsIn, F_DUPFD, 10);
    const int out = fcntl(messagesOut, F_DUPFD, 10);
    if (in < 0 || out < 0 || nullFd < 0) _exit(127);
    dup2(nullFd, 0);
    dup2(nullFd, 1);
    dup2(logFd >= 0 ? logFd : nullFd, 2);
    dup2(in, 3);
    dup2(out, 4);
    if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0) {
      for (int fd = 5; fd < 65536; ++fd) close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (nullFd >= 0) close(nullFd);
  if (logFd >= 0) close(logFd);
  errno = forkErrno;
  return pid;
}

// Waits up to timeout for the child to exit; true once it is reaped (or was reaped elsewhere).
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = CdpClock::now() + timeout;
  for (;;) {
    pid_t result = waitpid(pid, status, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno != EINTR) return true;  // ECHILD: not ours any more
    if (CdpClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "ended";
}

std::atomic<int> nextBrowserId{1};

}  // namespace

std::string BrowserPool::BrowserExecutable() {
  const std::string named = EnvText("VELLOC_BROWSER");
  if (!named.empty()) {
    std::string found = FindOnPath(named);
    return found.empty() ? found : LookThroughWrapperScript(found);
  }
  for (const char* name : {"chromium-headless-shell", "chromium"}) {
    std::string found = FindOnPath(name);
    if (!found.empty()) return LookThroughWrapperScript(found);
  }
  return std::string();
}

std::string BrowserPool::ProfileBaseDirectory() {
  std::string base = EnvText("VELLOC_PROFILE_DIR");
  if (!base.empty()) return base;
  base = EnvText("XDG_CACHE_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = EnvText("HOME");
    if (home.empty()) {
      if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
    }
    if (home.empty()) home = "/tmp";
    base = home + "/.cache";
  }
  return base + "/velloc";
}

std::shared_ptr<BrowserProcess> BrowserPool::StartBrowser(CdpDeadline deadline) {
  const std::string executable = BrowserExecutable();
  if (executable.empty()) {
    const std::string named = EnvText("VELLOC_BROWSER");
    throw BrowserStartError(named.empty() ? "No browser found: install chromium-headless-shell or set VELLOC_BROWSER"
                                          : "The browser named by VELLOC_BROWSER was not found: " + named);
  }
  std::shared_ptr<BrowserProcess> browser(new BrowserProcess());
  browser->internals_ = std::make_unique<BrowserProcess::Internals>();
  browser->id_ = nextBrowserId++;
  browser->profileDir_ = ClaimProfileSlot(browser->internals_->profileLockFd);

  int commands[2], messages[2];
  if (pipe2(commands, O_CLOEXEC) != 0) throw BrowserStartError(std::string("pipe failed: ") + strerror(errno));
  if (pipe2(messages, O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    throw BrowserStartError(std::string("pipe failed: ") + strerror(errno));
  }
  const auto args = BrowserArguments(executable, browser->profileDir_);
  const pid_t pid = Launcher::Instance().Run([&] { return SpawnBrowser(args, commands[0], messages[1]); });
  const int spawnErrno = errno;
  close(commands[0]);
  close(messages[1]);
  if (pid < 0) {
    close(commands[1]);
    close(messages[0]);
    throw BrowserStartError("Cannot start the browser " + executable + ": " + strerror(spawnErrno));
  }
  browser->pid_ = pid;
  const int processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: pipe EOF only
  browser->connection_ = CdpConnection::Open(commands[1], messages[0], "browser " + std::to_string(pid), processFd);
  CDP_LOG("started browser %d (pid %d, profile %s)", browser->id_, pid, browser->profileDir_.c_str());

  // The first answer proves the pipe works.
  try {
    json version = browser->connection_->Call("", "Browser.getVersion", json::object(), deadline);
    browser->version_ = version.value("product", std::string());
  } catch (const CdpError& error) {
    std::string why = error.Message();
    int status = 0;
    if (WaitForExit(pid, std::chrono::milliseconds(error.Kind() == CdpErrorKind::ConnectionLost ? 2000 : 0), &status)) {
      browser->internals_->exited = true;
      why = "it " + DescribeExit(status);
    }
    browser->Close();
    throw BrowserStartError("The browser " + executable + " did not start: " + why);
  }
  return browser;
}

std::shared_ptr<BrowserProcess> BrowserPool::ConnectBrowser(const std::string& endpoint, CdpDeadline deadline) {
  std::shared_ptr<BrowserProcess> browser(new BrowserProcess());
  browser->internals_ = std::make_unique<BrowserProcess::Internals>();
  browser->id_ = nextBrowserId++;
  browser->endpoint_ = endpoint;
  try {
    const std::string url = CdpBrowserWebSocketUrl(endpoint, deadline);
    browser->connection_ = CdpConnection::Open(CdpWebSocket::Connect(url, deadline), "remote browser " + endpoint);
    json version = browser->connection_->Call("", "Browser.getVersion", json::object(), deadline);
    browser->version_ = version.value("product", std::string());
  } catch (const std::exception& error) {
    if (browser->connection_) browser->connection_->Close();
    browser->internals_->closed = true;
    throw BrowserStartError("The remote browser " + endpoint + " cannot be reached: " + error.what());
  }
  CDP_LOG("connected to remote browser %d at %s (%s)", browser->id_, endpoint.c_str(), browser->version_.c_str());
  return browser;
}

BrowserProcess::~BrowserProcess() { Close(); }

bool BrowserProcess::IsAlive() const {
  return connection_ && connection_->IsConnected() && !internals_->exited;
}

int BrowserProcess::Load() const { return internals_->load.load(); }

namespace {

// Ask, wait a bounded time, kill the process group, reap; then free the profile slot.
void CloseBrowser(int id, pid_t pid, bool exited, const std::shared_ptr<CdpConnection>& connection, int profileLockFd) {
  if (connection) connection->ExpectEnd();
  if (connection && connection->IsConnected()) {
    try {
      connection->Call("", "Browser.close", json::object(), CdpDeadlineIn(std::chrono::milliseconds(2000)));
    } catch (const std::exception&) {
      // It often exits before answering.
    }
  }
  if (pid > 0 && !exited) {
    int status = 0;
    if (!WaitForExit(pid, std::chrono::milliseconds(3000), &status)) {
      CDP_LOG("browser %d (pid %d) did not close in time: killed", id, pid);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (pid > 0) kill(-pid, SIGKILL);  // helpers of a crashed browser left in its process group
  if (connection) connection->Close();
  if (profileLockFd >= 0) close(profileLockFd);
}

}  // namespace

void BrowserProcess::Close() {
  if (!internals_) return;
  std::lock_guard<std::mutex> lock(internals_->closeMutex);
  if (internals_->closed) return;
  internals_->closed = true;
  const bool exited = internals_->exited.exchange(true);
  const int profileLockFd = std::exchange(internals_->profileLockFd, -1);
  if (IsRemote()) {
    // Other clients may share that browser: only our connection (and with it our pages) ends.
    if (connection_) {
      connection_->ExpectEnd();
      if (!connection_->IsReaderThread()) connection_->Close();
      else std::thread([connection = connection_] { connection->Close(); }).detach();
    }
    return;
  }
  if (connection_ && connection_->IsReaderThread()) {
    // Released from one of its own event handlers: the reader thread cannot wait for its browser.
    std::thread(CloseBrowser, id_, pid_, exited, connection_, profileLockFd).detach();
    return;
  }
  CloseBrowser(id_, pid_, exited, connection_, profileLockFd);
}

void BrowserProcess::KillForTest() {
  if (pid_ > 0 && !internals_->exited) kill(pid_, SIGKILL);
}

}  // namespace velloc

namespace velloc {

BrowserLease::BrowserLease(std::shared_ptr<BrowserProcess> browser) : browser_(std::move(browser)) {
  if (browser_) ++browser_->internals_->load;
}

BrowserLease::~BrowserLease() { Release(); }

BrowserLease::BrowserLease(BrowserLease&& other) noexcept : browser_(std::move(other.browser_)) {}

BrowserLease& BrowserLease::operator=(BrowserLease&& other) noexcept {
  if (this != &other) {
    Release();
    browser_ = std::move(other.browser_);
  }
  return *this;
}

void BrowserLease::Release() {
  if (browser_) --browser_->internals_->load;
  browser_.reset();
}

}  // namespace velloc
