// The page memory watch: registrations by browser, the sampling thread, the record of kills.
#include "page_memory_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn-core.h"

namespace velloc {

namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(250);
// How long a kill explains a page's lost renderer: the crash reaches the page within moments.
constexpr auto kKillRemembered = std::chrono::seconds(10);

struct Registration {
  pid_t browser = 0;
  int64_t budget = 0;
};

// The whole of /proc/<pid>/<name>; "" when the process is gone. Read with plain calls: a process
// that exits between the open and the read fails the read with ESRCH, which a file stream's buffer
// reports by throwing from the iterator, past everything, out of the sampling thread.
std::string ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) text.clear();
      break;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// The process group (field 5) of /proc/<pid>/stat; -1 when unreadable.
pid_t ProcessGroupOf(pid_t pid) {
  const std::string text = ReadProcFile(pid, "stat");
  // The command name (field 2) is in parentheses and may hold anything; the fields after it do not.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long parent = 0, group = -1;
  fields >> state >> parent >> group;
  return fields ? static_cast<pid_t>(group) : -1;
}

// A renderer names its type among its arguments; a process forked from the zygote has its argument
// area rewritten as one text, the arguments separated by blanks instead of zero bytes.
bool IsRenderer(pid_t pid) {
  const std::string text = ReadProcFile(pid, "cmdline");
  const std::string flag = "--type=renderer";
  for (size_t at = text.find(flag); at != std::string::npos; at = text.find(flag, at + 1)) {
    const size_t end = at + flag.size();
    if (end == text.size() || text[end] == '\0' || text[end] == ' ') return true;
  }
  return false;
}

// Resident memory in bytes; -1 when the process is gone.
int64_t ResidentBytes(pid_t pid) {
  std::istringstream in(ReadProcFile(pid, "statm"));
  long size = 0, resident = 0;
  if (!(in >> size >> resident)) return -1;
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

std::vector<pid_t> Processes() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid > 0 && end != nullptr && *end == 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

}  // namespace

struct PageMemoryWatch::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::map<uint64_t, Registration> registrations;
  uint64_t nextId = 1;
  std::map<pid_t, RendererMemoryKill> kills;  // by browser
  bool threadStarted = false;
  // Renderer or not, by pid, for the processes seen in the last sample.
  std::map<pid_t, bool> renderers;

  // The budget of each browser that has one.
  std::map<pid_t, int64_t> Budgets() const {
    std::map<pid_t, int64_t> budgets;
    std::set<pid_t> unlimited;
    for (const auto& [id, registration] : registrations) {
      if (registration.budget <= 0) {
        unlimited.insert(registration.browser);
      } else {
        budgets[registration.browser] = std::max(budgets[registration.browser], registration.budget);
      }
    }
    for (pid_t browser : unlimited) budgets.erase(browser);
    return budgets;
  }

  void Sample(const std::map<pid_t, int64_t>& budgets) {
    std::map<pid_t, bool> seen;
    for (pid_t pid : Processes()) {
      const pid_t group = ProcessGroupOf(pid);
      auto budget = budgets.find(group);
      if (budget == budgets.end() || pid == group) continue;
      auto known = renderers.find(pid);
      const bool renderer = known != renderers.end() ? known->second : IsRenderer(pid);
      seen[pid] = renderer;
      if (!renderer) continue;
      const int64_t used = ResidentBytes(pid);
      if (used <= budget->second) continue;
      if (kill(pid, SIGKILL) != 0) continue;
      DEBUG_LOG("Error: A page's renderer used %lld MB, more than the budget of %lld MB: it was ended\n",
                static_cast<long long>(used >> 20), static_cast<long long>(budget->second >> 20));
      std::lock_guard<std::mutex> hold(mutex);
      kills[group] = RendererMemoryKill{used, budget->second, std::chrono::steady_clock::now()};
    }
    renderers = std::move(seen);
  }

  void Run() {
    pthread_setname_np(pthread_self(), "page-memory");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait_for(lock, kSampleInterval);
      const std::map<pid_t, int64_t> budgets = Budgets();
      if (budgets.empty()) {
        renderers.clear();
        continue;
      }
      lock.unlock();
      Sample(budgets);
      lock.lock();
    }
  }
};

PageMemoryWatch::PageMemoryWatch() : state_(new State) {}

PageMemoryWatch& PageMemoryWatch::Instance() {
  static PageMemoryWatch* watch = new PageMemoryWatch();  // never destroyed: its thread runs to the end
  return *watch;
}

uint64_t PageMemoryWatch::Register(pid_t browserPid, int64_t budgetBytes) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  const uint64_t id = state_->nextId++;
  state_->registrations[id] = Registration{browserPid, budgetBytes};
  if (!state_->threadStarted) {
    state_->threadStarted = true;
    std::thread([state = state_] { state->Run(); }).detach();
  }
  return id;
}

void PageMemoryWatch::ChangeBudget(uint64_t id, int64_t budgetBytes) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  auto it = state_->registrations.find(id);
  if (it != state_->registrations.end()) it->second.budget = budgetBytes;
}

void PageMemoryWatch::Unregister(uint64_t id) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->registrations.erase(id);
}

std::optional<RendererMemoryKill> PageMemoryWatch::RecentKill(pid_t browserPid) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  auto it = state_->kills.find(browserPid);
  if (it == state_->kills.end() || std::chrono::steady_clock::now() - it->second.when > kKillRemembered) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace velloc
