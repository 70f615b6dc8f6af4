// Page measurement arithmetic: the body/root combination, the browser limits, declaration markers,
// size list items and the frame set sums.
#include <gtest/gtest.h>

#include <string>

#include "page_arithmetic.h"
#include "tarn-str.h"

namespace {

// Each case's sizes read, going by the case names, as body width, body height, root width, root
// height. In every case the width is the larger of the two widths: 800 against 1000 gives 1000,
// and 1300 against 1024 gives 1300. The height is where the cases differ. A top page with no
// declaration takes the root's height, 1200 or 2, unless that height is 0, 1 or equal to the
// height minimum; then the body's 5000 is kept.
TEST(PageSize, CombinesBodyAndRootScrollSizes) {
  struct Case {
    const char* name;
    PageScrollSizesStruct sizes;
    // Nonzero for a frame, where the larger of the two heights is kept: 5000 over the root's 1200.
    int isFrame;
    // One of the codes DocType_FromText returns. The two XHTML codes decide the height outright:
    // Strict keeps the body's 5000 and Traditional takes the root's 1200.
    int32_t docType;
    // On a top page, a root height equal to this value is not taken: with 1200 here the body's
    // 5000 stays.
    int32_t heightMinimum;
    int32_t width, height;
  } cases[] = {
      {"root shorter than body on a top page", {800, 5000, 1000, 1200}, 0, DOCTYPE_NONE, 0, 1000, 1200},
      {"XHTML Strict keeps the body", {800, 5000, 1000, 1200}, 0, DOCTYPE_XHTML_STRICT, 0, 1000, 5000},
      {"XHTML Traditional takes the root", {800, 5000, 1000, 1200}, 0, DOCTYPE_XHTML_TRADITIONAL, 0, 1000, 1200},
      {"frame keeps the larger", {800, 5000, 1000, 1200}, 1, DOCTYPE_NONE, 0, 1000, 5000},
      {"root equal to the minimum height", {800, 5000, 1000, 1200}, 0, DOCTYPE_NONE, 1200, 1000, 5000},
      {"root height 0", {800, 5000, 1000, 0}, 0, DOCTYPE_NONE, 0, 1000, 5000},
      {"root height 1", {800, 5000, 1000, 1}, 0, DOCTYPE_NONE, 0, 1000, 5000},
      {"root height 2", {800, 5000, 1000, 2}, 0, DOCTYPE_NONE, 0, 1000, 2},
      {"body height 1", {800, 1, 1000, 700}, 0, DOCTYPE_NONE, 0, 1000, 700},
      {"body wider, root taller", {1300, 400, 1024, 768}, 0, DOCTYPE_NONE, 0, 1300, 768},
  };
  for (const Case& c : cases) {
    // Both outputs start at -1, so a side the call never writes fails against every expected
    // value, none of which is negative.
    int32_t width = -1, height = -1;
    PageSize_Combine(&c.sizes, c.isFrame, c.docType, c.heightMinimum, &width, &height);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

// The name gives the order. A fixed width or height replaces the request, then the minima raise
// it, then the maxima lower it. So with minimum 1024 and maximum 800, a request of 500 rises to
// 1024 and ends at 800. A fixed 1280 under a maximum of 1000 ends at 1000. Any limit of 0 or below
// counts as none.
TEST(PageSize, BrowserLimitsFixThenRaiseThenLower) {
  struct Case {
    const char* name;
    BrowserLimitsStruct limits;  // width, height, minima, maxima
    int32_t width, height;       // requested
    // 1 when a usable size comes out. 0 only for a zero width that no setting fixes, with both
    // values left as requested. A zero height fixed to 600 by the setting still succeeds.
    int result;
    int32_t expectWidth, expectHeight;
  } cases[] = {
      {"no limits", {0, 0, 0, 0, 0, 0}, 1000, 3000, 1, 1000, 3000},
      {"maximum wins over minimum", {0, 0, 1024, 0, 800, 0}, 500, 3000, 1, 800, 3000},
      {"fixed width replaces the page's", {1280, 0, 0, 0, 0, 0}, 900, 3000, 1, 1280, 3000},
      {"fixed width is still bounded", {1280, 0, 0, 0, 1000, 0}, 900, 3000, 1, 1000, 3000},
      {"minima raise", {0, 0, 1024, 768, 0, 0}, 300, 200, 1, 1024, 768},
      {"maxima lower", {0, 0, 0, 0, 1200, 2000}, 1300, 30000, 1, 1200, 2000},
      {"limits of 0 or less are none", {0, 0, -5, -5, -1, 0}, 300, 200, 1, 300, 200},
      {"zero width fails", {0, 0, 0, 0, 0, 0}, 0, 3000, 0, 0, 3000},
      {"zero height fixed by the setting", {0, 600, 0, 0, 0, 0}, 1000, 0, 1, 1000, 600},
  };
  for (const Case& c : cases) {
    // Width and height are both input and output: the call reads the page's request from them and
    // writes the limited size back.
    int32_t width = c.width, height = c.height;
    EXPECT_EQ(PageSize_ApplyLimits(&c.limits, &width, &height), c.result) << c.name;
    EXPECT_EQ(width, c.expectWidth) << c.name;
    EXPECT_EQ(height, c.expectHeight) << c.name;
  }
}

// A text naming XHTML with Strict or Traditional is matched in any ASCII case, anywhere in the
// text, and when both appear the later marker decides. "HTML 4.01 Strict" shows that Strict
// without XHTML is not enough. An empty text and a null pointer both give DOCTYPE_NONE.
TEST(DocType, MarkersIgnoreAsciiCaseAndTheLaterWins) {
  struct Case {
    const char16_t* text;
    int32_t code;
  } cases[] = {
      {u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"xhtml1-strict.dtd\">", DOCTYPE_XHTML_STRICT},
      {u"<!doctype html public \"-//w3c//dtd xhtml 1.0 strict//en\">", DOCTYPE_XHTML_STRICT},
      {u"XHTML 1.1 Strict", DOCTYPE_XHTML_STRICT},
      {u"XHTML 1.0 Traditional", DOCTYPE_XHTML_TRADITIONAL},
      {u"xhtml 1.1 TRADITIONAL", DOCTYPE_XHTML_TRADITIONAL},
      {u"XHTML 1.0 Strict and XHTML 1.0 Traditional", DOCTYPE_XHTML_TRADITIONAL},
      {u"<!DOCTYPE html>", DOCTYPE_NONE},
      {u"<!-- HTML 4.01 Strict -->", DOCTYPE_NONE},
      {u"", DOCTYPE_NONE},
  };
  for (const Case& c : cases) {
    // The UTF-16 text is converted into a 512-byte buffer only so that a failing case can print
    // it; the buffer's size is passed as the limit.
    std::string narrow(512, '\0');
    Str_WideToUtf8(narrow.data(), c.text, static_cast<int>(narrow.size()));
    EXPECT_EQ(DocType_FromText(c.text), c.code) << narrow.c_str();
  }
  EXPECT_EQ(DocType_FromText(nullptr), DOCTYPE_NONE);
}

// An item is the text between commas exactly as it stands: the space in " 75%" is kept, and ",,"
// holds one empty item. An empty list has a single empty item at index 0. An index past the last
// item, or below zero, returns 0 and leaves the buffer untouched.
TEST(SizeList, ItemsBetweenCommasAsTheyStand) {
  struct Case {
    const char16_t* list;
    int32_t index;
    int result;
    std::u16string item;  // what the buffer holds afterwards (it starts as "keep")
  } cases[] = {
      {u"200,*", 0, 1, u"200"},         {u"200,*", 1, 1, u"*"},
      {u"200,*", 2, 0, u"keep"},        {u"25%, 75%", 1, 1, u" 75%"},
      {u"a,,b", 1, 1, u""},             {u"", 0, 1, u""},
      {u"", 1, 0, u"keep"},             {u"*", -1, 0, u"keep"},
      {u"1,2,3,4,5,6,7,8,9,10", 9, 1, u"10"},
  };
  for (const Case& c : cases) {
    // Starts as "keep", so a call that writes nothing can be told apart from one that writes an
    // empty item.
    char16_t buffer[16] = u"keep";
    EXPECT_EQ(Velloc_GetListItem(c.list, c.index, buffer, 16), c.result) << c.index;
    EXPECT_EQ(std::u16string(buffer), c.item) << c.index;
  }
  // A long item is cut to the buffer and stays terminated.
  char16_t small[4] = u"xyz";
  // The size is counted in char16_t units including the terminator: with 4 units, "12345" becomes
  // "123" and the result is still 1.
  EXPECT_EQ(Velloc_GetListItem(u"12345,6", 0, small, 4), 1);
  EXPECT_EQ(std::u16string(small), u"123");
}

// A non-empty cols wins and gives columns. An empty or null cols falls to rows. When both are
// empty or null, the list is "*" and the direction is columns.
TEST(FrameSet, ListAndDirectionFromColsOrRows) {
  struct Case {
    const char16_t* cols;
    const char16_t* rows;
    FrameDirection direction;
    std::u16string list;
  } cases[] = {
      {u"200,*", nullptr, FRAME_COLUMNS, u"200,*"},
      {u"200,*", u"50%,50%", FRAME_COLUMNS, u"200,*"},
      {u"", u"50%,50%", FRAME_ROWS, u"50%,50%"},
      {nullptr, u"50%,50%", FRAME_ROWS, u"50%,50%"},
      {nullptr, nullptr, FRAME_COLUMNS, u"*"},
      {u"", u"", FRAME_COLUMNS, u"*"},
  };
  for (const Case& c : cases) {
    std::u16string list;
    EXPECT_EQ(FrameSet_ChooseList(c.cols, c.rows, &list), c.direction);
    EXPECT_EQ(list, c.list);
  }
}

// Frames added one after another into fresh accumulators.
struct FrameCase {
  const char* name;
  FrameDirection direction;
  // One frame's outer size, its inner size and the size-list item that governs how it adds up.
  struct Frame {
    int32_t width, height, innerWidth, innerHeight;
    const char16_t* item;
  } frames[3];
  // How many of the three slots a case uses; the slots it leaves out stay zero.
  int frameCount;
  int32_t width, height;
};

// Worked through the cases: for "200,*", the item "200" adds 200 to the width whatever the frame's
// own 180, and "*" adds its 1000, giving 1200. The height keeps the larger, 900. "50%" adds half
// of its own 600 per row, giving 600. "12.5%" of 999 is 124.875, truncated to 124. "2*" adds 2 and
// " *" adds 0.
TEST(FrameSet, FramesAddUpByTheirItems) {
  const FrameCase cases[] = {
      {"cols 200,*", FRAME_COLUMNS, {{180, 900, 180, 900, u"200"}, {1000, 700, 1000, 700, u"*"}}, 2, 1200, 900},
      {"rows 50%,50%", FRAME_ROWS, {{1000, 600, 1000, 600, u"50%"}, {1000, 600, 1000, 600, u"50%"}}, 2, 1000, 600},
      {"no list: all proportional columns", FRAME_COLUMNS, {{300, 200, 300, 200, u"*"}, {400, 500, 400, 500, u"*"}},
       2, 700, 500},
      {"2* is two pixels", FRAME_COLUMNS, {{500, 100, 500, 100, u"2*"}}, 1, 2, 100},
      {"blank then star is zero pixels", FRAME_COLUMNS, {{500, 100, 500, 100, u" *"}}, 1, 0, 100},
      {"pixel rows take the larger inner width", FRAME_ROWS, {{300, 80, 900, 40, u"100"}}, 1, 900, 100},
      {"inner frames add to a proportional frame", FRAME_COLUMNS, {{500, 400, 300, 200, u"*"}}, 1, 800, 600},
      {"percent truncates in single precision", FRAME_COLUMNS, {{999, 10, 999, 10, u"12.5%"}}, 1, 124, 10},
  };
  for (const FrameCase& c : cases) {
    // The accumulators start at zero and carry over from frame to frame within one case.
    int32_t width = 0, height = 0;
    for (int i = 0; i < c.frameCount; ++i) {
      const auto& f = c.frames[i];
      // Fresh for each frame, so it holds only what that one frame added.
      FrameExtentStruct added{};
      FrameExtent_Add(c.direction, f.width, f.height, f.innerWidth, f.innerHeight, f.item, &width, &height, &added);
    }
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

// A column frame 400 high against an accumulated 500 leaves Widened at 0 and the height alone. One
// 600 high raises the height to 600, sets Widened to 1 and reports the 300 by 600 it added.
TEST(FrameSet, AddReportsWhetherTheCrossSideGrew) {
  int32_t width = 0, height = 500;
  FrameExtentStruct added{};
  FrameExtent_Add(FRAME_COLUMNS, 300, 400, 300, 400, u"*", &width, &height, &added);
  EXPECT_EQ(added.Widened, 0);
  EXPECT_EQ(height, 500);
  FrameExtent_Add(FRAME_COLUMNS, 300, 600, 300, 600, u"*", &width, &height, &added);
  EXPECT_EQ(added.Widened, 1);
  EXPECT_EQ(added.AddWidth, 300);
  EXPECT_EQ(added.AddHeight, 600);
  EXPECT_EQ(height, 600);
}

}  // namespace
