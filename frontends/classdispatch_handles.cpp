// The handle table: numbers handed to scripts, each naming one live engine and the thread it lives on.
// Numbers are not reused while the table holds them, so a stale handle cannot reach a newer engine
// that happens to sit at the same address.
#include "classdispatch_handles.h"

#include <map>
#include <mutex>

#include "velloc_instance.h"
#include "window.h"

namespace {

struct Entry {
  VellocStruct* velloc;
  DWORD thread;
};

std::mutex g_lock;
std::map<int32_t, Entry> g_entries;
int32_t g_last = 0;

}  // namespace

int32_t HandleTable_Add(VellocStruct* velloc) {
  std::lock_guard<std::mutex> guard(g_lock);
  do {
    g_last = g_last == INT32_MAX ? 1 : g_last + 1;
  } while (g_entries.count(g_last) != 0);
  g_entries[g_last] = Entry{velloc, GetCurrentThreadId()};
  return g_last;
}

VellocStruct* HandleTable_Find(int32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_entries.find(handle);
  if (found == g_entries.end() || found->second.thread != GetCurrentThreadId()) return nullptr;
  return Velloc_IsValid(found->second.velloc) ? found->second.velloc : nullptr;
}

void HandleTable_Remove(int32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_entries.erase(handle);
}
