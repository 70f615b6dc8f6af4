// The process-wide window registry: engine windows by name, so that code running on other threads
// (the protocol filter on the download threads) can find the engine window of the calling thread or
// of a GUID. One lock guards the registry for the whole of every operation, creation and release
// included, so a lookup never meets a registry being freed.
#include "script_dispatcher.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarn-core.h"

namespace {

const char* const SCRIPT_DISPATCHER_TAG = "ScriptDispatcherStruct (scriptdispatcher)";
const char* const SCRIPT_DISPATCHER_WINDOW_TAG = "ScriptDispatcherWindowStruct (scriptdispatcher)";

// Names are kept in a 240-byte field: at most 239 bytes and the terminator.
constexpr size_t kNameBytes = 240;

}  // namespace

struct ScriptDispatcherWindowStruct {
  const char* Tag = SCRIPT_DISPATCHER_WINDOW_TAG;
  std::string Name;
  HWND Window = nullptr;
};

struct ScriptDispatcherStruct {
  const char* Tag = SCRIPT_DISPATCHER_TAG;
  std::vector<ScriptDispatcherWindowStruct> Windows;
};

namespace {

std::mutex g_lock;
std::unique_ptr<ScriptDispatcherStruct> g_dispatcher;

std::string CutName(const char* name) {
  std::string text(name);
  if (text.size() > kNameBytes - 1) {
    text.resize(kNameBytes - 1);
  }
  return text;
}

bool SameNameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) {
      return false;
    }
  }
  return true;
}

// The first entry of that name, or end. Caller holds the lock and has checked the registry exists.
std::vector<ScriptDispatcherWindowStruct>::iterator FindEntry(const std::string& name) {
  auto& windows = g_dispatcher->Windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (SameNameIgnoringAsciiCase(it->Name, name)) {
      return it;
    }
  }
  return windows.end();
}

}  // namespace

int ScriptDispatcher_Create(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_dispatcher) {
    g_dispatcher = std::make_unique<ScriptDispatcherStruct>();
  }
  return 1;
}

int ScriptDispatcher_Destroy(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_dispatcher.reset();
  return 1;
}

int ScriptDispatcher_Register(const char* name, HWND window) {
  TARN_CHECK_POINTER(name);
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_dispatcher) {
    return 0;
  }
  const std::string key = CutName(name);
  auto entry = FindEntry(key);
  if (entry != g_dispatcher->Windows.end()) {
    entry->Window = window;
    return 1;
  }
  ScriptDispatcherWindowStruct added;
  added.Name = key;
  added.Window = window;
  g_dispatcher->Windows.push_back(std::move(added));
  return 1;
}

int ScriptDispatcher_Unregister(const char* name) {
  TARN_CHECK_POINTER(name);
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_dispatcher) {
    return 0;
  }
  auto entry = FindEntry(CutName(name));
  if (entry == g_dispatcher->Windows.end()) {
    return 0;
  }
  g_dispatcher->Windows.erase(entry);
  return 1;
}

int ScriptDispatcher_Lookup(const char* name, HWND* window) {
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(window);
  std::lock_guard<std::mutex> hold(g_lock);
  *window = nullptr;
  if (!g_dispatcher) {
    return 0;
  }
  auto entry = FindEntry(CutName(name));
  if (entry == g_dispatcher->Windows.end()) {
    return 0;
  }
  *window = entry->Window;
  return 1;
}
