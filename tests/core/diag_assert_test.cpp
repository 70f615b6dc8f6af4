// The fatal checks: a null handle, a handle of another type and a failed condition end the
// process with exit code 1 after their message, which also reaches a started log.
#include <gtest/gtest.h>

#include "diag_log_fixture.h"

namespace {

// A record of another module: its first field points at that module's tag.
struct ForeignRecord {
  const char* tag;
};
const char kForeignTag[] = "ForeignStruct (elsewhere)";

}  // namespace

using DiagAssertDeathTest = DiagLogTest;

TEST_F(DiagAssertDeathTest, NullHandle) {
  EXPECT_EXIT(Mutex_Lock(nullptr, 0, __FILE__, __LINE__), testing::ExitedWithCode(1),
              "ASSERT: Invalid pointer `0x0000000000000000'\n\t@ .*mutex\\.cpp, Line [0-9]+\n");
}

TEST_F(DiagAssertDeathTest, HandleOfAnotherType) {
  ForeignRecord foreign = {kForeignTag};
  EXPECT_EXIT(Mutex_HasName((MutexStruct*)&foreign), testing::ExitedWithCode(1),
              "ASSERT:\tUnexpected type pointer `0x[0-9A-F]{16}'\n"
              "\tForeignStruct \\(elsewhere\\) !=\n"
              "\tMutexStruct \\(tarn-core\\) @ Line [0-9]+\n");
}

TEST_F(DiagAssertDeathTest, MessageReachesTheStartedLog) {
  StartLog(DEBUG_FLAG_FILE);
  EXPECT_EXIT(Signal_Set(nullptr, 1), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_NE(Log().find("ASSERT: Invalid pointer `0x0000000000000000'\n\t@ "), std::string::npos)
      << Log();
  // The dead process's lock on the log went with it.
  DEBUG_LOG("after\n");
  EXPECT_NE(Log().find("after\n"), std::string::npos);
}

TEST_F(DiagAssertDeathTest, Condition) {
  TARN_ASSERT(1 + 1 == 2, "never shown\n");
  EXPECT_EXIT(TARN_ASSERT(2 > 3, "bad size %d\n", 42), testing::ExitedWithCode(1),
              "ASSERT: bad size 42\n");
}
