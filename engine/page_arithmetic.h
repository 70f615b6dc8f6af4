// The numbers of page measurement, apart from the document objects they are read from: how the
// body's and the root element's scroll sizes make one page size, the browser size limits, the
// document type a declaration names, and how the frames of a frame set add up by its size list.
//
// Conventions: results are 1 for success and 0 for failure; texts are UTF-16; sizes of buffers in
// characters, terminator included.
#pragma once

#include <stdint.h>

#include <string>

// Document type codes.
inline constexpr int32_t DOCTYPE_NONE = 0;
inline constexpr int32_t DOCTYPE_XHTML_STRICT = 1;
inline constexpr int32_t DOCTYPE_XHTML_TRADITIONAL = 2;

// The scroll sizes of one document, as read after the measurement scroll.
struct PageScrollSizesStruct {
  int32_t BodyWidth;
  int32_t BodyHeight;
  int32_t RootWidth;
  int32_t RootHeight;
};

// The width is the larger scroll width. The height is the larger scroll height, except on a
// top-level page that is not XHTML Strict whose root element reports a smaller height of 2 or more
// that is not just the minimum browser height: there the root element's height is the page's.
void PageSize_Combine(const PageScrollSizesStruct* sizes, int isFrameDocument, int32_t docType,
                      int32_t browserHeightMinimum, int32_t* width, int32_t* height);

// The browser size settings (0 = not set; minima and maxima count only above 0).
struct BrowserLimitsStruct {
  int32_t Width;
  int32_t Height;
  int32_t WidthMinimum;
  int32_t HeightMinimum;
  int32_t WidthMaximum;
  int32_t HeightMaximum;
};

// A fixed size replaces, then the minima raise and the maxima lower (a maximum wins over a
// minimum). 0 when either side comes out 0; width and height hold the bounded pair either way.
int PageSize_ApplyLimits(const BrowserLimitsStruct* limits, int32_t* width, int32_t* height);

// The code of the XHTML declaration a comment's text names, ASCII case ignored; DOCTYPE_NONE when
// it names none.
int32_t DocType_FromText(const char16_t* text);

// ---- Frame sets ---------------------------------------------------------------------------------
enum FrameDirection : int32_t {
  FRAME_COLUMNS = 0,  // side by side: widths add up, the height is the largest
  FRAME_ROWS = 1,     // stacked: heights add up, the width is the largest
};

// The size list of a frame set and its direction: the cols text when it is not empty, else the
// rows text, else "*" as columns. Null texts count as empty.
FrameDirection FrameSet_ChooseList(const char16_t* cols, const char16_t* rows, std::u16string* list);

// What one frame added.
struct FrameExtentStruct {
  int32_t AddWidth;
  int32_t AddHeight;
  int Widened;  // 1 when the side across the direction grew to the frame's
};

// Adds one frame of the given size (and the size of the frames inside it) to the accumulators by
// its size list item: a proportional item ("*" first, or any item with '%') adds the frame's own
// extent (plus the inner one when that differs) times its percentage; any other item adds its
// leading integer of pixels.
void FrameExtent_Add(FrameDirection direction, int32_t frameWidth, int32_t frameHeight, int32_t innerWidth,
                     int32_t innerHeight, const char16_t* item, int32_t* width, int32_t* height,
                     FrameExtentStruct* added);

extern "C" {

// Copies item `index` (from 0) of a comma-separated list into the buffer. 1 when the item exists;
// 0, with the buffer untouched, when the list has fewer items.
int Velloc_GetListItem(const char16_t* list, int32_t index, char16_t* buffer, int32_t length);

}  // extern "C"
