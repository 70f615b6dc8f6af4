// The pixel steps of a capture, between drawing the page into the engine's bitmap and the image
// file: the output size, the image directory, crop, watermark, grayscale, the capture callback,
// and scaling and saving. The capture operation calls them with its settings; failures that the
// job reports go to an error sink (the engine's error text), each as its own text.
//
// Output size: the requested size, or the page size when both are 0; a side left at 0 follows the
// page's aspect ratio. The maxima (0 = none) shrink that size, keeping its aspect ratio, until
// neither is exceeded; they never enlarge it.
//
// Conventions: results are 1 for success and 0 for failure; texts are UTF-16.
#pragma once

#include <stdint.h>

#include "bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t ImageWidth;  // requested output size; 0 = derive
  int32_t ImageHeight;
  int32_t ImageWidthMaximum;  // 0 = no bound
  int32_t ImageHeightMaximum;
  int32_t CropLeft;  // pixels cut from each edge of the page
  int32_t CropTop;
  int32_t CropRight;
  int32_t CropBottom;
  const char16_t* WatermarkFilename;  // 24-bit BMP; null or empty = none
  float WatermarkPositionX;           // 0 = left edge .. 1 = right edge
  float WatermarkPositionY;           // 0 = bottom edge .. 1 = top edge
  float WatermarkOpacity;             // 0 .. 1
  int32_t ImageGrayscale;             // 1 = gray
  const char16_t* ImageType;          // encoder type text ("jpg", "png", "image/tiff", ...)
  int32_t ImageQuality;
  int32_t ImageResolution;  // dots per inch written when above 0
} CaptureImageSettingsStruct;

typedef struct {
  void (*Report)(void* context, const char16_t* text);
  void* Context;
} CaptureErrorSinkStruct;

// Offered the finished image before it is saved; setting *saveToFile to anything but 1 keeps the
// file from being written.
typedef void (*CapturePixelsCallback)(void* context, HBITMAP bitmap, int32_t* saveToFile);

// Output size for a page. Reports "Cannot automatically determine page size" and returns 0 when
// either side comes out below 2.
int CapturePixels_OutputSize(const CaptureImageSettingsStruct* settings, int pageWidth, int pageHeight, int* width,
                             int* height, const CaptureErrorSinkStruct* errors);
// Whether the memory available now holds the page's bitmap and the image scaled from it. Reports
// "Image too large [WxH]" and returns 0 when it does not (nothing should be drawn then).
int CapturePixels_CheckBudget(int pageWidth, int pageHeight, int imageWidth, int imageHeight,
                              const CaptureErrorSinkStruct* errors);
// Creates the image file's directory with its missing parents. Reports "Unable to create image
// directory [...]" and returns 0 when that fails (the capture goes on).
int CapturePixels_CreateDirectory(const char16_t* imageFileName, const CaptureErrorSinkStruct* errors);
// Replaces *bitmap by the part the crop insets leave of the page (nothing when they are all 0).
int CapturePixels_Crop(BitmapStruct** bitmap, const CaptureImageSettingsStruct* settings,
                       const CaptureErrorSinkStruct* errors);
// Multiplies the watermark file into the image at its position and opacity. Rows count from the
// bottom, in storage order: a watermark file stored top-down lands upside down.
int CapturePixels_Watermark(BitmapStruct* bitmap, const CaptureImageSettingsStruct* settings,
                            const CaptureErrorSinkStruct* errors);
// Whether the file system can hold the image file's name and path. Reports why not and returns 0.
int CapturePixels_CheckFileName(const char16_t* fileName, const CaptureErrorSinkStruct* errors);
// Scales the image to width x height and writes it with the settings' type, quality and resolution.
int CapturePixels_Save(BitmapStruct* bitmap, const CaptureImageSettingsStruct* settings, int width, int height,
                       const char16_t* fileName, const CaptureErrorSinkStruct* errors);
// Crop, watermark, grayscale, the callback, then the save unless the callback declined it. Returns
// 0 when a step failed; a failed crop or watermark writes no file.
int CapturePixels_Finish(BitmapStruct** bitmap, const CaptureImageSettingsStruct* settings, int width, int height,
                         const char16_t* fileName, CapturePixelsCallback callback, void* callbackContext,
                         const CaptureErrorSinkStruct* errors);

#ifdef __cplusplus
}
#endif
