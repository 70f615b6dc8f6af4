// Tracked memory: guards, totals, the report of damaged blocks and of blocks never released.
#include <string.h>

#include <regex>

#include "diag_log_fixture.h"

namespace {

class DiagMemoryTest : public DiagLogTest {
 protected:
  void SetUp() override {
    DiagLogTest::SetUp();
    StartLog(DEBUG_FLAG_FILE);
    // Tracking has to be running before any test allocates, so that every block below is counted
    // and guarded.
    ASSERT_EQ(Memory_Init(1), 1);
  }
  void TearDown() override {
    // Tracking is shut down before the log fixture is torn down, so anything Memory_Uninit
    // reports, such as blocks never released, still reaches the open log.
    Memory_Uninit();
    DiagLogTest::TearDown();
  }
};

// Formats an address the way the tracker's messages do, as "0X" and at least eight upper-case hex
// digits, so expected log lines can be built from real pointers.
std::string Hex(const void* pointer) {
  char text[32];
  snprintf(text, sizeof(text), "0X%08llX", (unsigned long long)(uintptr_t)pointer);
  return text;
}

}  // namespace

TEST_F(DiagMemoryTest, BlocksAreZeroedAlignedAndCounted) {
  int64_t bytes0 = 0, count0 = 0;
  Memory_GetUsage(&bytes0);
  Memory_GetCount(&count0);
  // Thirteen bytes are asked for. The checks below show the block's layout: a 0xCC byte just
  // before it, the caller's bytes zeroed, and a 0xAA byte at offset 16, where the rounded size
  // ends.
  unsigned char* block = (unsigned char*)MEMORY_ALLOC(13);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ((uintptr_t)block % 16, 0u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[-1], 0xCC);
  EXPECT_EQ(block[16], 0xAA);  // after the size rounded up to 16
  int64_t bytes = 0, count = 0;
  Memory_GetUsage(&bytes);
  Memory_GetCount(&count);
  // Usage grows by 40, which is the 16 rounded bytes plus 24 bytes the tracker adds per block. The
  // sizes in this file round up to a multiple of 8 (13 to 16, 20 to 24, 5 to 8, 9 to 16, 100 to
  // 104).
  EXPECT_EQ(bytes - bytes0, 16 + 24);
  EXPECT_EQ(count - count0, 1);
  memset(block, 0x55, 16);  // the rounding slack belongs to the caller
  // The macro takes the variable's address, so on success it can set the caller's pointer to null.
  ASSERT_EQ(MEMORY_FREE(&block, 13), 1);
  EXPECT_EQ(block, nullptr);
  Memory_GetUsage(&bytes);
  EXPECT_EQ(bytes, bytes0);
  // A clean allocate and release pair writes nothing to the log.
  EXPECT_EQ(Log(), "");
}

TEST_F(DiagMemoryTest, InvalidSizes) {
  // Both calls fail, and each logs the size, file and line it was given, in the order called.
  EXPECT_EQ(Memory_Alloc(0, "here.cpp", 7), nullptr);
  void* none = nullptr;
  EXPECT_EQ(Memory_Free(&none, -3, "there.cpp", 9), 0);
  EXPECT_EQ(Log(),
            "Memory Tracking: Invalid memory size [0B / here.cpp @ Line 7]\n"
            "Memory Tracking: Invalid memory size [-3B / there.cpp @ Line 9]\n");
}

TEST_F(DiagMemoryTest, DamagedGuardsAreReportedAndTheBlockKept) {
  struct Case {
    int offset;  // from the caller's pointer
    int bytes;
    const char* kind;
  } cases[] = {{-3, 2, "underrun [Before 2"}, {24, 1, "overflow [After 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    char* block = (char*)Memory_Alloc(20, "owner.cpp", 11);
    ASSERT_NE(block, nullptr);
    memset(block + c.offset, 0x11, c.bytes);
    std::string before = Log();
    void* variable = block;
    EXPECT_EQ(Memory_Free(&variable, 20, "freer.cpp", 22), 0);
    EXPECT_EQ(variable, block) << "a damaged block is not freed";
    std::string report = Log().substr(before.size());
    // The report names where the damaged guard starts: 12 bytes before the caller's pointer for
    // the front, or the end of the rounded size for the back.
    const char* guard = c.offset < 0 ? block - 12 : block + 24;
    std::string expected = "Memory Tracking: " + Hex(guard) + " Buffer " + c.kind +
                           " Size 20B / freer.cpp @ Line 22]\n";
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    EXPECT_EQ(DiagSplitLines(report).size(), 2u) << "the message and one line of hex dump";
    // While a damaged block is still tracked, the check over all blocks returns 0. Once every
    // block is repaired and released, it returns 1.
    EXPECT_EQ(Memory_CheckAll(), 0);
    // Writes back the pattern each guard had, so the same pointer can now be released normally.
    memset(block + c.offset, c.offset < 0 ? 0xCC : 0xAA, c.bytes);  // repair, then release
    EXPECT_EQ(Memory_Free(&variable, 20, "freer.cpp", 23), 1);
  }
  EXPECT_EQ(Memory_CheckAll(), 1);
}

TEST_F(DiagMemoryTest, LeakReportListsBlocksNewestFirst) {
  void* older = Memory_Alloc(5, "a.cpp", 1);
  void* newer = Memory_Alloc(9, "b.cpp", 2);
  ASSERT_TRUE(older && newer);
  // Lists the live blocks, newest first, by the caller's pointer and rounded size.
  Memory_ListAll();
  // Uninit reports each block still held by its start, 12 bytes before the caller's pointer, and
  // again newest first. TearDown later calls Uninit once more.
  Memory_Uninit();
  std::string blockOlder = Hex((char*)older - 12), blockNewer = Hex((char*)newer - 12);
  EXPECT_EQ(Log(), "Memory: " + Hex(newer) + " [16B / b.cpp @ Line 2]\n" +
                       "Memory: " + Hex(older) + " [8B / a.cpp @ Line 1]\n" +
                       "Memory Tracking: " + blockNewer + " Not deallocated [16B / b.cpp @ Line 2]\n" +
                       "Memory Tracking: " + blockOlder + " Not deallocated [8B / a.cpp @ Line 1]\n");
  // The report drops the entries; the blocks themselves are still the caller's to release.
  Memory_Init(1);
  // After the report dropped their entries and tracking was restarted, the blocks still release
  // and return 1.
  EXPECT_EQ(MEMORY_FREE(&older, 5), 1);
  EXPECT_EQ(MEMORY_FREE(&newer, 9), 1);
}

TEST_F(DiagMemoryTest, AllocationLogWhenAsked) {
  // With the memory-log flag set, each allocation and release writes a line. Allocation gives the
  // block's start, release gives the caller's pointer, and both give the requested 3B rather than
  // the rounded size.
  Debug_SetFlags(Debug_GetFlags() | DEBUG_FLAG_MEMLOG);
  void* block = Memory_Alloc(3, "m.cpp", 5);
  ASSERT_NE(block, nullptr);
  std::string start = Hex((char*)block - 12), pointer = Hex(block);
  Memory_Free(&block, 3, "m.cpp", 6);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Memory Tracking: " + start + " Allocation [3B / m.cpp @ Line 5]",
                            "Memory Tracking: " + pointer + " Deallocation [3B / m.cpp @ Line 6]"}));
}

TEST_F(DiagMemoryTest, ReleaseWithAWrongSizeUsesTheBlocksOwnSize) {
  int64_t bytes0 = 0;
  Memory_GetUsage(&bytes0);
  void* block = Memory_Alloc(100, "a.cpp", 1);
  ASSERT_NE(block, nullptr);
  std::string pointer = Hex(block);
  // The release still succeeds. The log compares the size passed in with the tracked 104B (100
  // rounded up), and usage returns to where it started, so the block's own size was freed.
  EXPECT_EQ(Memory_Free(&block, 4000, "b.cpp", 2), 1);
  EXPECT_EQ(Log(), "Memory Tracking: " + pointer + " Size mismatch [4000B != 104B / b.cpp @ Line 2]\n");
  int64_t bytes = 0;
  Memory_GetUsage(&bytes);
  EXPECT_EQ(bytes, bytes0);
}

TEST_F(DiagMemoryTest, MonitorReportsChangedTotals) {
  Memory_Uninit();
  Debug_SetFlags(Debug_GetFlags() | DEBUG_FLAG_MEMTEST);
  // With the test flag set and the argument 0, initialising starts a monitor that logs the totals.
  ASSERT_EQ(Memory_Init(0), 1);
  int64_t count = 0, bytes = 0;
  Memory_GetCount(&count);
  Memory_GetUsage(&bytes);
  Memory_Uninit();  // stops the monitor after its round
  char expected[96];
  // The expected line uses the totals read just before Uninit, so the monitor's single line must
  // show those same numbers.
  snprintf(expected, sizeof(expected), "Memory Tracking: Alloc %lld Usage %lldB\n", (long long)count,
           (long long)bytes);
  EXPECT_EQ(Log(), expected);
}
