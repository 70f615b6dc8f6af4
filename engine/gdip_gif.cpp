// GIF output (giflib). A picture that already has a palette is written with it. The save path
// first gives the picture a palette of its own from the octree colour quantizer, in an 8-bit bitmap;
// a 24-bit picture that reaches the writer directly (the fallback when that fails) is mapped onto a
// fixed colour cube instead.
#include <string.h>

#include <algorithm>

#include <gif_lib.h>

#include "drawing.h"
#include "gdip_internal.h"
#include "tarn-core.h"

namespace {

int GifOutput(GifFileType* gif, const GifByteType* data, int size) {
  return static_cast<int>(fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(gif->UserData)));
}

// 6 x 6 x 6 colour cube followed by grays: the fixed palette of the fallback conversion.
void FixedPalette(GifColorType* colors) {
  int index = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) colors[index++] = {static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 51),
                                                     static_cast<GifByteType>(b * 51)};
  for (int gray = 0; index < 256; ++gray) {
    GifByteType level = static_cast<GifByteType>(8 + gray * 6);
    colors[index++] = {level, level, level};
  }
}

GifByteType FixedIndex(const uint8_t* bgr) {
  int r = (bgr[2] + 25) / 51, g = (bgr[1] + 25) / 51, b = (bgr[0] + 25) / 51;
  return static_cast<GifByteType>(r * 36 + g * 6 + b);
}

}  // namespace

ImageStatus WriteGif(PixelRows& rows, const EncodeSettings& /*settings: GIF has no resolution*/, FILE* file) {
  const int width = rows.Width(), height = rows.Height();
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (map == nullptr) return ImageStatusOutOfMemory;
  const uint32_t* colors = rows.Colors();
  if (colors != nullptr) {
    for (int i = 0; i < 256; ++i) {
      map->Colors[i] = {static_cast<GifByteType>(colors[i] >> 16), static_cast<GifByteType>(colors[i] >> 8),
                        static_cast<GifByteType>(colors[i])};
    }
  } else {
    FixedPalette(map->Colors);
  }
  int error = 0;
  GifFileType* gif = EGifOpen(file, GifOutput, &error);
  if (gif == nullptr) {
    GifFreeMapObject(map);
    DEBUG_LOG("Error: GIF encoder failed [%s]\n", GifErrorString(error));
    return ImageStatusGenericError;
  }
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  bool written = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
                 EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int y = 0; y < height && written; ++y) {
    if (colors != nullptr) {
      memcpy(line.data(), rows.IndexRow(y), line.size());
    } else {
      const uint8_t* in = rows.Row(y);
      for (int x = 0; x < width; ++x) line[static_cast<size_t>(x)] = FixedIndex(in + x * 3);
    }
    written = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  if (!written) DEBUG_LOG("Error: GIF encoder failed [%s]\n", GifErrorString(gif->Error));
  if (EGifCloseFile(gif, &error) != GIF_OK && written) {
    DEBUG_LOG("Error: GIF encoder failed [%s]\n", GifErrorString(error));
    written = false;
  }
  GifFreeMapObject(map);
  if (!written) return ImageStatusGenericError;
  return ferror(file) ? ImageStatusWin32Error : ImageStatusOk;
}

// Quantizes the picture into an 8-bit bitmap with the quantizer's palette and saves that. Returns 0
// without a message when any step fails, so the caller can let the codec convert on its own.
int Gif_SaveWithOwnPalette(ImageStruct* image, const char16_t* fileName, ImageEncoderStruct* encoder) {
  std::shared_ptr<PixelRows> rows = Image_GetRows(image);
  if (rows == nullptr) return 0;
  const int width = rows->Width(), height = rows->Height();
  if (width > 65535 || height > 65535) return 0;  // the codec reports this itself
  BitmapStruct* bitmap = nullptr;
  ColorQuantizerStruct* quantizer = nullptr;
  ImageStruct* indexed = nullptr;
  int result = 0;
  do {
    CanvasStruct* canvas = nullptr;
    PaletteStruct* palette = nullptr;
    // Top-down, so that canvas row y is picture row y as the rows are read.
    if (!Bitmap_Create(&bitmap) || !Bitmap_GetCanvas(bitmap, &canvas) || !Canvas_SetBitsPerPixel(canvas, 8) ||
        !Bitmap_Resize(bitmap, width, -height) || !Canvas_GetPalette(canvas, &palette)) {
      break;
    }
    if (!ColorQuantizer_Create(&quantizer)) break;
    // Pass 1: every pixel, row by row; equal neighbours go in as one run.
    rows->Rewind();
    bool added = true;
    uint32_t runValue = 0, runLength = 0;
    for (int y = 0; y < height && added; ++y) {
      const uint8_t* in = rows->Row(y);
      for (int x = 0; x < width; ++x, in += 3) {
        uint32_t value = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
        if (value == runValue && runLength > 0 && runLength < UINT32_MAX) {
          runLength++;
          continue;
        }
        if (runLength > 0 && !ColorQuantizer_AddColorRun(quantizer, runValue, runLength)) added = false;
        runValue = value;
        runLength = 1;
      }
    }
    if (!added || (runLength > 0 && !ColorQuantizer_AddColorRun(quantizer, runValue, runLength))) break;
    palette->Count = PALETTE_CAPACITY;
    if (!ColorQuantizer_BuildPalette(quantizer, palette)) break;
    // Pass 2: the palette index of every pixel at the same place in the 8-bit canvas.
    uint8_t* bits = nullptr;
    int stride = 0;
    Canvas_GetMapping(canvas, &bits, nullptr, nullptr);
    Canvas_GetStride(canvas, &stride);
    rows->Rewind();
    bool indexedAll = true;
    uint32_t lastValue = 0xFFFFFFFFu;
    int lastIndex = 0;
    for (int y = 0; y < height && indexedAll; ++y) {
      const uint8_t* in = rows->Row(y);
      uint8_t* out = bits + static_cast<int64_t>(stride) * y;
      for (int x = 0; x < width; ++x, in += 3) {
        uint32_t value = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
        if (value != lastValue) {
          if (!ColorQuantizer_GetIndex(quantizer, value, &lastIndex)) {
            indexedAll = false;
            break;
          }
          lastValue = value;
        }
        out[x] = static_cast<uint8_t>(lastIndex);
      }
    }
    if (!indexedAll) break;
    ColorQuantizer_Destroy(&quantizer);
    Bitmap_WritePalette(bitmap);
    HBITMAP handle = nullptr;
    if (!Bitmap_GetHandle(bitmap, &handle) || !Image_Create(&indexed) || !Image_FromBitmap(indexed, handle)) break;
    ImageCodecIdStruct classId;
    const ImageEncoderParametersStruct* parameters = nullptr;
    ImageEncoder_GetClassId(encoder, &classId);
    ImageEncoder_GetParameters(encoder, &parameters);
    result = ImageCodecs_SaveImageToFile(indexed, fileName, &classId, parameters) == ImageStatusOk ? 1 : 0;
  } while (false);
  if (quantizer != nullptr) ColorQuantizer_Destroy(&quantizer);
  if (indexed != nullptr) Image_Destroy(&indexed);
  if (bitmap != nullptr) Bitmap_Destroy(&bitmap);
  return result;
}
