// The registry's hives as trees in memory, read from and written to their XML files, and the lock
// under which one change of a hive runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "registry.h"

namespace registry {

struct Value {
  std::u16string name;  // "" is the default value
  DWORD type = REG_SZ;
  std::u16string text;  // REG_SZ
  DWORD number = 0;     // REG_DWORD
};

struct Key {
  std::u16string name;
  std::vector<Value> values;
  std::vector<Key> keys;
};

// The hive's file under the configuration folder; the folder is created when write is true.
std::string HivePath(const char* hiveName, bool create);

// Runs `work` on the hive's tree; a change (`write` true) runs under an exclusive lock of the hive and,
// when `work` returns ERROR_SUCCESS, the tree is written back (under a temporary name, then renamed).
// A hive without a file is an empty tree. The result is that of `work`, or ERROR_READ_FAULT /
// ERROR_WRITE_FAULT when the file could not be read or written.
LONG WithHive(const char* hiveName, bool write, const std::function<LONG(Key& root)>& work);

// Case-insensitive (ASCII) comparison of key and value names.
bool SameName(const std::u16string& a, const std::u16string& b);

}  // namespace registry
