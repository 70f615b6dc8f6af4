// Cache maintenance over disk cache folders built by the test in the browser's own file format:
// which files are entries, the URL of each key, the order of the list, deleting one entry, all of
// them, and an empty cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cache_disk.h"
#include "results_support.h"
#include "velloc.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void MakeDirectories(const std::string& path) {
  const std::string command = "mkdir -p '" + path + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One entry file as the browser writes it: header, key, then data; modified at the given second.
void WriteEntry(const std::string& path, const std::string& key, time_t modified,
                uint64_t magic = 0xfcfb6d1ba7725c30ull) {
  std::string bytes;
  PutLittleEndian(bytes, magic, 8);
  PutLittleEndian(bytes, 5, 4);
  PutLittleEndian(bytes, key.size(), 4);
  PutLittleEndian(bytes, 0x12345678, 4);
  PutLittleEndian(bytes, 0, 4);
  bytes += key;
  bytes += "\x89PNG body bytes";
  std::ofstream(path, std::ios::binary) << bytes;
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Listed {
  std::string source;
  std::string file;
};

std::vector<Listed> List(CacheStruct* cache) {
  std::vector<Listed> out;
  CacheMemberStruct* member = nullptr;
  for (int more = Cache_MemberGetFirst(cache, &member); more; more = Cache_MemberGetNext(cache, member, &member)) {
    const char* source = nullptr;
    const char* file = nullptr;
    EXPECT_EQ(1, Cache_MemberGetSourcePtr(cache, member, &source));
    EXPECT_EQ(1, Cache_MemberGetFilenamePtr(cache, member, &file));
    out.push_back({source, file});
  }
  return out;
}

class CacheTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    base_ = directory_ + "/profiles";
    slot0_ = base_ + "/profile-0/Default/Cache/Cache_Data";
    slot1_ = base_ + "/profile-1/Default/Cache/Cache_Data";
    setenv("VELLOC_PROFILE_DIR", base_.c_str(), 1);
    unsetenv("VELLOC_BROWSER_FLAGS");
  }
  void TearDown() override {
    unsetenv("VELLOC_PROFILE_DIR");
    unsetenv("VELLOC_BROWSER_FLAGS");
    ScratchTest::TearDown();
  }
  // Two profile slots with three entries, and files around them that are no entries.
  void BuildCache() {
    MakeDirectories(slot0_ + "/index-dir");
    MakeDirectories(slot1_);
    MakeDirectories(base_ + "/profile-x/Default/Cache/Cache_Data");
    WriteEntry(slot0_ + "/00000000000000a1_0", "1/0/http://127.0.0.1:8080/a.png", 1000);
    WriteEntry(slot0_ + "/00000000000000b2_0", "1/0/_dk_http://x.test http://x.test http://x.test/b.css", 2000);
    WriteEntry(slot1_ + "/00000000000000c3_0", "1/0/http://127.0.0.1:8080/c.js?v=1", 3000);
    std::ofstream(slot1_ + "/00000000000000c3_1") << "second stream";
    // Not entries: a damaged header, a file being deleted by the browser, the index, another folder.
    WriteEntry(slot0_ + "/00000000000000d4_0", "1/0/http://127.0.0.1/damaged", 4000, 0x1122334455667788ull);
    WriteEntry(slot0_ + "/todelete_00000000000000e5_0_1", "1/0/http://127.0.0.1/doomed", 5000);
    WriteEntry(slot0_ + "/index", "", 6000);
    WriteEntry(base_ + "/profile-x/Default/Cache/Cache_Data/00000000000000f6_0", "1/0/http://127.0.0.1/x", 7000);
  }
  std::string base_, slot0_, slot1_;
};

TEST(CacheKeys, TheSourceIsTheUrlOfTheKey) {
  const struct {
    const char* key;
    const char* source;
  } cases[] = {
      {"1/0/http://127.0.0.1:4000/img?i=3", "http://127.0.0.1:4000/img?i=3"},
      {"1/0/_dk_http://a.test http://a.test http://a.test/x.css", "http://a.test/x.css"},
      {"12/3/https://b.test/", "https://b.test/"},
      {"http://plain.test/no-prefix", "http://plain.test/no-prefix"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiskCache_SourceOfKey(c.key), c.source) << c.key;
}

TEST_F(CacheTest, ListsEveryEntryNewestFirstWithItsFile) {
  BuildCache();
  CacheStruct* cache = nullptr;
  ASSERT_EQ(1, Cache_Create(&cache));
  ASSERT_EQ(1, Cache_Load(cache));
  const auto listed = List(cache);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].source, "http://127.0.0.1:8080/c.js?v=1");
  EXPECT_EQ(listed[0].file, slot1_ + "/00000000000000c3_0");
  EXPECT_EQ(listed[1].source, "http://x.test/b.css");
  EXPECT_EQ(listed[2].source, "http://127.0.0.1:8080/a.png");
  EXPECT_EQ(listed[2].file, slot0_ + "/00000000000000a1_0");

  // A second load adds the entries again.
  ASSERT_EQ(1, Cache_Load(cache));
  EXPECT_EQ(List(cache).size(), 6u);
  ASSERT_EQ(1, Cache_Destroy(&cache));
  EXPECT_EQ(cache, nullptr);
}

TEST_F(CacheTest, DeletingOneEntryRemovesItsFilesAndKeepsTheMember) {
  BuildCache();
  CacheStruct* cache = nullptr;
  ASSERT_EQ(1, Cache_Create(&cache));
  ASSERT_EQ(1, Cache_SetVerbose(cache, 1));
  ASSERT_EQ(1, Cache_Load(cache));
  CacheMemberStruct* newest = nullptr;
  ASSERT_EQ(1, Cache_MemberGetFirst(cache, &newest));
  ASSERT_EQ(1, Cache_MemberDelete(cache, newest));
  EXPECT_FALSE(Exists(slot1_ + "/00000000000000c3_0"));
  EXPECT_FALSE(Exists(slot1_ + "/00000000000000c3_1"));
  EXPECT_TRUE(Exists(slot0_ + "/00000000000000a1_0"));
  EXPECT_EQ(List(cache).size(), 3u);  // a snapshot: the member stays

  // Deleting it again fails and says so.
  EXPECT_EQ(0, Cache_MemberDelete(cache, newest));
  const std::string log = Log();
  EXPECT_NE(log.find("Deleted cache item [http://127.0.0.1:8080/c.js?v=1]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Unable to delete cache item [http://127.0.0.1:8080/c.js?v=1]\n"), std::string::npos);

  // Deleting all of them counts the one that was already gone as found, not deleted.
  EXPECT_EQ(1, Cache_Delete(cache));
  EXPECT_NE(Log().find("Found and deleted 2/3 cache items\n"), std::string::npos) << Log();
  Cache_Destroy(&cache);

  CacheStruct* after = nullptr;
  ASSERT_EQ(1, Cache_Create(&after));
  ASSERT_EQ(1, Cache_Load(after));
  EXPECT_TRUE(List(after).empty());
  Cache_Destroy(&after);
}

TEST_F(CacheTest, EmptyCacheHasNoMembersAndNothingToDelete) {
  for (bool folderExists : {false, true}) {
    if (folderExists) MakeDirectories(slot0_);
    CacheStruct* cache = nullptr;
    ASSERT_EQ(1, Cache_Create(&cache));
    int32_t verbose = -1;
    ASSERT_EQ(1, Cache_GetVerbose(cache, &verbose));
    EXPECT_EQ(verbose, 0);
    ASSERT_EQ(1, Cache_Load(cache));
    CacheMemberStruct* member = reinterpret_cast<CacheMemberStruct*>(this);
    EXPECT_EQ(0, Cache_MemberGetFirst(cache, &member));
    EXPECT_EQ(member, nullptr);
    // The count lines are written without verbose too.
    EXPECT_EQ(0, Cache_Delete(cache));
    Cache_Destroy(&cache);
  }
  EXPECT_NE(Log().find("There are no items in the cache to delete\n"), std::string::npos) << Log();
}

// The cookies jobs share live in one store per profile slot (beside the cache, or in the network
// folder of newer browsers): each is listed by the slot's name, in time order with the entries, and
// deleted whole with its journal when the cache is cleared.
TEST_F(CacheTest, CookieStoresAreListedAndClearedWithTheCache) {
  BuildCache();
  const std::string store0 = base_ + "/profile-0/Default/Cookies";
  const std::string store1 = base_ + "/profile-1/Default/Network/Cookies";
  MakeDirectories(base_ + "/profile-1/Default/Network");
  WriteEntry(store0, "SQLite format 3", 2500);
  std::ofstream(store0 + "-journal") << "journal";
  WriteEntry(store1, "SQLite format 3", 500);
  CacheStruct* cache = nullptr;
  ASSERT_EQ(1, Cache_Create(&cache));
  ASSERT_EQ(1, Cache_Load(cache));
  const auto listed = List(cache);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[1].source, "Cookie:profile-0");
  EXPECT_EQ(listed[1].file, store0);
  EXPECT_EQ(listed[4].source, "Cookie:profile-1");
  EXPECT_EQ(listed[4].file, store1);
  EXPECT_EQ(1, Cache_Delete(cache));
  EXPECT_NE(Log().find("Found and deleted 5/5 cache items\n"), std::string::npos) << Log();
  Cache_Destroy(&cache);
  EXPECT_FALSE(Exists(store0));
  EXPECT_FALSE(Exists(store0 + "-journal"));
  EXPECT_FALSE(Exists(store1));
}

TEST_F(CacheTest, ReadsTheCacheFolderGivenToTheBrowser) {
  const std::string flagged = directory_ + "/own cache";
  MakeDirectories(flagged + "/Cache_Data");
  WriteEntry(flagged + "/Cache_Data/0123456789abcdef_0", "1/0/http://127.0.0.1/flagged", 1000);
  setenv("VELLOC_BROWSER_FLAGS", ("--mute-audio --disk-cache-dir=" + flagged + " --disable-quic").c_str(), 1);
  CacheStruct* cache = nullptr;
  ASSERT_EQ(1, Cache_Create(&cache));
  ASSERT_EQ(1, Cache_Load(cache));
  const auto listed = List(cache);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].source, "http://127.0.0.1/flagged");
  Cache_Destroy(&cache);
}

}  // namespace
