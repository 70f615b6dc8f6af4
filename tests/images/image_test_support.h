// Helpers of the image tests: pictures made from a colour function, a scratch directory, the debug
// log captured into a file, and decoders from the codec libraries themselves (plus a small BMP
// reader of the tests' own), independent of the writers under test.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"

// A picture as top-down blue, green, red bytes.
struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
  float dotsPerInch = 0;  // what the file says; 0 when it says nothing
  const uint8_t* At(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

using ColorAt = std::function<uint32_t(int x, int y)>;  // 0x00RRGGBB

// A bottom-up 24-bit bitmap (or top-down with topDown) painted by the function, in picture rows.
BitmapStruct* MakeBitmap(int width, int height, const ColorAt& color, bool topDown = false);
uint32_t PixelOf(BitmapStruct* bitmap, int x, int pictureRow);  // 0x00RRGGBB

// Writes a BMP file of the given bit count (24, or 8 with a gray palette) and compression field.
void WriteTestBmp(const std::string& path, int width, int height, const ColorAt& color, bool topDown = false,
                  int bitCount = 24, int compression = 0);

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Entries() const;  // names in the directory, hidden ones included

 private:
  std::string path_;
};

// Sends the debug log to a file for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
std::u16string U16(const std::string& text);

// Decoders; each returns false when the library refuses the file.
bool DecodePng(const std::string& path, TestPicture* picture);
bool DecodeJpeg(const std::string& path, TestPicture* picture);
bool DecodeGif(const std::string& path, TestPicture* picture, int* colorCount);
bool DecodeTiff(const std::string& path, TestPicture* picture);
bool DecodeWebp(const std::string& path, TestPicture* picture);
bool DecodeBmp(const std::string& path, TestPicture* picture);
