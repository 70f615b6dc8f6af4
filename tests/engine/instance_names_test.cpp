// Engine instance: output file names drawn from the instance's masks, URL, title and image index,
// and the image type picked by the output path.
#include <gtest/gtest.h>

#include <string>

#include "velloc.h"
#include "velloc_instance.h"

namespace {

class InstanceNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, Velloc_Create(&velloc_));
    Velloc_SetUrl(velloc_, u"http://www.example.com/dir/page.html?x=1");
  }
  void TearDown() override { Velloc_Destroy(&velloc_); }

  std::u16string ImageType() {
    char16_t type[VELLOC_PATH_SIZE];
    Velloc_GetImageType(velloc_, type, VELLOC_PATH_SIZE);
    return type;
  }

  VellocStruct* velloc_ = nullptr;
};

TEST_F(InstanceNamesTest, OutputPathPicksAKnownImageTypeFromItsExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* type;
  };
  const Case cases[] = {
      {u"/shots/x.JPEG", u"jpeg"}, {u"/shots/x.png", u"png"}, {u"/shots/x.Gif", u"gif"},
      {u"/shots/x.tif", u"gif"},  // unknown extension: the type stays as it was
      {u"/shots/x", u"gif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1, Velloc_SetOutputPath(velloc_, c.path));
    EXPECT_EQ(std::u16string(c.type), ImageType()) << std::string(c.path, c.path + 12);
    char16_t path[VELLOC_PATH_SIZE];
    Velloc_GetOutputPath(velloc_, path, VELLOC_PATH_SIZE);
    EXPECT_EQ(std::u16string(c.path), path);
  }
}

TEST_F(InstanceNamesTest, NamesExpandTheMasksWithTheJobsValues) {
  Velloc_SetTitle(velloc_, u"A/B: C?");
  Velloc_SetOutputPath(velloc_, u"/shots/%h-%u");
  Velloc_SetHtmlFilename(velloc_, u"/pages/%p");
  Velloc_SetLinkFilename(velloc_, u"/links/%d.txt");

  char16_t name[VELLOC_PATH_SIZE];
  EXPECT_NE(0, Velloc_GetImageFilename(velloc_, name, VELLOC_PATH_SIZE));
  EXPECT_EQ(std::u16string(u"/shots/www.example.com-AB C.jpg"), name);  // default image type
  EXPECT_NE(0, Velloc_GetHtmlFilename(velloc_, name, VELLOC_PATH_SIZE));
  EXPECT_EQ(std::u16string(u"/pages/dirpage.html.htm"), name);
  EXPECT_NE(0, Velloc_GetLinkFilename(velloc_, name, VELLOC_PATH_SIZE));
  EXPECT_EQ(std::u16string(u"/links/example.com.txt"), name);

  // Several images per page: the name carries the number of the image being taken.
  Velloc_SetImageWaitLoop(velloc_, 3);
  velloc_->ImageLoopCount = 1;
  Velloc_GetImageFilename(velloc_, name, VELLOC_PATH_SIZE);
  EXPECT_EQ(std::u16string(u"/shots/www.example.com-AB C-2.jpg"), name);
}

TEST_F(InstanceNamesTest, EmptySideFileMasksGiveNoName) {
  char16_t name[VELLOC_PATH_SIZE] = u"left over";
  EXPECT_EQ(0, Velloc_GetHtmlFilename(velloc_, name, VELLOC_PATH_SIZE));
  EXPECT_EQ(0, Velloc_GetLinkFilename(velloc_, name, VELLOC_PATH_SIZE));
  EXPECT_EQ(u'\0', name[0]);  // the link getter empties the buffer first
}

}  // namespace
