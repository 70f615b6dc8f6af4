// Inside image encoding: pictures as row producers, the resampler, and the format writers.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "bitmap.h"
#include "gdip.h"
#include "image_file.h"

// A picture that hands out its rows top-down, each as width x (blue, green, red) bytes. Rows are
// asked for in increasing order (a row may be asked again); Rewind starts over from the top.
class PixelRows {
 public:
  PixelRows(int width, int height) : width_(width), height_(height) {}
  virtual ~PixelRows() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The row stays valid until the next call.
  virtual const uint8_t* Row(int y) = 0;
  virtual void Rewind() {}
  // 8-bit pictures also give their palette indices and their colour table (0x00RRGGBB).
  virtual const uint8_t* IndexRow(int /*y*/) { return nullptr; }
  virtual const uint32_t* Colors() const { return nullptr; }

 private:
  int width_;
  int height_;
};

std::shared_ptr<PixelRows> PixelRows_FromDib(const DibInfoStruct& info);
std::shared_ptr<PixelRows> PixelRows_Scaled(std::shared_ptr<PixelRows> source, int width, int height);

struct EncodeSettings {
  int32_t quality = 100;
  float dotsPerInch = 0;  // 0: the format's default
};

// A format writer streams the rows into the open file; the file is committed by the caller.
using FormatWriter = ImageStatus (*)(PixelRows& rows, const EncodeSettings& settings, FILE* file);

ImageStatus WriteBmp(PixelRows& rows, const EncodeSettings& settings, FILE* file);
ImageStatus WriteJpeg(PixelRows& rows, const EncodeSettings& settings, FILE* file);
ImageStatus WriteGif(PixelRows& rows, const EncodeSettings& settings, FILE* file);
ImageStatus WriteTiff(PixelRows& rows, const EncodeSettings& settings, FILE* file);
ImageStatus WritePng(PixelRows& rows, const EncodeSettings& settings, FILE* file);
ImageStatus WriteWebp(PixelRows& rows, const EncodeSettings& settings, FILE* file);

// Picture, resolution and the shared pixels of an encoder image.
std::shared_ptr<PixelRows> Image_GetRows(ImageStruct* image);
float Image_GetResolution(ImageStruct* image);

// The palette path of GIF files: the colour quantizer's palette instead of a fixed one.
int Gif_SaveWithOwnPalette(ImageStruct* image, const char16_t* fileName, ImageEncoderStruct* encoder);
