// The direct road from page to PNG file: when the capture has nothing to do with the pixels (no
// crop, watermark, gray, callback, scaling or resolution), the browser's PNG pictures of the page
// make the file: one picture as it is, the bands of a long page joined without decoding them. This
// saves decoding the pictures into the bitmap and encoding them again, which on a long page costs
// more than drawing it.
#include <string>
#include <vector>

#include "capture_pixels.h"
#include "com_ole.h"
#include "image_file.h"
#include "png_band_join.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloc_page.h"
#include "velloc_page_parts.h"

using velloc::ComPtr;

namespace {

bool IsPng(const char16_t* type) {
  return type != nullptr && (Str_CompareNoCaseW(type, u"png") || Str_CompareNoCaseW(type, u"image/png"));
}

bool NeedsNoPixels(const VellocStruct* velloc, const CaptureImageSettingsStruct* settings, int width, int height) {
  return IsPng(settings->ImageType) && settings->CropLeft == 0 && settings->CropTop == 0 &&
         settings->CropRight == 0 && settings->CropBottom == 0 &&
         (settings->WatermarkFilename == nullptr || settings->WatermarkFilename[0] == 0) &&
         settings->ImageGrayscale != 1 && settings->ImageResolution <= 0 && velloc->CaptureCallback == nullptr &&
         width == velloc->CurrentBrowserWidth && height == velloc->CurrentBrowserHeight;
}

}  // namespace

extern "C" int Velloc_SavePagePicture(VellocStruct* velloc, const CaptureImageSettingsStruct* settings, int width,
                                      int height, const char16_t* fileName, const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(settings);
  TARN_CHECK_POINTER(fileName);
  if (!NeedsNoPixels(velloc, settings, width, height) || velloc->OleObject == nullptr) return -1;
  ComPtr<IPagePicture> picture;
  if (FAILED(velloc->OleObject->QueryInterface(IID_IPagePicture, picture.PutVoid())) || !picture) return -1;
  ComPtr<IHTMLDocument2> document;
  if (!Velloc_GetTopDocument(velloc, velloc->TopDispatch, document.Put())) return -1;  // the drawing says why

  if (!CapturePixels_CheckFileName(fileName, errors)) return 0;
  const RECT page{0, 0, width, height};
  std::vector<std::vector<uint8_t>> bands;
  const HRESULT drawn = picture->DrawPng(&page, &bands);
  if (drawn == S_FALSE) return -1;
  if (FAILED(drawn)) {
    Velloc_SetError(velloc, u"Unable to capture image [0x%08X]", static_cast<uint32_t>(drawn));
    return 0;
  }
  std::vector<uint8_t> png;
  if (bands.size() == 1) {
    png = std::move(bands.front());
  } else {
    std::string why;
    png = velloc::PngBands_Join(bands, static_cast<uint32_t>(width), static_cast<uint32_t>(height), why);
    if (png.empty()) {
      DEBUG_LOG("The page's pictures cannot be joined (%s): drawing it instead\n", why.c_str());
      return -1;
    }
  }
  bands.clear();
  ImageFile file;
  if (!file.Open(ImagePath_ToUtf8(fileName)) || fwrite(png.data(), 1, png.size(), file.Stream()) != png.size() ||
      !file.Commit()) {
    Velloc_SetError(velloc, u"Cannot create image (chk permissions)");
    return 0;
  }
  return 1;
}
