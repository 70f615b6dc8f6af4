// The process-wide feature controls set by the engine start.
#include <gtest/gtest.h>

#include "urlmon.h"
#include "velloc_browser.h"

// Each row is read back at process scope: CoInternetIsFeatureEnabled returns S_OK for an enabled
// feature and S_FALSE for a disabled one, so setup must leave add-on management and tabbed
// browsing off and the other six on.
TEST(InternetSetup, FeatureControlsAreSetForTheProcess) {
  ASSERT_EQ(Velloc_SetupInternet(nullptr), 1);
  const struct {
    INTERNETFEATURELIST feature;
    bool enabled;
  } expected[] = {
      {FEATURE_WEBOC_POPUPMANAGEMENT, true},     {FEATURE_ADDON_MANAGEMENT, false},
      {FEATURE_RESTRICT_FILEDOWNLOAD, true},     {FEATURE_RESTRICT_ACTIVEXINSTALL, true},
      {FEATURE_DISABLE_NAVIGATION_SOUNDS, true}, {FEATURE_TABBED_BROWSING, false},
      {FEATURE_BLOCK_INPUT_PROMPTS, true},       {FEATURE_SSLUX, true},
  };
  for (const auto& row : expected) {
    SCOPED_TRACE(row.feature);
    EXPECT_EQ(CoInternetIsFeatureEnabled(row.feature, GET_FEATURE_FROM_PROCESS), row.enabled ? S_OK : S_FALSE);
  }
  // Cleanup returns 1 on both calls, so a repeated call is not reported as a failure.
  EXPECT_EQ(Velloc_CleanupInternet(), 1);
  EXPECT_EQ(Velloc_CleanupInternet(), 1);  // nothing left to undo
}
