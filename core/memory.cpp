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
// The block starts 4 bytes into what malloc gives, so that the caller's area, 12 bytes further on,
// keeps malloc's 16-byte alignment.
constexpr int64_t kAlignmentPad = 4;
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

Tracking tracking;

int64_t Rounded(int64_t size) {
  return (size + 7) & ~(int64_t)7;
}

unsigned char* BlockOf(void* user) {
  return (unsigned char*)user - kGuardSize;
}

void LockList() {
  if (tracking.listMutex) Mutex_Lock(tracking.listMutex, MUTEX_INFINITE, __FILE__, __LINE__);
}

void UnlockList() {
  if (tracking.listMutex) Mutex_Unlock(tracking.listMutex, __FILE__, __LINE__);
}

int CountDamaged(const unsigned char* guard, unsigned char expected) {
  int damaged = 0;
  for (int64_t i = 0; i < kGuardSize; ++i) damaged += guard[i] != expected;
  return damaged;
}

// Returns true when both guards of the block are intact; reports the first damaged one.
bool CheckGuards(const unsigned char* block, int64_t size, const char* file, int line) {
  const unsigned char* before = block;
  const unsigned char* after = block + kGuardSize + Rounded(size);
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
  for (const auto& [block, entry] : tracking.blocks) {
    intact = CheckGuards(block, entry.roundedSize, entry.file, entry.line) && intact;
  }
  return intact;
}

std::vector<std::pair<const unsigned char*, Entry>> NewestFirst() {
  std::vector<std::pair<const unsigned char*, Entry>> entries(tracking.blocks.begin(),
                                                              tracking.blocks.end());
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
    Signal_Wait(tracking.monitorStop, &stop, 1000, __FILE__, __LINE__);
    LockList();
    int64_t count = tracking.count.load();
    int64_t bytes = tracking.bytes.load();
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
  Signal_Set(tracking.monitorDone, 1);
}

}  // namespace

extern "C" {

int Memory_Init(int enableList) {
  if (tracking.listMutex != nullptr) return 1;  // already started
  tracking.listEnabled = enableList != 0;
  if (!Mutex_Create(&tracking.listMutex)) return 0;
  if ((Debug_GetFlags() & DEBUG_FLAG_MEMTEST) && Signal_Create(&tracking.monitorStop) &&
      Signal_Create(&tracking.monitorDone)) {
    tracking.monitor = std::thread(MonitorLoop);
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
  unsigned char* block = raw + kAlignmentPad;
  memset(block, 0, (size_t)(rounded + kOverhead));
  memset(block, kUnderrunByte, kGuardSize);
  memset(block + kGuardSize + rounded, kOverflowByte, kGuardSize);
  if (tracking.listEnabled) {
    LockList();
    tracking.blocks[block] = Entry{rounded, file, line, tracking.nextSequence++};
    UnlockList();
  }
  tracking.count += 1;
  tracking.bytes += rounded + kOverhead;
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
  if (!CheckGuards(block, size, file, line)) return 0;  // a damaged block is kept for inspection
  uint32_t flags = Debug_GetFlags();
  if (flags & DEBUG_FLAG_MEMCHECK) Memory_CheckAll();
  if (flags & DEBUG_FLAG_MEMLOG) {
    DEBUG_LOG("Memory Tracking: 0X%08llX Deallocation [%lldB / %s @ Line %d]\n",
              (unsigned long long)(uintptr_t)*pointer, (long long)size, file, line);
  }
  if (tracking.listEnabled) {
    LockList();
    tracking.blocks.erase(block);
    UnlockList();
  }
  int64_t rounded = Rounded(size);
  memset(block, 0, (size_t)(rounded + kOverhead));
  free(block - kAlignmentPad);
  tracking.count -= 1;
  tracking.bytes -= rounded + kOverhead;
  *pointer = nullptr;
  return 1;
}

int Memory_CheckAll(void) {
  if (!tracking.listEnabled) return 1;
  LockList();
  bool intact = CheckAllLocked();
  UnlockList();
  return intact ? 1 : 0;
}

int Memory_ListAll(void) {
  if (!tracking.listEnabled) return 1;
  LockList();
  ListAllLocked();
  UnlockList();
  return 1;
}

int Memory_GetUsage(int64_t* bytes) {
  TARN_CHECK_POINTER(bytes);
  *bytes = tracking.bytes.load();
  return 1;
}

int Memory_GetCount(int64_t* blocks) {
  TARN_CHECK_POINTER(blocks);
  *blocks = tracking.count.load();
  return 1;
}

int Memory_Uninit(void) {
  if (tracking.monitor.joinable()) {
    Signal_Set(tracking.monitorStop, 1);
    int done = 0;
    Signal_Wait(tracking.monitorDone, &done, kMonitorStopWaitMs, __FILE__, __LINE__);
    if (done) {
      tracking.monitor.join();
    } else {
      tracking.monitor.detach();  // a stuck monitor must not hold up the process's end
    }
    if (done) {
      Signal_Destroy(&tracking.monitorStop);
      Signal_Destroy(&tracking.monitorDone);
    }
  }
  if (tracking.listEnabled) {
    LockList();
    for (const auto& [block, entry] : NewestFirst()) {
      DEBUG_LOG("Memory Tracking: 0X%08llX Not deallocated [%lldB / %s @ Line %d]\n",
                (unsigned long long)(uintptr_t)block, (long long)entry.roundedSize, entry.file,
                entry.line);
    }
    tracking.blocks.clear();
    UnlockList();
  }
  if (tracking.listMutex) Mutex_Destroy(&tracking.listMutex);
  tracking.listEnabled = false;
  return 1;
}

}  // extern "C"
