// The page operations of an engine without a page: what they report and what they leave alone.
#include <gtest/gtest.h>

#include <string>

#include "tarn-str.h"
#include "velloc.h"
#include "velloc_instance.h"
#include "velloc_page.h"
#include "window.h"

namespace {

// Three bytes per UTF-16 unit gives room for the UTF-8 form of the whole error text, and the
// zeroed buffer starts empty.
std::string ErrorOf(VellocStruct* velloc) {
  char text[VELLOC_ERROR_SIZE * 3] = {};
  Str_WideToUtf8(text, velloc->ErrorText, sizeof text);
  return text;
}

class PageEngine : public ::testing::Test {
 protected:
  // Each test gets its own engine, and every case below starts from the engine as Velloc_Create
  // leaves it.
  void SetUp() override { ASSERT_EQ(Velloc_Create(&velloc_), 1); }
  void TearDown() override {
    // Whatever a stop posted to this thread's queue goes with the test.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    Velloc_Destroy(&velloc_);
  }
  VellocStruct* velloc_ = nullptr;
};

// In each case one side is 0 or 1, in the page size or in the image size. Each fails with only the
// size message, before any file name is set.
TEST_F(PageEngine, CaptureOfAPageTooSmallStopsBeforeDrawing) {
  struct Case {
    int32_t pageWidth, pageHeight, imageWidth, imageHeight;
  } cases[] = {{1, 3000, 0, 0}, {1000, 1, 0, 0}, {0, 0, 0, 300}, {1000, 3000, 1, 0}};
  for (const Case& c : cases) {
    // Cleared for each case, so the error compared is this case's alone and not one appended to an
    // earlier one.
    velloc_->ErrorText[0] = 0;
    velloc_->CurrentBrowserWidth = c.pageWidth;
    velloc_->CurrentBrowserHeight = c.pageHeight;
    velloc_->ImageWidth = c.imageWidth;
    velloc_->ImageHeight = c.imageHeight;
    EXPECT_EQ(Velloc_CaptureImage(velloc_), 0);
    // Only the size error: nothing was drawn, named or saved.
    EXPECT_EQ(ErrorOf(velloc_), "Cannot automatically determine page size. ");
    EXPECT_EQ(velloc_->ImageFileName[0], 0);
  }
}

// With a usable 100 by 50 page but no document, the call still returns 1. It records 100 by 50 as
// the captured size and takes the file name from the last part of the output path. Both messages
// are appended in order, each ending in a space.
TEST_F(PageEngine, CaptureWithoutAPageReportsTheMissingDocument) {
  velloc_->CurrentBrowserWidth = 100;
  velloc_->CurrentBrowserHeight = 50;
  Velloc_SetOutputPath(velloc_, u"/tmp/velloc-page-unit-never-written.png");
  EXPECT_EQ(Velloc_CaptureImage(velloc_), 1);
  EXPECT_EQ(ErrorOf(velloc_),
            "Unable to get document from frame dispatch (chk permissions). Unable to capture image [0x00000000]. ");
  EXPECT_EQ(std::u16string(velloc_->ImageFileName), u"velloc-page-unit-never-written.png");
  EXPECT_EQ(velloc_->CapturedImageWidth, 100);
  EXPECT_EQ(velloc_->CapturedImageHeight, 50);
}

TEST_F(PageEngine, PreparationWithoutATopBrowserFails) {
  EXPECT_EQ(Velloc_PreparePageCapture(velloc_), 0);
  EXPECT_EQ(ErrorOf(velloc_), "Unable to get document from frame dispatch (chk permissions). ");
}

// A request that would leave a side at 0 returns 0 and keeps the current 640 by 480, even with a
// maximum of -1 set. With minimum 1024 and maximum 800, the 500 request becomes 800, and the
// height is taken as requested.
TEST_F(PageEngine, LimitsThatLeaveZeroChangeNothing) {
  velloc_->CurrentBrowserWidth = 640;
  velloc_->CurrentBrowserHeight = 480;
  EXPECT_EQ(Velloc_ApplyBrowserLimits(velloc_, 0, 3000), 0);
  velloc_->BrowserWidthMaximum = -1;
  EXPECT_EQ(Velloc_ApplyBrowserLimits(velloc_, 1000, 0), 0);
  EXPECT_EQ(velloc_->CurrentBrowserWidth, 640);
  EXPECT_EQ(velloc_->CurrentBrowserHeight, 480);
  // A usable size is recorded even when there is no control to resize.
  velloc_->BrowserWidthMinimum = 1024;
  velloc_->BrowserWidthMaximum = 800;
  Velloc_ApplyBrowserLimits(velloc_, 500, 3000);
  EXPECT_EQ(velloc_->CurrentBrowserWidth, 800);
  EXPECT_EQ(velloc_->CurrentBrowserHeight, 3000);
}

// Without a browser, each call returns 0. Velloc_GetDocType with a null document still writes 0
// into type, over its -1.
TEST_F(PageEngine, ScriptsAndEventsNeedABrowser) {
  EXPECT_EQ(Velloc_ExecScript(velloc_, nullptr, u"1"), 0);
  EXPECT_EQ(Velloc_AttachDocumentEvents(velloc_), 0);
  EXPECT_EQ(Velloc_DetachDocumentEvents(velloc_), 0);
  int32_t type = -1;
  EXPECT_EQ(Velloc_GetDocType(nullptr, &type), 0);
  EXPECT_EQ(type, 0);
}

}  // namespace
