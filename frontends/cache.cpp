// Cache maintenance: a snapshot of the browser's disk cache and cookie stores as a list of members
// (source URL and entry file), newest first, with deletion of single entries or of every loaded one.
#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include "browser_pool.h"
#include "cache_disk.h"
#include "tarn-core.h"
#include "velloc.h"

namespace {

const char kCacheTag[] = "CacheStruct (cache)";
const char kMemberTag[] = "MemberStruct (cache)";

}  // namespace

struct CacheMemberStruct {
  const char* tag = kMemberTag;
  std::string source;
  std::string file;
  CacheMemberStruct* next = nullptr;
};

struct CacheStruct {
  const char* tag = kCacheTag;
  int32_t verbose = 0;
  CacheMemberStruct* first = nullptr;  // newest first
};

int Cache_Create(CacheStruct** cache) {
  TARN_CHECK_POINTER(cache);
  *cache = new (std::nothrow) CacheStruct();
  return *cache != nullptr;
}

int Cache_Destroy(CacheStruct** cache) {
  TARN_CHECK_POINTER(cache);
  TARN_CHECK_HANDLE(*cache, kCacheTag);
  for (CacheMemberStruct* member = (*cache)->first; member != nullptr;) {
    CacheMemberStruct* next = member->next;
    delete member;
    member = next;
  }
  delete *cache;
  *cache = nullptr;
  return 1;
}

int Cache_SetVerbose(CacheStruct* cache, int32_t verbose) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  cache->verbose = verbose;
  return 1;
}

int Cache_GetVerbose(CacheStruct* cache, int32_t* verbose) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_POINTER(verbose);
  *verbose = cache->verbose;
  return 1;
}

int Cache_Load(CacheStruct* cache) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  // A browser on another machine keeps its cache there; this process has no way into it.
  const auto remote = velloc::BrowserPool::Instance().RemoteEndpoints();
  if (!remote.empty()) {
    std::string names;
    for (const auto& endpoint : remote) names += (names.empty() ? "" : ",") + endpoint;
    DEBUG_LOG("Error: The browsers are remote, their cache cannot be reached from here [%s]\n", names.c_str());
    return 0;
  }
  try {
    // Oldest first from the disk, each put at the head: the list reads newest first. The cookie
    // stores come with the cache, so that clearing the cache also clears the cookies jobs share.
    std::vector<DiskCacheEntry> entries = DiskCache_List(DiskCache_Directories());
    std::vector<DiskCacheEntry> stores = DiskCache_CookieStores();
    entries.insert(entries.end(), std::make_move_iterator(stores.begin()), std::make_move_iterator(stores.end()));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DiskCacheEntry& a, const DiskCacheEntry& b) { return a.modifiedNs < b.modifiedNs; });
    for (DiskCacheEntry& entry : entries) {
      auto* member = new CacheMemberStruct();
      member->source = std::move(entry.source);
      member->file = std::move(entry.file);
      member->next = cache->first;
      cache->first = member;
    }
  } catch (const std::exception& e) {
    // Out of memory: keep what was read, as with an unreadable entry.
    DEBUG_LOG("Error: Unable to read the cache [%s]\n", e.what());
  }
  return 1;
}

int Cache_MemberGetFirst(CacheStruct* cache, CacheMemberStruct** member) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_POINTER(member);
  *member = cache->first;
  return *member != nullptr;
}

int Cache_MemberGetNext(CacheStruct* cache, CacheMemberStruct* member, CacheMemberStruct** next) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(next);
  *next = member->next;
  return *next != nullptr;
}

int Cache_MemberGetSourcePtr(CacheStruct* cache, CacheMemberStruct* member, const char** source) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(source);
  *source = member->source.c_str();
  return 1;
}

int Cache_MemberGetFilenamePtr(CacheStruct* cache, CacheMemberStruct* member, const char** filename) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(filename);
  *filename = member->file.c_str();
  return 1;
}

int Cache_MemberDelete(CacheStruct* cache, CacheMemberStruct* member) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  TARN_CHECK_HANDLE(member, kMemberTag);
  const int error = DiskCache_DeleteEntry(member->file);
  if (cache->verbose) {
    if (error == 0)
      DEBUG_LOG("Deleted cache item [%s]\n", member->source.c_str());
    else
      DEBUG_LOG("Error: Unable to delete cache item [%s]\n", member->source.c_str());
  }
  return error == 0;
}

// The browser's cache has no groups: deleting everything is deleting every loaded entry.
int Cache_Delete(CacheStruct* cache) {
  TARN_CHECK_HANDLE(cache, kCacheTag);
  int found = 0;
  int deleted = 0;
  for (CacheMemberStruct* member = cache->first; member != nullptr; member = member->next) {
    ++found;
    deleted += Cache_MemberDelete(cache, member);
  }
  if (found == 0) {
    DEBUG_LOG("There are no items in the cache to delete\n");
    return 0;
  }
  DEBUG_LOG("Found and deleted %d/%d cache items\n", deleted, found);
  return 1;
}
