// The encoder image: a picture to encode, read in place from a bitmap or resampled from another
// encoder image, with the resolution to write into the file.
#include <string.h>

#include "gdip.h"
#include "gdip_internal.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tracked_record.h"

// Stored in every ImageStruct and passed to each TARN_CHECK_HANDLE call on one.
static const char* const IMAGE_TAG = "ImageStruct (gdip)";

struct ImageStruct {
  const char* tag = IMAGE_TAG;
  // Null until Image_FromBitmap or Image_Scale sets it. Image_GetRows and Image_Scale share the
  // pointer instead of copying the pixels.
  std::shared_ptr<PixelRows> rows;
  // Stays 0 until Image_SetResolution stores a positive value; Image_Scale carries it over to the
  // result.
  float dotsPerInch = 0;
};

namespace {

// The rows of a bitmap handle, read where they lie.
class DibRows : public PixelRows {
 public:
  // A negative Height marks top-down storage, and the picture height is its absolute value. The
  // scratch row is sized only for 8- and 32-bit data, and the colour table is copied whole.
  explicit DibRows(const DibInfoStruct& info)
      : PixelRows(info.Width, info.Height < 0 ? -info.Height : info.Height), info_(info) {
    if (info.BitsPerPixel != 24) expanded_.resize(static_cast<size_t>(info.Width) * 3);
    if (info.Colors != nullptr) memcpy(colors_, info.Colors, sizeof(colors_));
  }

  // 24-bit rows are returned in place. 32-bit rows drop each pixel's fourth byte. 8-bit rows look
  // each index up in the table, so the entry 0x00112233 becomes bytes 0x33, 0x22, 0x11. The
  // scratch row is overwritten by the next call.
  const uint8_t* Row(int y) override {
    const uint8_t* stored = Stored(y);
    if (info_.BitsPerPixel == 24) return stored;
    uint8_t* out = expanded_.data();
    if (info_.BitsPerPixel == 32) {
      for (int x = 0; x < Width(); ++x, stored += 4, out += 3) memcpy(out, stored, 3);
    } else {
      for (int x = 0; x < Width(); ++x, out += 3) {
        uint32_t color = colors_[stored[x]];
        out[0] = static_cast<uint8_t>(color);
        out[1] = static_cast<uint8_t>(color >> 8);
        out[2] = static_cast<uint8_t>(color >> 16);
      }
    }
    return expanded_.data();
  }

  // Only 8-bit bitmaps give indices and a table; at other depths both return null, which WriteGif
  // takes to mean there is no palette.
  const uint8_t* IndexRow(int y) override { return info_.BitsPerPixel == 8 ? Stored(y) : nullptr; }
  const uint32_t* Colors() const override { return info_.BitsPerPixel == 8 ? colors_ : nullptr; }

 private:
  const uint8_t* Stored(int y) const {
    // Bottom-up bitmaps store the top row last: with a height of 4, y = 0 reads stored row 3. The
    // offset is computed in 64 bits.
    int row = info_.Height < 0 ? y : Height() - 1 - y;
    return info_.Bits + static_cast<int64_t>(info_.Stride) * row;
  }

  DibInfoStruct info_;
  uint32_t colors_[PALETTE_CAPACITY] = {};
  std::vector<uint8_t> expanded_;
};

}  // namespace

// Only the description is copied; the pixels are read through info.Bits in the bitmap's memory.
std::shared_ptr<PixelRows> PixelRows_FromDib(const DibInfoStruct& info) {
  return std::make_shared<DibRows>(info);
}

std::shared_ptr<PixelRows> Image_GetRows(ImageStruct* image) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  return image->rows;
}

float Image_GetResolution(ImageStruct* image) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  return image->dotsPerInch;
}

int Image_Create(ImageStruct** image) {
  TARN_CHECK_POINTER(image);
  *image = TRACKED_NEW(ImageStruct);
  return *image != nullptr ? 1 : 0;
}

int Image_Destroy(ImageStruct** image) {
  TARN_CHECK_POINTER(image);
  TARN_CHECK_HANDLE(*image, IMAGE_TAG);
  TRACKED_DELETE(*image);
  *image = nullptr;
  return 1;
}

int Image_FromBitmap(ImageStruct* image, HBITMAP bitmap) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  DibInfoStruct info{};
  ImageStatus status = ImageStatusOk;
  if (bitmap == nullptr) {
    status = ImageStatusInvalidParameter;
  } else {
    // Accepts 8, 24 or 32 bits per pixel, with pixels present, a positive width and a nonzero
    // height, which may be negative.
    Dib_GetInfo(bitmap, &info);
    if (info.Bits == nullptr || info.Width <= 0 || info.Height == 0 ||
        (info.BitsPerPixel != 24 && info.BitsPerPixel != 32 && info.BitsPerPixel != 8)) {
      status = ImageStatusInvalidParameter;
    }
  }
  if (status != ImageStatusOk) {
    DEBUG_LOG("Error: Unable to create bitmap object from handle [%d]\n", static_cast<int>(status));
    return 0;
  }
  // Replaces any earlier rows; images scaled from them keep their own shared pointer.
  image->rows = PixelRows_FromDib(info);
  return 1;
}

int Image_SetResolution(ImageStruct* image, float dotsPerInch) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  // Written as a negation so that NaN is rejected along with zero and negative values.
  if (!(dotsPerInch > 0)) {
    DEBUG_LOG("Error: Unable to set image resolution [%d]\n", static_cast<int>(ImageStatusInvalidParameter));
    return 0;
  }
  image->dotsPerInch = dotsPerInch;
  return 1;
}

int Image_Scale(ImageStruct* image, int width, int height, ImageStruct* result) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  TARN_CHECK_HANDLE(result, IMAGE_TAG);
  if (image->rows == nullptr || width <= 0 || height <= 0) {
    DEBUG_LOG("Error: Unable to scale image to [%dx%d] [%d]\n", width, height,
              static_cast<int>(ImageStatusInvalidParameter));
    return 0;
  }
  // The source rows are passed as a shared pointer, so result may be the same image.
  result->rows = PixelRows_Scaled(image->rows, width, height);
  result->dotsPerInch = image->dotsPerInch;
  return 1;
}

int Image_GetWidth(ImageStruct* image, int* width) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  TARN_CHECK_POINTER(width);
  *width = image->rows != nullptr ? image->rows->Width() : 0;
  return image->rows != nullptr ? 1 : 0;
}

int Image_GetHeight(ImageStruct* image, int* height) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  TARN_CHECK_POINTER(height);
  *height = image->rows != nullptr ? image->rows->Height() : 0;
  return image->rows != nullptr ? 1 : 0;
}

// Tries part at each position of text and returns 1 at the first case-insensitive match.
static int ContainsNoCase(const char16_t* text, const char16_t* part) {
  int partLength = Str_LengthW(part);
  for (const char16_t* at = text; *at != 0; ++at) {
    if (Str_CompareNoCaseNW(at, part, partLength)) return 1;
  }
  return 0;
}

int Image_Save(ImageStruct* image, const char16_t* fileName, ImageEncoderStruct* encoder) {
  TARN_CHECK_HANDLE(image, IMAGE_TAG);
  TARN_CHECK_POINTER(fileName);
  char16_t mimeType[128];
  ImageEncoder_GetMimeType(encoder, mimeType, 128);
  // Only GIF encoders try the palette path; when it returns 0, the full-colour image goes to the
  // codec below.
  if (ContainsNoCase(mimeType, u"gif") && Gif_SaveWithOwnPalette(image, fileName, encoder)) return 1;
  // Otherwise, and when the palette path fails, the codec converts on its own.
  ImageCodecIdStruct classId;
  const ImageEncoderParametersStruct* parameters = nullptr;
  ImageEncoder_GetClassId(encoder, &classId);
  ImageEncoder_GetParameters(encoder, &parameters);
  ImageStatus status = ImageCodecs_SaveImageToFile(image, fileName, &classId, parameters);
  if (status != ImageStatusOk) {
    DEBUG_LOG("Error: Cannot save image to file [%d]\n", static_cast<int>(status));
    return 0;
  }
  return 1;
}
