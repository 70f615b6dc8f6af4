// The HTML copy without a page: the job fails with its error text and is stopped; without a file
// name nothing is asked of the page at all.
#include <gtest/gtest.h>

#include <string>

#include "results_support.h"
#include "velloc.h"
#include "velloc_instance.h"
#include "velloc_results.h"

namespace {

class HtmlCopyTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_EQ(1, Velloc_Create(&velloc_));
  }
  void TearDown() override {
    if (velloc_ != nullptr) Velloc_Destroy(&velloc_);
    ScratchTest::TearDown();
  }
  VellocStruct* velloc_ = nullptr;
};

TEST_F(HtmlCopyTest, NoFileNameIsNothingToDo) {
  EXPECT_EQ(1, Velloc_SaveHtml(velloc_, nullptr));
  EXPECT_EQ(velloc_->ErrorText[0], 0);
  EXPECT_EQ(velloc_->StopRequested, 0);
}

TEST_F(HtmlCopyTest, NoDocumentFailsTheJobAndStopsIt) {
  Velloc_SetHtmlFilename(velloc_, Wide(directory_ + "/page").c_str());
  EXPECT_EQ(0, Velloc_SaveHtml(velloc_, nullptr));
  EXPECT_EQ(std::u16string(velloc_->ErrorText), u"Unable to get document from frame dispatch (chk permissions). ");
  EXPECT_EQ(velloc_->StopRequested, 1);
}

}  // namespace
