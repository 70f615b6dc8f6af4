// Image files written under a hidden temporary name: what a program that must end at once removes.
#include <gtest/gtest.h>

#include "image_file.h"
#include "image_test_support.h"

namespace {

TEST(ImageFile, UnfinishedFilesAreRemovedOnRequestAndFinishedOnesKept) {
  ScratchDirectory scratch;
  ImageFile finished;
  ASSERT_TRUE(finished.Open(scratch.File("done.png")));
  fputs("whole", finished.Stream());
  ASSERT_TRUE(finished.Commit());
  ImageFile unfinished;
  ASSERT_TRUE(unfinished.Open(scratch.File("half.png")));
  fputs("half", unfinished.Stream());
  ASSERT_EQ(scratch.Entries().size(), 2u);  // done.png and the hidden .half.png.XXXXXX

  ImageFile_RemoveUnfinished();
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"done.png"});
  unfinished.Abandon();
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"done.png"});
}

}  // namespace
