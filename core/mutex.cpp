// Mutexes with the ownership rules of a kernel mutex: the owning thread may lock again and must
// unlock as often. A named mutex is machine-wide: besides the in-process owner it holds an advisory
// lock (flock) on one file per name in a shared directory, so a holder that dies releases it
// through the kernel. An unnamed mutex is local to the process.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "str-convert.h"
#include "tarn-core-internal.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

const char kMutexTag[] = "MutexStruct (tarn-core)";
const char kLockDirectory[] = "/tmp/velloc-locks";
constexpr int kNameCapacity = 261;  // 260 characters and the terminator

// The state one process keeps for one lock: shared by every record of the same name, so that the
// owning thread can lock through any of them, as it could through several handles of one kernel mutex.
struct LockCore {
  std::mutex guard;
  std::condition_variable released;
  pid_t ownerThread = 0;  // 0: nobody in this process owns it
  unsigned count = 0;
  std::string filePath;  // empty: process-local
  int fd = -1;
  pid_t fdProcess = 0;  // the process that opened fd; a forked child must open its own
  bool everyone = false;
};

// The process's named locks by file. Never destroyed: records may be released by other modules'
// static destructors at exit.
struct Registry {
  std::mutex guard;
  std::map<std::string, std::weak_ptr<LockCore>> cores;
};

Registry& Named() {
  static Registry* registry = new Registry();
  return *registry;
}

// Keeps letters, digits and a few marks; everything else becomes %XX so that two names never
// share a file. Very long names are cut and keep their CRC to stay distinct.
std::string LockFileName(const char16_t* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string safe;
  std::string utf8 = velloc::Utf16ToWtf8(name);
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = (unsigned char)utf8[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '@' || c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      safe += (char)c;
    } else {
      safe += '%';
      safe += hex[c >> 4];
      safe += hex[c & 15];
    }
  }
  if (safe.size() > 200) {
    uint32_t crc = 0;
    Str_Crc32(name, &crc);
    char suffix[16];
    Str_Format(suffix, sizeof(suffix), "~%08X", crc);
    safe = safe.substr(0, 180) + suffix;
  }
  return std::string(kLockDirectory) + "/" + safe;
}

void EnsureLockDirectory() {
  if (mkdir(kLockDirectory, 01777) == 0) chmod(kLockDirectory, 01777);  // the umask trims mkdir's mode
}

// Opens (creating when missing) the lock file; a file created by another user without access for
// everyone may still be opened for reading, which is enough to lock it.
int OpenLockFile(const std::string& path, bool everyone) {
  EnsureLockDirectory();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, everyone ? 0666 : 0600);
  if (fd >= 0) {
    if (everyone) fchmod(fd, 0666);
    return fd;
  }
  if (errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

std::shared_ptr<LockCore> FindOrCreateNamed(const std::string& path, bool everyone, int* error) {
  Registry& registry = Named();
  std::lock_guard<std::mutex> lock(registry.guard);
  auto found = registry.cores.find(path);
  if (found != registry.cores.end()) {
    if (auto core = found->second.lock()) return core;
  }
  int fd = OpenLockFile(path, everyone);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  auto core = std::make_shared<LockCore>();
  core->filePath = path;
  core->fd = fd;
  core->fdProcess = getpid();
  core->everyone = everyone;
  registry.cores[path] = core;
  return core;
}

// After fork the child shares the parent's open file description and with it the parent's lock:
// it must lock through a description of its own, and no thread of the child owns anything yet.
void ReopenAfterFork(LockCore* core) {
  if (core->filePath.empty() || core->fdProcess == getpid()) return;
  if (core->fd >= 0) close(core->fd);
  core->fd = OpenLockFile(core->filePath, core->everyone);
  core->fdProcess = getpid();
  core->ownerThread = 0;
  core->count = 0;
}

bool LockFile(int fd, uint32_t timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs == MUTEX_INFINITE) {
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

}  // namespace

struct MutexStruct {
  const char* tag;
  char16_t name[kNameCapacity];
  int everyone;
  int quiet;
  std::shared_ptr<LockCore> core;  // created on first lock
};

extern "C" {

int Mutex_Create(MutexStruct** mutex) {
  TARN_CHECK_POINTER(mutex);
  MutexStruct* record = new (std::nothrow) MutexStruct();
  if (record == nullptr) return 0;
  record->tag = kMutexTag;
  *mutex = record;
  return 1;
}

int Mutex_SetName(MutexStruct* mutex, const char16_t* name) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  TARN_CHECK_POINTER(name);
  Str_CopyW(mutex->name, name, kNameCapacity);
  return 1;
}

int Mutex_GetName(MutexStruct* mutex, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  TARN_CHECK_POINTER(buffer);
  if (size < 1) return 0;
  Str_CopyW(buffer, mutex->name, size);
  return 1;
}

int Mutex_HasName(MutexStruct* mutex) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  return mutex->name[0] != 0;
}

int Mutex_SetEveryone(MutexStruct* mutex, int on) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  mutex->everyone = on ? 1 : 0;
  return 1;
}

void Mutex_SetQuiet(MutexStruct* mutex, int quiet) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  mutex->quiet = quiet ? 1 : 0;
}

int Mutex_Lock(MutexStruct* mutex, uint32_t timeoutMs, const char* file, int line) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  if (file == nullptr) return 0;
  if (!mutex->core) {
    if (timeoutMs == 0) return 0;
    if (mutex->name[0] == 0) {
      mutex->core = std::make_shared<LockCore>();
    } else {
      int error = 0;
      mutex->core = FindOrCreateNamed(LockFileName(mutex->name), mutex->everyone != 0, &error);
      if (!mutex->core && mutex->quiet) {
        mutex->core = std::make_shared<LockCore>();  // the log keeps working, if only in-process
      }
      if (!mutex->core) {
        DEBUG_LOG("Failed to create mutex [(%d), %s @ Line %u]\n", error, file, line);
        return 0;
      }
    }
  }

  LockCore* core = mutex->core.get();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pid_t self = (pid_t)Debug_ThreadId();
  {
    std::unique_lock<std::mutex> lock(core->guard);
    ReopenAfterFork(core);
    if (core->ownerThread == self) {
      ++core->count;
      return 1;
    }
    auto free = [core] { return core->ownerThread == 0; };
    if (timeoutMs == MUTEX_INFINITE) {
      core->released.wait(lock, free);
    } else if (!core->released.wait_until(lock, deadline, free)) {
      return 0;
    }
    core->ownerThread = self;
    core->count = 1;
  }
  // Only this process's owner touches the lock file, so waiting on it needs no in-process guard.
  if (core->fd < 0 || LockFile(core->fd, timeoutMs, deadline)) return 1;
  std::lock_guard<std::mutex> lock(core->guard);
  core->ownerThread = 0;
  core->count = 0;
  core->released.notify_one();
  return 0;
}

int Mutex_Unlock(MutexStruct* mutex, const char* file, int line) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  bool owned = false;
  if (mutex->core) {
    LockCore* core = mutex->core.get();
    std::lock_guard<std::mutex> lock(core->guard);
    if (core->ownerThread == (pid_t)Debug_ThreadId() && core->count > 0) {
      owned = true;
      if (--core->count == 0) {
        if (core->fd >= 0) flock(core->fd, LOCK_UN);
        core->ownerThread = 0;
        core->released.notify_one();
      }
    }
  }
  if (owned) return 1;
  if (!mutex->quiet) {
    DEBUG_LOG("Failed to release mutex [(%d), %s @ Line %u]\n", EPERM, file ? file : "", line);
  }
  return 0;
}

int Mutex_IsOwner(MutexStruct* mutex) {
  TARN_CHECK_HANDLE(mutex, kMutexTag);
  if (!mutex->core) return 0;
  std::lock_guard<std::mutex> lock(mutex->core->guard);
  return mutex->core->ownerThread == (pid_t)Debug_ThreadId() && mutex->core->count > 0;
}

int Mutex_Destroy(MutexStruct** mutex) {
  TARN_CHECK_POINTER(mutex);
  TARN_CHECK_HANDLE(*mutex, kMutexTag);
  MutexStruct* record = *mutex;
  if (record->core) {
    if (Mutex_Lock(record, 0, __FILE__, __LINE__)) Mutex_Unlock(record, __FILE__, __LINE__);
    Registry& registry = Named();
    std::lock_guard<std::mutex> lock(registry.guard);
    LockCore* core = record->core.get();
    // The last record of a name closes its lock file, which also drops a lock still held.
    if (record->core.use_count() == 1) {
      if (!core->filePath.empty()) registry.cores.erase(core->filePath);
      if (core->fd >= 0) close(core->fd);
    }
    record->core.reset();
  }
  record->tag = nullptr;
  delete record;
  *mutex = nullptr;
  return 1;
}

}  // extern "C"
