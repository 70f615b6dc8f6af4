// The registry calls: key handles, creating, opening and deleting keys, setting and reading values.
// A handle names a hive and a path of keys; every call reads the hive file afresh, so a change made
// by another process is seen at once.
#include "registry.h"

#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "registry_hive.h"

// A handle opened by RegCreateKeyExW or RegOpenKeyExW holds the hive's name and the key names from
// that hive's root down to the key. It holds no pointer into a tree, because each call loads the
// hive again and walks this path.
struct HKEY__ {
  const char* hive;
  std::vector<std::u16string> path;
};

namespace {

// Maps the three predefined roots to their hive names. Anything else gives nullptr, and the caller
// then looks it up as an opened handle.
const char* PredefinedHive(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return nullptr;
}

// Handles handed out and not yet closed: a closed or made-up handle is refused, not followed.
std::mutex g_handlesLock;
// NewHandle adds entries here and only RegCloseKey removes them, deleting the object at the same
// moment.
std::set<HKEY> g_handles;

// A predefined root gives an empty path. The lock covers both the membership test and the copy, so
// RegCloseKey on another thread cannot delete the handle between them. false means the handle was
// never handed out or is already closed.
bool Resolve(HKEY key, const char** hive, std::vector<std::u16string>* path) {
  if (const char* name = PredefinedHive(key)) {
    *hive = name;
    path->clear();
    return true;
  }
  std::lock_guard<std::mutex> guard(g_handlesLock);
  if (g_handles.count(key) == 0) return false;
  *hive = key->hive;
  *path = key->path;
  return true;
}

// Splits "A\B\C" into its names; empty names (doubled or trailing '\') are skipped, as Windows does
// with a trailing one. false for a leading '\', which Windows refuses.
bool SplitPath(const char16_t* subKey, std::vector<std::u16string>* names) {
  // A null subKey adds no names, so the target is the handle's own key.
  if (subKey == nullptr) return true;
  if (subKey[0] == u'\\') return false;
  std::u16string name;
  // Names are appended after those already in `names`, which Target has filled with the handle's
  // path. The terminator takes the same branch as '\', so the last name is pushed before the loop
  // stops. Example: "Software\\\\Velloc\\" gives "Software" and "Velloc".
  for (const char16_t* c = subKey;; ++c) {
    if (*c == u'\\' || *c == 0) {
      if (!name.empty()) names->push_back(name);
      name.clear();
      if (*c == 0) break;
    } else {
      name += *c;
    }
  }
  return true;
}

// Returns the first child whose name matches without regard to ASCII case, so a later child with
// the same name is never found.
registry::Key* FindChild(registry::Key& key, const std::u16string& name) {
  for (registry::Key& child : key.keys) {
    if (registry::SameName(child.name, name)) return &child;
  }
  return nullptr;
}

// An empty path yields root itself, and any missing name along the way yields nullptr.
registry::Key* Walk(registry::Key& root, const std::vector<std::u16string>& path) {
  registry::Key* key = &root;
  for (const std::u16string& name : path) {
    key = FindChild(*key, name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// A null name looks up the default value, stored under the empty name.
registry::Value* FindValue(registry::Key& key, const char16_t* name) {
  const std::u16string wanted = name ? name : u"";
  for (registry::Value& value : key.values) {
    if (registry::SameName(value.name, wanted)) return &value;
  }
  return nullptr;
}

// The object stays allocated until RegCloseKey erases it from g_handles and deletes it.
HKEY NewHandle(const char* hive, std::vector<std::u16string> path) {
  HKEY handle = new HKEY__{hive, std::move(path)};
  std::lock_guard<std::mutex> guard(g_handlesLock);
  g_handles.insert(handle);
  return handle;
}

// The handle's hive and the full path of key\subKey.
LONG Target(HKEY key, const char16_t* subKey, const char** hive, std::vector<std::u16string>* path) {
  if (!Resolve(key, hive, path)) return ERROR_INVALID_HANDLE;
  // Subkey names go after the handle's own path, so the result always starts at the hive's root.
  if (!SplitPath(subKey, path)) return ERROR_BADKEY;
  return ERROR_SUCCESS;
}

}  // namespace

// The reserved, class, options, access and security arguments are ignored.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM, void*, HKEY* result,
                     DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  LONG status = Target(key, subKey, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  // Missing keys are created from the top down. work always returns ERROR_SUCCESS, so WithHive
  // rewrites the file even when every key already existed.
  status = registry::WithHive(hive, true, [&](registry::Key& root) {
    registry::Key* at = &root;
    for (const std::u16string& name : path) {
      registry::Key* child = FindChild(*at, name);
      if (child == nullptr) {
        // push_back may move at->keys, so child is taken from back() right after it. No pointer
        // into this vector is used once the loop moves on.
        at->keys.push_back(registry::Key{name, {}, {}});
        child = &at->keys.back();
        created = true;
      }
      at = child;
    }
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  // Reports a new key if any key along the path had to be created.
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(hive, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  LONG status = Target(key, subKey, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  // A read-only check that the key exists. The loaded tree is thrown away, and the handle keeps
  // only the path.
  status = registry::WithHive(hive, false, [&](registry::Key& root) {
    return Walk(root, path) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (status != ERROR_SUCCESS) return status;
  *result = NewHandle(hive, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Closing a predefined root succeeds and frees nothing.
  if (PredefinedHive(key) != nullptr) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handlesLock);
  // An unknown or already closed handle is refused before delete, so closing twice does not free
  // twice.
  if (g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (type != REG_SZ && type != REG_DWORD) return ERROR_INVALID_PARAMETER;
  if (type == REG_DWORD && (data == nullptr || size != sizeof(DWORD))) return ERROR_INVALID_PARAMETER;
  // Null data with size 0 stores an empty REG_SZ string.
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  registry::Value value;
  value.name = name ? name : u"";
  value.type = type;
  if (type == REG_DWORD) {
    memcpy(&value.number, data, sizeof(DWORD));
  } else {
    // The text ends at its terminator or at the end of the data, whichever comes first.
    const size_t count = size / sizeof(char16_t);
    // An odd byte count drops the last byte. Example: size 7 gives count 3.
    std::u16string text(count, u'\0');
    if (count > 0) memcpy(text.data(), data, count * sizeof(char16_t));
    // Without a terminator, find returns npos and substr keeps all count characters.
    value.text = text.substr(0, text.find(u'\0'));
  }
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  // The data is converted before the hive is locked, so bad arguments never touch the file.
  LONG status = Target(key, nullptr, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  return registry::WithHive(hive, true, [&](registry::Key& root) {
    registry::Key* at = Walk(root, path);
    if (at == nullptr) return ERROR_BADKEY;  // deleted since it was opened
    // Names match without ASCII case. The existing value is replaced whole, so the stored name
    // takes the spelling given here.
    if (registry::Value* existing = FindValue(*at, name)) {
      *existing = std::move(value);
    } else {
      at->values.push_back(std::move(value));
    }
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  // Data without a size leaves no room to check against.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  LONG status = Target(key, nullptr, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  return registry::WithHive(hive, false, [&](registry::Key& root) {
    registry::Key* at = Walk(root, path);
    if (at == nullptr) return ERROR_BADKEY;
    registry::Value* value = FindValue(*at, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    // The REG_SZ size counts the terminator. Example: "abc" needs (3 + 1) * 2 = 8 bytes.
    const DWORD needed = value->type == REG_DWORD
                             ? static_cast<DWORD>(sizeof(DWORD))
                             : static_cast<DWORD>((value->text.size() + 1) * sizeof(char16_t));
    // room is read before *size is overwritten, because the same variable carries both.
    const DWORD room = size != nullptr ? *size : 0;
    if (size != nullptr) *size = needed;
    if (data == nullptr) return ERROR_SUCCESS;
    // On ERROR_MORE_DATA, *size already holds the size needed, so the caller can retry with a
    // larger buffer.
    if (room < needed) return ERROR_MORE_DATA;
    if (value->type == REG_DWORD) {
      memcpy(data, &value->number, sizeof(DWORD));
    } else {
      memcpy(data, value->text.c_str(), needed);
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  LONG status = Target(key, nullptr, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  return registry::WithHive(hive, true, [&](registry::Key& root) {
    registry::Key* at = Walk(root, path);
    // A key deleted since its handle was opened reports ERROR_FILE_NOT_FOUND here, where set and
    // query report ERROR_BADKEY.
    registry::Value* value = at != nullptr ? FindValue(*at, name) : nullptr;
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Turns the pointer into an index in the contiguous vector, so erase gets an iterator.
    at->values.erase(at->values.begin() + (value - at->values.data()));
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  const char* hive = nullptr;
  std::vector<std::u16string> path;
  LONG status = Target(key, subKey, &hive, &path);
  if (status != ERROR_SUCCESS) return status;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root is not deleted
  // The last name is split off, so Walk finds the parent that holds the key in its list.
  const std::u16string name = path.back();
  path.pop_back();
  return registry::WithHive(hive, true, [&](registry::Key& root) {
    registry::Key* parent = Walk(root, path);
    registry::Key* doomed = parent != nullptr ? FindChild(*parent, name) : nullptr;
    if (doomed == nullptr) return ERROR_FILE_NOT_FOUND;
    // Only subkeys block deletion. The key's values are erased with it.
    if (!doomed->keys.empty()) return ERROR_ACCESS_DENIED;
    parent->keys.erase(parent->keys.begin() + (doomed - parent->keys.data()));
    return ERROR_SUCCESS;
  });
}

// Returns a pointer into a thread-local string that stays valid until the same thread calls again.
// Opened handles give "". Passing false leaves the folder uncreated.
const char* Registry_GetHivePath(HKEY root) {
  static thread_local std::string path;
  const char* hive = PredefinedHive(root);
  path = hive != nullptr ? registry::HivePath(hive, false) : std::string();
  return path.c_str();
}
