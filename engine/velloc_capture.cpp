// Taking the image of a prepared page: the output size, the file name and its directory, drawing
// the top document into the engine's bitmap, then the pixel steps (crop, watermark, gray, the
// caller's capture callback) and the encoded file.
#include <stdint.h>

#include <cmath>

#include "capture_pixels.h"
#include "com_ole.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloc.h"
#include "velloc_driver.h"
#include "velloc_page.h"
#include "velloc_presentation.h"
#include "velloc_page_parts.h"

using velloc::ComPtr;

namespace {

// The pixel steps report their failures into the job's error text.
void ReportCaptureError(void* context, const char16_t* text) {
  Velloc_SetError(static_cast<VellocStruct*>(context), u"%s", text);
}

// The caller's capture callback in the form the pixel steps call.
void OfferToCaller(void* context, HBITMAP bitmap, int32_t* saveToFile) {
  auto* velloc = static_cast<VellocStruct*>(context);
  velloc->CaptureCallback(velloc, velloc->CaptureUser, bitmap, saveToFile);
}

CaptureImageSettingsStruct CaptureSettingsOf(const VellocStruct* velloc) {
  CaptureImageSettingsStruct settings{};
  settings.ImageWidth = velloc->ImageWidth;
  settings.ImageHeight = velloc->ImageHeight;
  settings.ImageWidthMaximum = velloc->ImageWidthMaximum;
  settings.ImageHeightMaximum = velloc->ImageHeightMaximum;
  settings.CropLeft = velloc->ImageCrop.Left;
  settings.CropTop = velloc->ImageCrop.Top;
  settings.CropRight = velloc->ImageCrop.Right;
  settings.CropBottom = velloc->ImageCrop.Bottom;
  settings.WatermarkFilename = velloc->WatermarkFilename;
  settings.WatermarkPositionX = velloc->WatermarkPositionX;
  settings.WatermarkPositionY = velloc->WatermarkPositionY;
  settings.WatermarkOpacity = velloc->WatermarkOpacity;
  settings.ImageGrayscale = velloc->ImageGrayscale;
  settings.ImageType = velloc->ImageType;
  settings.ImageQuality = velloc->ImageQuality;
  settings.ImageResolution = velloc->ImageResolution;
  return settings;
}

// The name and extension of a path, without its directory.
const char16_t* NamePart(const char16_t* path) {
  const char16_t* name = path;
  for (const char16_t* c = path; *c != 0; ++c) {
    if (*c == u'/') name = c + 1;
  }
  return name;
}

}  // namespace

extern "C" {

int Velloc_CaptureImage(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  const CaptureErrorSinkStruct errors{ReportCaptureError, velloc};
  const CaptureImageSettingsStruct settings = CaptureSettingsOf(velloc);
  // The whole page, or the one element asked for.
  RECT area{};
  if (Velloc_PictureArea(velloc, &area) < 0) return 1;  // the error says why; there is no image
  const int32_t pageWidth = area.right;
  const int32_t pageHeight = area.bottom;
  int imageWidth = 0, imageHeight = 0;
  if ((pageWidth < 2 || pageHeight < 2) && Velloc_PageTimeReached(velloc)) {
    // Nothing of the page can be drawn at its time-out: the time-out is the reason.
    if (Velloc_GetPageStoppedAnswering(velloc)) {
      Velloc_SetError(velloc, u"Page stopped answering after its timeout [%d]", velloc->PageTimeout);
    } else {
      Velloc_SetError(velloc, u"Page load timeout [%d]", velloc->PageTimeout);
    }
    return 0;
  }
  if (!CapturePixels_OutputSize(&settings, pageWidth, pageHeight, &imageWidth, &imageHeight, &errors)) return 0;
  if (!CapturePixels_CheckBudget(pageWidth, pageHeight, imageWidth, imageHeight, &errors)) return 0;

  char16_t imageFilename[VELLOC_LONG_PATH_SIZE];
  imageFilename[0] = 0;
  if (!Velloc_GetImageFilename(velloc, imageFilename, VELLOC_LONG_PATH_SIZE)) {
    // A cut name would be another file's.
    Velloc_SetError(velloc, u"Image file name is longer than 4095 characters");
    return 1;
  }
  Str_CopyW(velloc->ImageFileName, NamePart(imageFilename), VELLOC_PATH_SIZE);
  CapturePixels_CreateDirectory(imageFilename, &errors);  // a failure is reported; the capture goes on
  velloc->CapturedImageWidth = imageWidth;
  velloc->CapturedImageHeight = imageHeight;
  DEBUG_LOG("Saving web page image [%!s %dx%d]\n", imageFilename, imageWidth, imageHeight);

  const RECT page{0, 0, pageWidth, pageHeight};
  HRESULT failure = S_OK;
  if (Velloc_SavePagePicture(velloc, &settings, imageWidth, imageHeight, imageFilename, &errors) >= 0) {
    // Written straight from the browser's picture, or failed with its reason.
  } else if (!Velloc_RenderPage(velloc, velloc->Bitmap, &page, &failure)) {
    Velloc_SetError(velloc, u"Unable to capture image [0x%08X]", static_cast<uint32_t>(failure));
  } else {
    CapturePixels_Finish(&velloc->Bitmap, &settings, imageWidth, imageHeight, imageFilename,
                         velloc->CaptureCallback != nullptr ? OfferToCaller : nullptr, velloc, &errors);
  }

  Velloc_Report(velloc, u"Image", u"%s", imageFilename);
  Velloc_Report(velloc, u"ImageWidth", u"%d", imageWidth);
  Velloc_Report(velloc, u"ImageHeight", u"%d", imageHeight);
  return 1;
}

int Velloc_GetPageToImage(const VellocStruct* velloc, int32_t pageWidth, int32_t pageHeight,
                          PageToImageStruct* mapping) {
  TARN_CHECK_POINTER(mapping);
  *mapping = PageToImageStruct{0, 0, 1.0f, 1.0f};
  const CaptureImageSettingsStruct settings = CaptureSettingsOf(velloc);
  // The page is drawn this many image pixels to its own; crop and output size are in image pixels.
  const float scale = Velloc_ImageScale(velloc);
  pageWidth = Velloc_ToImagePixels(velloc, pageWidth);
  pageHeight = Velloc_ToImagePixels(velloc, pageHeight);
  int imageWidth = 0, imageHeight = 0;
  if (!CapturePixels_OutputSize(&settings, pageWidth, pageHeight, &imageWidth, &imageHeight, nullptr)) return 0;
  // The crop cuts the page, and what is left is stretched to the output size.
  const int32_t shownWidth = pageWidth - settings.CropLeft - settings.CropRight;
  const int32_t shownHeight = pageHeight - settings.CropTop - settings.CropBottom;
  if (shownWidth <= 0 || shownHeight <= 0) return 0;
  mapping->OffsetX = static_cast<int32_t>(std::lround(settings.CropLeft / scale));
  mapping->OffsetY = static_cast<int32_t>(std::lround(settings.CropTop / scale));
  mapping->ScaleX = scale * static_cast<float>(imageWidth) / static_cast<float>(shownWidth);
  mapping->ScaleY = scale * static_cast<float>(imageHeight) / static_cast<float>(shownHeight);
  return 1;
}

int Velloc_RenderPage(VellocStruct* velloc, BitmapStruct* bitmap, const RECT* rect, HRESULT* failure) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(bitmap);
  TARN_CHECK_POINTER(rect);
  TARN_CHECK_POINTER(failure);
  *failure = S_OK;
  ComPtr<IHTMLDocument2> document;
  if (!Velloc_GetTopDocument(velloc, velloc->TopDispatch, document.Put())) {
    Velloc_SetError(velloc, u"Unable to get document from frame dispatch (chk permissions)");
    Velloc_Stop(velloc);
    return 0;
  }
  HDC dc = nullptr;
  if (!Bitmap_Resize(bitmap, rect->right - rect->left, rect->bottom - rect->top) || !Bitmap_GetDC(bitmap, &dc)) {
    *failure = E_OUTOFMEMORY;
    return 0;
  }
  const HRESULT drawn = OleDraw(document.Get(), DVASPECT_CONTENT, dc, rect);
  Bitmap_ReleaseDC(bitmap, dc);
  if (FAILED(drawn)) {
    *failure = drawn;
    return 0;
  }
  return 1;
}

}  // extern "C"
