// Window classes for tests that need plain windows of the platform's window layer: registered once
// per name and thread-safe, so fixtures can ask for their class in every SetUp.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "window.h"

namespace velloc::test {

// True once a class of that name is registered with that procedure (by this or an earlier call).
inline bool RegisterTestWindowClass(const char16_t* name, WNDPROC procedure = DefWindowProcW) {
  static std::mutex mutex;
  static std::set<std::u16string> registered;
  std::lock_guard<std::mutex> hold(mutex);
  if (registered.count(name)) return true;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.lpszClassName = name;
  if (RegisterClassExW(&windowClass) == 0) return false;
  registered.insert(name);
  return true;
}

}  // namespace velloc::test
