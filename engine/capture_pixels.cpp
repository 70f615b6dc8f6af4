// The pixel steps of a capture: size, directory, crop, watermark, gray, callback, scale and save.
#include "capture_pixels.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "drawing.h"
#include "gdip.h"
#include "image_file.h"
#include "tarn-core.h"

namespace {

// Errors go to the sink only when both the sink and its Report function are set, otherwise they
// are dropped; the text pointer is only valid for the length of the call.
void Report(const CaptureErrorSinkStruct* errors, const std::u16string& text) {
  if (errors != nullptr && errors->Report != nullptr) errors->Report(errors->Context, text.c_str());
}

// Gives "text [value]"; a null value gives "text []".
std::u16string Bracketed(const char16_t* text, const char16_t* value) {
  return std::u16string(text) + u" [" + (value != nullptr ? value : u"") + u"]";
}

// A side left at 0 follows the page's aspect ratio (single precision, truncated).
void FillIn(int pageWidth, int pageHeight, int* width, int* height) {
  // Fills in a side only when exactly one side is 0. For a 1000x4000 page and a height of 800, the
  // width is 800 / 4000 * 1000 = 200. A page side that is not positive gives 0, which OutputSize
  // then refuses as below 2.
  if (*width == 0 && *height != 0) {
    *width = pageHeight > 0 ? static_cast<int>(static_cast<float>(*height) / pageHeight * pageWidth) : 0;
  } else if (*width != 0 && *height == 0) {
    *height = pageWidth > 0 ? static_cast<int>(static_cast<float>(*width) / pageWidth * pageHeight) : 0;
  }
}

// A name the file system cannot hold is said as such, not taken for a permission problem.
std::u16string NameTooLong(const char16_t* fileName) {
  // Sizes are counted in UTF-8 bytes, and the name is whatever follows the last '/'. An empty
  // result means both limits hold, which CheckFileName tests for.
  const std::string path = ImagePath_ToUtf8(fileName);
  const size_t slash = path.rfind('/');
  const size_t nameBytes = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (nameBytes > NAME_MAX) return u"Cannot create image, its file name is longer than 255 bytes";
  // PATH_MAX counts the terminating null, so a path of exactly PATH_MAX bytes is already too long.
  if (path.size() >= PATH_MAX) return u"Cannot create image, its path is longer than 4095 bytes";
  return u"";
}

}  // namespace

int CapturePixels_OutputSize(const CaptureImageSettingsStruct* settings, int pageWidth, int pageHeight, int* width,
                             int* height, const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(settings);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  int w = settings->ImageWidth, h = settings->ImageHeight;
  if (w == 0 && h == 0) {
    w = pageWidth;
    h = pageHeight;
  }
  const int maxW = settings->ImageWidthMaximum, maxH = settings->ImageHeightMaximum;
  // The maxima are applied to a filled-in copy, so the aspect ratio comes from the full size even
  // when a side was requested as 0.
  if (maxW > 0 || maxH > 0) {
    int fullW = w, fullH = h;
    FillIn(pageWidth, pageHeight, &fullW, &fullH);
    if (fullW > 0 && fullH > 0) {
      // For a full size of 1600x1200 with maxima of 800x800: scaleW is 0.5 and scaleH is 0.667, so
      // the width bound is tighter, giving w = 800 and h = 1200 * 800 / 1600 = 600.
      double scaleW = maxW > 0 && fullW > maxW ? static_cast<double>(maxW) / fullW : 1.0;
      double scaleH = maxH > 0 && fullH > maxH ? static_cast<double>(maxH) / fullH : 1.0;
      // The tighter bound takes its maximum exactly; the other side follows the ratio.
      if (scaleW < 1.0 && scaleW <= scaleH) {
        w = maxW;
        h = static_cast<int>(static_cast<double>(fullH) * maxW / fullW);
      } else if (scaleH < 1.0) {
        h = maxH;
        w = static_cast<int>(static_cast<double>(fullW) * maxH / fullH);
      }
    }
  }
  // After bounding, both sides are set and this call changes nothing; when no bound applied, it
  // derives a side left at 0.
  FillIn(pageWidth, pageHeight, &w, &h);
  *width = w;
  *height = h;
  // The size is written out even on failure.
  if (w < 2 || h < 2) {
    Report(errors, u"Cannot automatically determine page size");
    return 0;
  }
  return 1;
}

int CapturePixels_CreateDirectory(const char16_t* imageFileName, const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(imageFileName);
  std::u16string name(imageFileName);
  size_t slash = name.rfind(u'/');
  // A name with no slash, or one whose only slash is the leading one, has no directory to create.
  if (slash == std::u16string::npos || slash == 0) return 1;
  // The directory keeps its trailing slash; errno is read right after the failed call so that
  // nothing else overwrites it.
  std::u16string directory = name.substr(0, slash + 1);
  if (ImagePath_MakeDirectories(ImagePath_ToUtf8(directory.c_str()))) return 1;
  DEBUG_LOG("Error: Unable to create image directory [%!s] [%s]\n", directory.c_str(), strerror(errno));
  Report(errors, Bracketed(u"Unable to create image directory", directory.c_str()));
  return 0;
}

int CapturePixels_Crop(BitmapStruct** bitmap, const CaptureImageSettingsStruct* settings,
                       const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(bitmap);
  TARN_CHECK_POINTER(settings);
  if (settings->CropLeft == 0 && settings->CropTop == 0 && settings->CropRight == 0 && settings->CropBottom == 0) {
    return 1;
  }
  int pageWidth = 0, pageHeight = 0;
  Bitmap_GetWidth(*bitmap, &pageWidth);
  Bitmap_GetHeight(*bitmap, &pageHeight);
  // The crop rectangle, kept inside the page: no pixel comes from outside the picture.
  int64_t left = std::max<int64_t>(0, settings->CropLeft);
  int64_t top = std::max<int64_t>(0, settings->CropTop);
  int64_t right = std::min<int64_t>(pageWidth, static_cast<int64_t>(pageWidth) - settings->CropRight);
  int64_t bottom = std::min<int64_t>(pageHeight, static_cast<int64_t>(pageHeight) - settings->CropBottom);
  if (right - left < 1 || bottom - top < 1) {
    DEBUG_LOG("Error: Crop insets leave nothing of the page [%d %d %d %d of %dx%d]\n", settings->CropLeft,
              settings->CropTop, settings->CropRight, settings->CropBottom, pageWidth, pageHeight);
    Report(errors, u"Unable to crop image");
    return 0;
  }
  // A rectangle that still covers the whole page, as negative insets give, keeps the original
  // bitmap.
  if (left == 0 && top == 0 && right == pageWidth && bottom == pageHeight) return 1;
  BitmapStruct* cropped = nullptr;
  HDC dc = nullptr;
  if (!Bitmap_Create(&cropped) || !Bitmap_Resize(cropped, static_cast<int>(right - left), static_cast<int>(bottom - top)) ||
      !Bitmap_GetDC(cropped, &dc) ||
      !Bitmap_CopyRect(*bitmap, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                       static_cast<int>(bottom - top), dc, 0, 0)) {
    // On any failure only the partial copy is freed, and the caller's bitmap is left as it was.
    if (cropped != nullptr) Bitmap_Destroy(&cropped);
    Report(errors, u"Unable to crop image");
    return 0;
  }
  // The old bitmap is freed only after the copy succeeded. Callers must not keep the old pointer.
  Bitmap_Destroy(bitmap);
  *bitmap = cropped;
  return 1;
}

int CapturePixels_Watermark(BitmapStruct* bitmap, const CaptureImageSettingsStruct* settings,
                            const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(settings);
  const char16_t* fileName = settings->WatermarkFilename;
  // A missing watermark setting counts as success.
  if (fileName == nullptr || fileName[0] == 0) return 1;
  struct stat status;
  // Existence is checked first so that a missing file and an unreadable file give different
  // messages.
  if (stat(ImagePath_ToUtf8(fileName).c_str(), &status) != 0) {
    Report(errors, Bracketed(u"Unable to find watermark file", fileName));
    return 0;
  }
  BitmapStruct* watermark = nullptr;
  if (!Bitmap_Create(&watermark) || !Bitmap_LoadFile(watermark, fileName)) {
    if (watermark != nullptr) Bitmap_Destroy(&watermark);
    Report(errors, Bracketed(u"Unable to load watermark bitmap (must be 24-bit)!", fileName));
    return 0;
  }
  const float positionX = settings->WatermarkPositionX, positionY = settings->WatermarkPositionY;
  const float opacity = settings->WatermarkOpacity;
  DEBUG_LOG("Applying watermark image [%!s X %.2f Y %.2f Opacity %.2f]\n", fileName, positionX, positionY, opacity);
  CanvasStruct* image = nullptr;
  CanvasStruct* mark = nullptr;
  Bitmap_GetCanvas(bitmap, &image);
  Bitmap_GetCanvas(watermark, &mark);
  int width = 0, height = 0, markWidth = 0, markHeight = 0;
  Canvas_GetSize(image, &width, &height);
  Canvas_GetSize(mark, &markWidth, &markHeight);
  // The origin is (size - markSize) * position. For a 1000-wide image, a 200-wide mark and a
  // position of 0.5, the origin is 400. A mark larger than the image is clamped to 0.
  const float originX = std::max(0.0f, width * positionX - markWidth * positionX);
  const float originY = std::max(0.0f, height * positionY - markHeight * positionY);
  const int x0 = static_cast<int>(originX), y0 = static_cast<int>(originY);
  // Storage rows: row 0 is the bottom of a bottom-up picture, so y0 counts from the bottom edge.
  for (int wy = 0, y = y0; y < height && wy < markHeight; ++wy, ++y) {
    for (int wx = 0, x = x0; x < width && wx < markWidth; ++wx, ++x) {
      uint32_t markPixel = 0, pixel = 0;
      Canvas_GetPixel(mark, wx, wy, &markPixel);
      Canvas_GetPixel(image, x, y, &pixel);
      uint32_t blended = 0;
      // Only the three low bytes are blended; the fourth byte of the result is 0.
      for (int shift = 0; shift <= 16; shift += 8) {
        int c = static_cast<int>(pixel >> shift & 0xFF);
        // This is a multiply blend: a mark channel of 255 keeps c and a channel of 0 gives black.
        // For c = 200 and a mark channel of 128, m = 100, and an opacity of 0.5 gives 150.
        int m = c * static_cast<int>(markPixel >> shift & 0xFF) / 255;
        // C + o (m - C) is o m + (1 - o) C, written so that m == C (white) gives C exactly.
        int value = static_cast<int>(static_cast<float>(c) + opacity * static_cast<float>(m - c));
        // The clamp keeps an opacity outside 0..1 from wrapping a channel.
        blended |= static_cast<uint32_t>(std::clamp(value, 0, 255)) << shift;
      }
      Canvas_SetPixel(image, x, y, blended);
    }
  }
  Bitmap_Destroy(&watermark);
  return 1;
}

int CapturePixels_CheckFileName(const char16_t* fileName, const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(fileName);
  const std::u16string tooLong = NameTooLong(fileName);
  if (tooLong.empty()) return 1;
  DEBUG_LOG("Error: %!s [%!s]\n", tooLong.c_str(), fileName);
  Report(errors, tooLong);
  return 0;
}

int CapturePixels_Save(BitmapStruct* bitmap, const CaptureImageSettingsStruct* settings, int width, int height,
                       const char16_t* fileName, const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(settings);
  TARN_CHECK_POINTER(fileName);
  // The name is checked before any image is built, so a name that is too long costs no encoding.
  if (!CapturePixels_CheckFileName(fileName, errors)) return 0;
  HBITMAP handle = nullptr;
  ImageStruct* image = nullptr;
  Bitmap_GetHandle(bitmap, &handle);
  if (!Image_Create(&image) || !Image_FromBitmap(image, handle)) {
    if (image != nullptr) Image_Destroy(&image);
    Report(errors, u"Unable to create bitmap");
    return 0;
  }
  ImageEncoderStruct* encoder = nullptr;
  ImageStruct* scaled = nullptr;
  int saved = 0;
  // If the encoder cannot be created, saved stays 0 and the same permission message is reported.
  if (ImageEncoder_Create(&encoder)) {
    // A type without a codec is logged here; the save below then fails and says so.
    ImageEncoder_SetType(encoder, settings->ImageType != nullptr ? settings->ImageType : u"jpg");
    ImageEncoder_SetQuality(encoder, settings->ImageQuality);
    if (settings->ImageResolution > 0) Image_SetResolution(image, static_cast<float>(settings->ImageResolution));
    // The short-circuit stops at the first failing step, while scaled is freed below whether or
    // not scaling worked.
    saved = Image_Create(&scaled) && Image_Scale(image, width, height, scaled) && Image_Save(scaled, fileName, encoder);
  }
  if (!saved) Report(errors, u"Cannot create image (chk permissions)");
  if (scaled != nullptr) Image_Destroy(&scaled);
  if (encoder != nullptr) ImageEncoder_Destroy(&encoder);
  Image_Destroy(&image);
  return saved;
}

int CapturePixels_Finish(BitmapStruct** bitmap, const CaptureImageSettingsStruct* settings, int width, int height,
                         const char16_t* fileName, CapturePixelsCallback callback, void* callbackContext,
                         const CaptureErrorSinkStruct* errors) {
  TARN_CHECK_POINTER(bitmap);
  TARN_CHECK_POINTER(settings);
  // A step that failed has been reported: no file is written that would pass for the asked image.
  if (!CapturePixels_Crop(bitmap, settings, errors) || !CapturePixels_Watermark(*bitmap, settings, errors)) return 0;
  // Only exactly 1 turns the image gray.
  if (settings->ImageGrayscale == 1) {
    CanvasStruct* canvas = nullptr;
    Bitmap_GetCanvas(*bitmap, &canvas);
    Canvas_Gray(canvas);  // logs when the canvas is not 24-bit
  }
  // Without a callback the file is always saved.
  int32_t saveToFile = 1;
  if (callback != nullptr) {
    HBITMAP handle = nullptr;
    Bitmap_GetHandle(*bitmap, &handle);
    // The callback gets the bitmap after crop, watermark and gray, but before it is scaled to
    // width x height.
    callback(callbackContext, handle, &saveToFile);
  }
  // A declined save counts as success.
  if (saveToFile != 1) return 1;
  return CapturePixels_Save(*bitmap, settings, width, height, fileName, errors);
}
