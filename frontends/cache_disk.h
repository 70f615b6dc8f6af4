// The capture browsers' HTTP disk cache as files: where it lies (the Cache_Data folder of every
// profile slot, and of a --disk-cache-dir given in VELLOC_BROWSER_FLAGS), which files are entries
// and which URL each one holds, and removing an entry. The cookie store of each slot is listed and
// removed beside the cache, as one entry.
//
// Chromium's "simple" cache keeps one file per entry named "<16 hex digits>_0" (with "_1" and "_s"
// beside it for a second data stream and sparse data). The file begins with a 24-byte header:
// magic 0xfcfb6d1ba7725c30 (little-endian u64), version u32, key length u32, key hash u32 and four
// bytes of padding; the key follows. A key is "1/0/<url>", or with a partition before the URL
// ("1/0/_dk_<site> <site> <url>"): the URL is the last blank-separated part.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct DiskCacheEntry {
  std::string source;  // the URL the entry caches
  std::string file;    // the entry's "_0" file
  int64_t modifiedNs = 0;
};

// The cache folders of the browsers this process would start, in profile slot order.
std::vector<std::string> DiskCache_Directories();
// The URL of a cache key ("" when the key holds none).
std::string DiskCache_SourceOfKey(const std::string& key);
// Reads an entry file's header and key; false when the file is not a cache entry.
bool DiskCache_ReadEntry(const std::string& path, DiskCacheEntry* entry);
// Every entry of the folders, oldest first (by modification time, then by name).
std::vector<DiskCacheEntry> DiskCache_List(const std::vector<std::string>& directories);
// The browsers' cookie stores, one entry each ("Cookie:profile-<n>", the store's database file): the
// browser keeps its cookies (the ones jobs share) in one database per profile slot, deleted whole.
std::vector<DiskCacheEntry> DiskCache_CookieStores();
// Removes the entry's files (a cookie store with its journal); 0, or the errno of removing its "_0"
// file (the store's database).
int DiskCache_DeleteEntry(const std::string& entryFile);
