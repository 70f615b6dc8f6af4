// The batch progress texts: counts, rate, time left and the summary after a stop.
#include <gtest/gtest.h>

#include "velloccmd_progress.h"

namespace {

using velloc::cmd::ProgressCounts;

// One row of the table: the counts, the expected live line, and the expected summary after a stop.
struct ProgressCase {
  ProgressCounts counts;
  const char* live;
  const char* summary;
};

TEST(BatchProgressText, LiveAndSummaryLines) {
  // The rate is ended jobs over seconds: (21+2)/7.42 gives 3.1 pages/s, and the 27 remaining jobs
  // at 3.1/s leave about 8.7, shown as 9 s. Longer times show as m:ss or h:mm:ss, for example
  // 900/10 = 90 s shows as 1:30 and 9900/(100/60) = 5940 s shows as 1:39:00. Once every job has
  // ended, neither "left" nor "not run" appears.
  const ProgressCase cases[] = {
      {{50, 21, 2, 7.42}, "Jobs: 21 done, 2 failed of 50; 3.1 pages/s; 9 s left",
       "Jobs: 21 done, 2 failed of 50 in 7.4 s; 3.1 pages/s; 27 not run"},
      {{50, 47, 3, 12.3}, "Jobs: 47 done, 3 failed of 50; 4.1 pages/s", "Jobs: 47 done, 3 failed of 50 in 12.3 s; 4.1 pages/s"},
      // Nothing ended yet: no rate to estimate from.
      {{50, 0, 0, 2.0}, "Jobs: 0 done, 0 failed of 50; 0.0 pages/s", "Jobs: 0 done, 0 failed of 50 in 2.0 s; 0.0 pages/s; 50 not run"},
      {{1000, 100, 0, 10.0}, "Jobs: 100 done, 0 failed of 1000; 10.0 pages/s; 1:30 left",
       "Jobs: 100 done, 0 failed of 1000 in 10.0 s; 10.0 pages/s; 900 not run"},
      {{10000, 100, 0, 60.0}, "Jobs: 100 done, 0 failed of 10000; 1.7 pages/s; 1:39:00 left",
       "Jobs: 100 done, 0 failed of 10000 in 60.0 s; 1.7 pages/s; 9900 not run"},
      {{0, 0, 0, 0.0}, "Jobs: 0 done, 0 failed of 0; 0.0 pages/s", "Jobs: 0 done, 0 failed of 0 in 0.0 s; 0.0 pages/s"},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(velloc::cmd::ProgressLine(c.counts), c.live);
    EXPECT_EQ(velloc::cmd::SummaryLine(c.counts), c.summary);
  }
  // A shard's run names its shard first.
  const ProgressCounts shard{4, 1, 1, 1.0};
  // The shard label is put first with ": ". Here (1+1)/1.0 gives 2.0 pages/s, and 2 remaining jobs
  // at 2/s give 1 s left.
  EXPECT_EQ(velloc::cmd::ProgressLine(shard, "Shard 2/3"), "Shard 2/3: Jobs: 1 done, 1 failed of 4; 2.0 pages/s; 1 s left");
  EXPECT_EQ(velloc::cmd::SummaryLine(shard, "Shard 2/3"),
            "Shard 2/3: Jobs: 1 done, 1 failed of 4 in 1.0 s; 2.0 pages/s; 2 not run");
}

}  // namespace
