// Reading and pruning the browsers' simple-format disk cache, file by file.
#include "cache_disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "browser_pool.h"

namespace {

constexpr uint64_t kEntryMagic = 0xfcfb6d1ba7725c30ull;
constexpr size_t kHeaderSize = 24;
constexpr uint32_t kLongestKey = 1u << 20;  // far beyond any URL; guards against a damaged header

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t LittleEndian64(const unsigned char* bytes) {
  return static_cast<uint64_t>(LittleEndian32(bytes)) | static_cast<uint64_t>(LittleEndian32(bytes + 4)) << 32;
}

// "<16 lower-case hex digits>_0": an entry's first file (other names are streams, sparse data,
// the index, or files the browser is about to delete).
bool IsEntryFileName(const char* name) {
  if (std::strlen(name) != 18 || name[16] != '_' || name[17] != '0') return false;
  for (int i = 0; i < 16; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The slot number of a "profile-<n>" folder name, or -1.
long ProfileSlot(const char* name) {
  static const char prefix[] = "profile-";
  if (std::strncmp(name, prefix, sizeof(prefix) - 1) != 0) return -1;
  const char* digits = name + sizeof(prefix) - 1;
  if (*digits == 0) return -1;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  return std::strtol(digits, nullptr, 10);
}

// The value of --disk-cache-dir among the extra browser flags ("" when not given). Flags are
// blank-separated; a value may hold blanks up to the next " -".
std::string DiskCacheDirFlag() {
  const char* flags = getenv("VELLOC_BROWSER_FLAGS");
  if (flags == nullptr) return "";
  const std::string text(flags);
  static const std::string flag = "--disk-cache-dir=";
  const size_t at = text.find(flag);
  if (at == std::string::npos || (at > 0 && text[at - 1] != ' ')) return "";
  const size_t start = at + flag.size();
  size_t end = text.find(" -", start);
  std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// The profile slot folders' names, in slot order.
std::vector<std::string> ProfileFolders(const std::string& base) {
  std::vector<std::pair<long, std::string>> slots;
  if (DIR* directory = opendir(base.c_str())) {
    while (const dirent* item = readdir(directory)) {
      const long slot = ProfileSlot(item->d_name);
      if (slot >= 0) slots.emplace_back(slot, item->d_name);
    }
    closedir(directory);
  }
  std::sort(slots.begin(), slots.end());
  std::vector<std::string> names;
  for (auto& slot : slots) names.push_back(std::move(slot.second));
  return names;
}

constexpr char kCookieStoreName[] = "/Cookies";

bool IsCookieStore(const std::string& file) {
  const size_t length = sizeof(kCookieStoreName) - 1;
  return file.size() > length && file.compare(file.size() - length, length, kCookieStoreName) == 0;
}

}  // namespace

std::vector<std::string> DiskCache_Directories() {
  std::vector<std::string> found;
  const std::string base = velloc::BrowserPool::ProfileBaseDirectory();
  for (const std::string& profile : ProfileFolders(base)) {
    const std::string folder = base + "/" + profile + "/Default/Cache/Cache_Data";
    if (IsDirectory(folder)) found.push_back(folder);
  }

  const std::string flagged = DiskCacheDirFlag();
  if (!flagged.empty() && IsDirectory(flagged + "/Cache_Data")) found.push_back(flagged + "/Cache_Data");
  return found;
}

std::string DiskCache_SourceOfKey(const std::string& key) {
  size_t start = 0;
  // The "1/0/" prefix: two numbers, each closed by a slash.
  for (int part = 0; part < 2; ++part) {
    size_t p = start;
    while (p < key.size() && key[p] >= '0' && key[p] <= '9') ++p;
    if (p == start || p >= key.size() || key[p] != '/') {
      start = 0;
      break;
    }
    start = p + 1;
  }
  const size_t blank = key.rfind(' ');
  if (blank != std::string::npos && blank >= start) start = blank + 1;
  return key.substr(start);
}

bool DiskCache_ReadEntry(const std::string& path, DiskCacheEntry* entry) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  struct stat info;
  unsigned char header[kHeaderSize];
  if (fstat(fd, &info) == 0 && pread(fd, header, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize) &&
      LittleEndian64(header) == kEntryMagic) {
    const uint32_t keyLength = LittleEndian32(header + 12);
    if (keyLength > 0 && keyLength <= kLongestKey &&
        static_cast<uint64_t>(info.st_size) >= kHeaderSize + static_cast<uint64_t>(keyLength)) {
      std::string key(keyLength, '\0');
      if (pread(fd, key.data(), keyLength, kHeaderSize) == static_cast<ssize_t>(keyLength)) {
        entry->source = DiskCache_SourceOfKey(key);
        entry->file = path;
        entry->modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        ok = !entry->source.empty();
      }
    }
  }
  close(fd);
  return ok;
}

std::vector<DiskCacheEntry> DiskCache_List(const std::vector<std::string>& directories) {
  std::vector<DiskCacheEntry> entries;
  for (const std::string& folder : directories) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) continue;
    while (const dirent* item = readdir(directory)) {
      if (!IsEntryFileName(item->d_name)) continue;
      // A file the browser is still writing, or a damaged one, is skipped, not the end of the list.
      DiskCacheEntry entry;
      if (DiskCache_ReadEntry(folder + "/" + item->d_name, &entry)) entries.push_back(std::move(entry));
    }
    closedir(directory);
  }
  std::sort(entries.begin(), entries.end(), [](const DiskCacheEntry& a, const DiskCacheEntry& b) {
    return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.file < b.file;
  });
  return entries;
}

std::vector<DiskCacheEntry> DiskCache_CookieStores() {
  std::vector<DiskCacheEntry> stores;
  const std::string base = velloc::BrowserPool::ProfileBaseDirectory();
  for (const std::string& profile : ProfileFolders(base)) {
    // Older browsers keep the store beside the cache, newer ones in the network folder.
    for (const char* place : {"/Default", "/Default/Network"}) {
      const std::string file = base + "/" + profile + place + kCookieStoreName;
      struct stat info;
      if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      stores.push_back({"Cookie:" + profile, file,
                        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
  }
  return stores;
}

int DiskCache_DeleteEntry(const std::string& entryFile) {
  if (IsCookieStore(entryFile)) {
    if (unlink(entryFile.c_str()) != 0) return errno;
    unlink((entryFile + "-journal").c_str());
    return 0;
  }
  if (entryFile.size() < 2 || entryFile.compare(entryFile.size() - 2, 2, "_0") != 0) return EINVAL;
  if (unlink(entryFile.c_str()) != 0) return errno;
  // The entry's other files go with it; most entries have none.
  const std::string stem = entryFile.substr(0, entryFile.size() - 1);
  unlink((stem + "1").c_str());
  unlink((stem + "s").c_str());
  return 0;
}
