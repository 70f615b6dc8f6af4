// The inner steps of page measurement and capture that the engine's page modules share with each
// other and with their tests: the frame set walk and its sums, and drawing the page into a bitmap.
#pragma once

#include "bitmap.h"
#include "capture_pixels.h"
#include "mshtml.h"
#include "page_arithmetic.h"
#include "velloc_instance.h"
#include "window.h"

// Capacity of the size list item of one frame (characters, terminator included).
inline constexpr int32_t VELLOC_FRAME_ITEM_SIZE = 320;

extern "C" {

// Adds the extent of a frame set to the accumulators; 0 only when its children cannot be listed.
int Velloc_GetFrameSetSize(VellocStruct* velloc, IHTMLElement* frameSet, uint32_t indent, int32_t* width,
                           int32_t* height);
// Adds one frame by its size list item. Returns 1.
int Velloc_AddFrameExtent(VellocStruct* velloc, FrameDirection direction, int32_t frameWidth, int32_t frameHeight,
                          int32_t innerWidth, int32_t innerHeight, const char16_t* item, uint32_t indent,
                          int32_t* width, int32_t* height);

// Draws the top document into the bitmap, sized to the rectangle first. 1 on success; 0 with the
// drawing call's failure code (0 when there was no document to draw).
int Velloc_RenderPage(VellocStruct* velloc, BitmapStruct* bitmap, const RECT* rect, HRESULT* failure);

// Writes the browser's own PNG picture of the page as the image file when the capture needs no pixel
// of its own. 1 saved; 0 failed (the error is set, a file name problem through the sink); -1 not
// taken (draw and encode as usual).
int Velloc_SavePagePicture(VellocStruct* velloc, const CaptureImageSettingsStruct* settings, int width, int height,
                           const char16_t* fileName, const CaptureErrorSinkStruct* errors);

// Where page pixels land in the image a capture of a page of the given size writes: image x =
// (page x - OffsetX) * ScaleX, likewise for y (the crop insets move the page, the output size scales it).
typedef struct {
  int32_t OffsetX;
  int32_t OffsetY;
  float ScaleX;
  float ScaleY;
} PageToImageStruct;
// 0 when the output size cannot be determined (the mapping is then the identity).
int Velloc_GetPageToImage(const VellocStruct* velloc, int32_t pageWidth, int32_t pageHeight,
                          PageToImageStruct* mapping);

}  // extern "C"
