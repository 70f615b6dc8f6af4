// Tracked memory: every block carries a 12-byte guard before the caller's area (0xCC) and one after
// the area rounded up to 8 bytes (0xAA). Damaged guards are reported and the block is kept. Totals
// of blocks and bytes are kept always; a list of live blocks with their origin only when asked for,
// and a monitor thread can report the totals while the process runs.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tarn-core-internal.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

constexpr int64_t kGuardSize = 12;
constexpr int64_t kOverhead = 2 * kGuardSize;
constexpr unsigned char kUnderrunByte = 0xCC;
constexpr unsigned char kOverflowByte = 0xAA;
// The block starts 20 bytes into what malloc gives, so that the caller's area, 12 bytes further
// on, keeps malloc's 16-byte alignment. The pad holds the rounded size and its complement, so a
// release with a wrong size can neither look for the guard outside the block nor skew the totals.
constexpr int64_t kAlignmentPad = 20;
constexpr uint32_t kMonitorStopWaitMs = 10000;

struct Entry {
  int64_t roundedSize;
  const char* file;
  int line;
  uint64_t sequence;  // newest first in reports
};

struct Tracking {
  bool listEnabled = false;
  MutexStruct* listMutex = nullptr;
  std::unordered_map<const unsigned char*, Entry> blocks;  // keyed by block start
  uint64_t nextSequence = 0;
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> bytes{0};
  SIGNAL monitorStop = nullptr;
  SIGNAL monitorDone = nullptr;
  std::thread monitor;
};

// Never destroyed: blocks may be released by other modules' static destructors at exit.
Tracking& Tracked() {
  static Tracking* tracking = new Tracking();
  return *tracking;
}

int64_t Rounded(int64_t size) {
  return (size + 7) & ~(int64_t)7;
}

void StoreSize(unsigned char* raw, int64_t rounded) {
  int64_t check = ~rounded;
  memcpy(raw, &rounded, sizeof(rounded));
  memcpy(raw + sizeof(rounded), &check, sizeof(check));
}

// The size stored at allocation; the caller's when the pad itself was overwritten.
int64_t StoredSize(const unsigned char* raw, int64_t fallback) {
  int64_t rounded = 0, check = 0;
  memcpy(&rounded, raw, sizeof(rounded));
  memcpy(&check, raw + sizeof(rounded), sizeof(check));
  return check == ~rounded ? rounded : fallback;
}

unsigned char* BlockOf(void* user) {
  return (unsigned char*)user - kGuardSize;
}

void LockList() {
  if (Tracked().listMutex) Mutex_Lock(Tracked().listMutex, MUTEX_INFINITE, __FILE__, __LINE__);
}

void UnlockList() {
  if (Tracked().listMutex) Mutex_Unlock(Tracked().listMutex, __FILE__, __LINE__);
}

int CountDamaged(const unsigned char* guard, unsigned char expected) {
  int damaged = 0;
  for (int64_t i = 0; i < kGuardSize; ++i) damaged += guard[i] != expected;
  return damaged;
}

// Returns true when both guards of the block are intact; reports the first damaged one.
bool CheckGuards(const unsigned char* block, int64_t rounded, int64_t size, const char* file,
                 int line) {
  const unsigned char* before = block;
  const unsigned char* after = block + kGuardSize + rounded;
  int damaged = CountDamaged(before, kUnderrunByte);
  const unsigned char* guard = before;
  const char* format =
      "Memory Tracking: 0X%08llX Buffer underrun [Before %d Size %lldB / %s @ Line %d]\n";
  if (damaged == 0) {
    damaged = CountDamaged(after, kOverflowByte);
    guard = after;
    format = "Memory Tracking: 0X%08llX Buffer overflow [After %d Size %lldB / %s @ Line %d]\n";
  }
  if (damaged == 0) return true;
  DEBUG_LOG(format, (unsigned long long)(uintptr_t)guard, damaged, (long long)size, file, line);
  Debug_HexDump(guard, (int)kGuardSize);
  Debug_BreakIfAsked();
  return false;
}

bool CheckAllLocked() {
  bool intact = true;
  for (const auto& [block, entry] : Tracked().blocks) {
    intact = CheckGuards(block, entry.roundedSize, entry.roundedSize, entry.file, entry.line) &&
             intact;
  }
  return intact;
}

std::vector<std::pair<const unsigned char*, Entry>> NewestFirst() {
  std::vector<std::pair<const unsigned char*, Entry>> entries(Tracked().blocks.begin(),
                                                              Tracked().blocks.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.sequence > b.second.sequence; });
  return entries;
}

void ListAllLocked() {
  for (const auto& [block, entry] : NewestFirst()) {
    DEBUG_LOG("Memory: 0X%08llX [%lldB / %s @ Line %d]\n",
              (unsigned long long)(uintptr_t)(block + kGuardSize), (long long)entry.roundedSize,
              entry.file, entry.line);
  }
}

void LogInvalidSize(int64_t size, const char* file, int line) {
  DEBUG_LOG("Memory Tracking: Invalid memory size [%lldB / %s @ Line %d]\n", (long long)size, file,
            line);
}

void MonitorLoop() {
  int64_t reportedCount = -1;
  int64_t reportedBytes = -1;
  for (unsigned round = 1;; ++round) {
    int stop = 0;
    Signal_Wait(Tracked().monitorStop, &stop, 1000, __FILE__, __LINE__);
    LockList();
    int64_t count = Tracked().count.load();
    int64_t bytes = Tracked().bytes.load();
    if (count != reportedCount || bytes != reportedBytes) {
      DEBUG_LOG("Memory Tracking: Alloc %lld Usage %lluB\n", (long long)count,
                (unsigned long long)bytes);
      reportedCount = count;
      reportedBytes = bytes;
    }
    if (round % 61 == 0) {
      CheckAllLocked();
      ListAllLocked();
    }
    UnlockList();
    if (stop) break;
  }
  Signal_Set(Tracked().monitorDone, 1);
}

}  // namespace

extern "C" {

int Memory_Init(int enableList) {
  if (Tracked().listMutex != nullptr) return 1;  // already started
  Tracked().listEnabled = enableList != 0;
  if (!Mutex_Create(&Tracked().listMutex)) return 0;
  if ((Debug_GetFlags() & DEBUG_FLAG_MEMTEST) && Signal_Create(&Tracked().monitorStop) &&
      Signal_Create(&Tracked().monitorDone)) {
    Tracked().monitor = std::thread(MonitorLoop);
  }
  return 1;
}

void* Memory_Alloc(int64_t size, const char* file, int line) {
  if (size <= 0) {
    LogInvalidSize(size, file, line);
    return nullptr;
  }
  uint32_t flags = Debug_GetFlags();
  if (flags & DEBUG_FLAG_MEMCHECK) Memory_CheckAll();
  int64_t rounded = Rounded(size);
  unsigned char* raw = (unsigned char*)malloc((size_t)(rounded + kOverhead + kAlignmentPad));
  if (raw == nullptr) {
    DEBUG_LOG("Memory Tracking: 0X%08llX Allocation failed on [%lldB %s @ Line %d]\n", 0ULL,
              (long long)size, file, line);
    return nullptr;
  }
  StoreSize(raw, rounded);
  unsigned char* block = raw + kAlignmentPad;
  memset(block, 0, (size_t)(rounded + kOverhead));
  memset(block, kUnderrunByte, kGuardSize);
  memset(block + kGuardSize + rounded, kOverflowByte, kGuardSize);
  if (Tracked().listEnabled) {
    LockList();
    Tracked().blocks[block] = Entry{rounded, file, line, Tracked().nextSequence++};
    UnlockList();
  }
  Tracked().count += 1;
  Tracked().bytes += rounded + kOverhead;
  if (flags & DEBUG_FLAG_MEMLOG) {
    DEBUG_LOG("Memory Tracking: 0X%08llX Allocation [%lldB / %s @ Line %d]\n",
              (unsigned long long)(uintptr_t)block, (long long)size, file, line);
  }
  return block + kGuardSize;
}

int Memory_Free(void** pointer, int64_t size, const char* file, int line) {
  TARN_CHECK_POINTER(pointer);
  if (size <= 0) {
    LogInvalidSize(size, file, line);
    return 0;
  }
  if (*pointer == nullptr) return 0;
  unsigned char* block = BlockOf(*pointer);
  int64_t rounded = StoredSize(block - kAlignmentPad, Rounded(size));
  if (rounded != Rounded(size)) {
    DEBUG_LOG("Memory Tracking: 0X%08llX Size mismatch [%lldB != %lldB / %s @ Line %d]\n",
              (unsigned long long)(uintptr_t)*pointer, (long long)size, (long long)rounded, file,
              line);
  }
  if (!CheckGuards(block, rounded, size, file, line)) return 0;  // a damaged block is kept
  uint32_t flags = Debug_GetFlags();
  if (flags & DEBUG_FLAG_MEMCHECK) Memory_CheckAll();
  if (flags & DEBUG_FLAG_MEMLOG) {
    DEBUG_LOG("Memory Tracking: 0X%08llX Deallocation [%lldB / %s @ Line %d]\n",
              (unsigned long long)(uintptr_t)*pointer, (long long)size, file, line);
  }
  if (Tracked().listEnabled) {
    LockList();
    Tracked().blocks.erase(block);
    UnlockList();
  }
  memset(block, 0, (size_t)(rounded + kOverhead));
  free(block - kAlignmentPad);
  Tracked().count -= 1;
  Tracked().bytes -= rounded + kOverhead;
  *pointer = nullptr;
  return 1;
}

int Memory_CheckAll(void) {
  if (!Tracked().listEnabled) return 1;
  LockList();
  bool intact = CheckAllLocked();
  UnlockList();
  return intact ? 1 : 0;
}

int Memory_ListAll(void) {
  if (!Tracked().listEnabled) return 1;
  LockList();
  ListAllLocked();
  UnlockList();
  return 1;
}

int Memory_GetUsage(int64_t* bytes) {
  TARN_CHECK_POINTER(bytes);
  *bytes = Tracked().bytes.load();
  return 1;
}

int Memory_GetCount(int64_t* blocks) {
  TARN_CHECK_POINTER(blocks);
  *blocks = Tracked().count.load();
  return 1;
}

int Memory_Uninit(void) {
  if (Tracked().monitor.joinable()) {
    Signal_Set(Tracked().monitorStop, 1);
    int done = 0;
    Signal_Wait(Tracked().monitorDone, &done, kMonitorStopWaitMs, __FILE__, __LINE__);
    if (done) {
      Tracked().monitor.join();
    } else {
      Tracked().monitor.detach();  // a stuck monitor must not hold up the process's end
    }
    if (done) {
      Signal_Destroy(&Tracked().monitorStop);
      Signal_Destroy(&Tracked().monitorDone);
    }
  }
  if (Tracked().listEnabled) {
    LockList();
    for (const auto& [block, entry] : NewestFirst()) {
      DEBUG_LOG("Memory Tracking: 0X%08llX Not deallocated [%lldB / %s @ Line %d]\n",
                (unsigned long long)(uintptr_t)block, (long long)entry.roundedSize, entry.file,
                entry.line);
    }
    Tracked().blocks.clear();
    UnlockList();
  }
  if (Tracked().listMutex) Mutex_Destroy(&Tracked().listMutex);
  Tracked().listEnabled = false;
  return 1;
}

}  // extern "C"
