/*
 * Builds test pictures and reads image files back, so that writer tests can check pixels without
 * relying on the code under test. MakeBitmap and PixelOf convert between 0x00RRGGBB colour
 * functions and the canvas's swapped byte order, and map picture rows onto the bitmap's stored row
 * order. WriteTestBmp assembles a BMP by hand, and DecodeBmp is a small reader that accepts only
 * uncompressed 24-bit files. ScratchDirectory and LogCapture own temporary paths and delete them
 * in their destructors. The codec decoders fill a TestPicture with top-down BGR bytes and turn
 * library failures into a false return.
 */
#include "image_test_support.h"

#include <dirent.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "drawing.h"
#include "tarn-core.h"
#include "tarn-str.h"

BitmapStruct* MakeBitmap(int width, int height, const ColorAt& color, bool topDown) {
  BitmapStruct* bitmap = nullptr;
  Bitmap_Create(&bitmap);
  // A negative height asks for a top-down bitmap, as in BMP headers, so picture rows and stored
  // rows then match.
  Bitmap_Resize(bitmap, width, topDown ? -height : height);
  CanvasStruct* canvas = nullptr;
  Bitmap_GetCanvas(bitmap, &canvas);
  for (int y = 0; y < height; ++y) {
    // In a bottom-up bitmap, picture row 0 is stored last: with height 4, y = 0 is written to row
    // 3.
    int row = topDown ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) {
      // Red and blue are swapped for the canvas: 0x112233 is stored as 0x332211.
      uint32_t rgb = color(x, y);
      // Pixel values read 0x00BBGGRR.
      uint32_t value = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
      Canvas_SetPixel(canvas, x, row, value);
    }
  }
  return bitmap;
}

uint32_t PixelOf(BitmapStruct* bitmap, int x, int pictureRow) {
  CanvasStruct* canvas = nullptr;
  Bitmap_GetCanvas(bitmap, &canvas);
  int width = 0, height = 0, topDown = 0;
  Canvas_GetSize(canvas, &width, &height);
  Bitmap_IsTopDown(bitmap, &topDown);
  uint32_t value = 0;
  // This applies the same row mapping as MakeBitmap in reverse, so a bitmap from MakeBitmap
  // returns each colour at the row where it was painted.
  Canvas_GetPixel(canvas, x, topDown ? pictureRow : height - 1 - pictureRow, &value);
  // Swapping red and blue again restores 0x00RRGGBB, because the swap is its own inverse.
  return (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF);
}

// BMP header fields are little-endian, so the low byte is written first.
static void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
static void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void WriteTestBmp(const std::string& path, int width, int height, const ColorAt& color, bool topDown, int bitCount,
                  int compression) {
  // Each row is padded to a multiple of 4 bytes. For width 5 at 24 bits, (120 + 31) / 32 = 4
  // words, so the row is 16 bytes: 15 hold pixels and 1 is padding.
  int stride = ((width * bitCount + 31) / 32) * 4;
  // An 8-bit file carries a 256-entry palette, with 4 bytes per entry.
  int paletteBytes = bitCount == 8 ? 1024 : 0;
  std::string out = "BM";
  // The file size is the 14-byte file header, plus the 40-byte info header, plus the palette, plus
  // the padded rows.
  Put32(out, 54 + paletteBytes + stride * height);
  Put32(out, 0);
  Put32(out, 54 + paletteBytes);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  // A negative height marks top-down row order, which DecodeBmp reads back as topDown.
  Put32(out, static_cast<uint32_t>(topDown ? -height : height));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bitCount));
  Put32(out, static_cast<uint32_t>(compression));
  Put32(out, static_cast<uint32_t>(stride * height));
  // 2835 pixels per metre times 0.0254 gives about 72 dots per inch, the value DecodeBmp reports.
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, bitCount == 8 ? 256 : 0);
  Put32(out, 0);
  // Entry i has bytes i, i, i, 0 (blue, green, red, reserved), which gives a gray ramp.
  for (int i = 0; i < paletteBytes / 4; ++i) Put32(out, static_cast<uint32_t>(i * 0x010101));
  for (int stored = 0; stored < height; ++stored) {
    int y = topDown ? stored : height - 1 - stored;
    std::string line(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < width; ++x) {
      uint32_t rgb = color(x, y);
      if (bitCount == 8) {
        // Only the low (blue) byte becomes the palette index, so a pixel reads back as the gray of
        // that byte.
        line[static_cast<size_t>(x)] = static_cast<char>(rgb & 0xFF);
      } else {
        // Pixels are stored in blue, green, red order.
        line[static_cast<size_t>(x) * 3] = static_cast<char>(rgb & 0xFF);
        line[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(rgb >> 8 & 0xFF);
        line[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(rgb >> 16 & 0xFF);
      }
    }
    out += line;
  }
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << out;
}

ScratchDirectory::ScratchDirectory() {
  // mkdtemp rewrites the X's in place, so the pattern must be a writable array and not a string
  // literal.
  char pattern[] = "/tmp/velloc-images-XXXXXX";
  path_ = mkdtemp(pattern);
}

ScratchDirectory::~ScratchDirectory() {
  std::string command = "rm -rf '" + path_ + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> ScratchDirectory::Entries() const {
  std::vector<std::string> names;
  // If the directory cannot be opened, the list is empty. Names come in readdir order, which is
  // not sorted.
  if (DIR* directory = opendir(path_.c_str())) {
    while (dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
  }
  return names;
}

LogCapture::LogCapture() {
  char pattern[] = "/tmp/velloc-images-log-XXXXXX";
  // mkstemp creates and opens the file. Only its name is needed, so the descriptor is closed at
  // once and the debug log is pointed at the file.
  int descriptor = mkstemp(pattern);
  close(descriptor);
  path_ = pattern;
  Debug_Init(U16(path_).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
}

LogCapture::~LogCapture() {
  // The flags set in the constructor are cleared before the file is deleted.
  Debug_SetFlags(0);
  unlink(path_.c_str());
}

std::string LogCapture::Text() const {
  // The file is read afresh on each call.
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::u16string U16(const std::string& text) {
  // A UTF-8 string never gives more UTF-16 units than it has bytes, so one slot per byte plus a
  // terminator is always enough.
  std::vector<char16_t> buffer(text.size() + 1);
  Str_Utf8ToWide(buffer.data(), text.c_str(), static_cast<int>(buffer.size()));
  // The string ends at the first null written by the conversion.
  return std::u16string(buffer.data());
}

bool DecodePng(const std::string& path, TestPicture* picture) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // No error callbacks are set, so a libpng error jumps back to png_jmpbuf.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when libpng reports an error, and everything opened so far is then
  // released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  picture->width = static_cast<int>(png_get_image_width(png, info));
  picture->height = static_cast<int>(png_get_image_height(png, info));
  // Only 8-bit RGB is accepted. Palette, gray, alpha and 16-bit files are refused rather than
  // converted.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return false;
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // pHYs gives pixels per unit. Only the metre unit is converted, so 2835 becomes 72 dpi.
  picture->dotsPerInch = png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER ? x * 0.0254f : 0;
  // libpng then writes rows in blue, green, red order, which matches TestPicture.
  png_set_bgr(png);
  picture->bgr.assign(static_cast<size_t>(picture->width) * picture->height * 3, 0);
  for (int row = 0; row < picture->height; ++row) {
    // Each row is decoded straight into its top-down place in the buffer.
    png_read_row(png, &picture->bgr[static_cast<size_t>(row) * picture->width * 3], nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return true;
}

namespace {
// The manager is the first member, so the err pointer libjpeg holds can be cast back to this
// struct to reach the jump buffer.
struct JpegReadError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
// This replaces libjpeg's default error_exit, which exits the process, with a jump back into
// DecodeJpeg.
void JpegReadFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegReadError*>(info->err)->jump, 1); }
}  // namespace

bool DecodeJpeg(const std::string& path, TestPicture* picture) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info;
  JpegReadError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegReadFail;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // JCS_EXT_BGR is a libjpeg-turbo extension that outputs blue, green, red directly.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  picture->width = static_cast<int>(info.output_width);
  picture->height = static_cast<int>(info.output_height);
  // A density_unit of 1 means dots per inch. Centimetres or no unit are reported as 0.
  picture->dotsPerInch = info.saw_JFIF_marker && info.density_unit == 1 ? info.X_density : 0;
  picture->bgr.assign(static_cast<size_t>(picture->width) * picture->height * 3, 0);
  // output_scanline advances with each call, so each row lands at its own offset.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture->bgr[static_cast<size_t>(info.output_scanline) * picture->width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(file);
  return true;
}

bool DecodeGif(const std::string& path, TestPicture* picture, int* colorCount) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  // DGifSlurp reads every frame, but only the first is used.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return false;
  }
  const SavedImage& image = gif->SavedImages[0];
  // A frame's local colour map overrides the global one.
  ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
  picture->width = image.ImageDesc.Width;
  picture->height = image.ImageDesc.Height;
  picture->dotsPerInch = 0;
  *colorCount = map->ColorCount;
  picture->bgr.resize(static_cast<size_t>(picture->width) * picture->height * 3);
  for (size_t i = 0; i < static_cast<size_t>(picture->width) * picture->height; ++i) {
    // RasterBits holds one palette index per pixel, in row order.
    const GifColorType& color = map->Colors[image.RasterBits[i]];
    picture->bgr[i * 3] = color.Blue;
    picture->bgr[i * 3 + 1] = color.Green;
    picture->bgr[i * 3 + 2] = color.Red;
  }
  DGifCloseFile(gif, &error);
  return true;
}

bool DecodeTiff(const std::string& path, TestPicture* picture) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return false;
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  float resolution = 0;
  uint16_t unit = 0;
  // The Defaulted call yields TIFF's default unit, inches, when the tag is absent.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  picture->dotsPerInch = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) && unit == RESUNIT_INCH ? resolution : 0;
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  // ORIENTATION_TOPLEFT returns top-down rows of packed ABGR values. The final 0 keeps reading
  // past errors instead of stopping at the first one.
  bool read = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  // The file is closed before the result is checked, so it is released on both paths.
  TIFFClose(tiff);
  if (!read) return false;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->bgr.resize(raster.size() * 3);
  for (size_t i = 0; i < raster.size(); ++i) {
    picture->bgr[i * 3] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    picture->bgr[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    picture->bgr[i * 3 + 2] = static_cast<uint8_t>(TIFFGetR(raster[i]));
  }
  return true;
}

static std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DecodeWebp(const std::string& path, TestPicture* picture) {
  std::string data = ReadAll(path);
  int width = 0, height = 0;
  // libwebp allocates the pixel buffer, and it is freed with WebPFree once it has been copied.
  uint8_t* pixels = WebPDecodeBGR(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &width, &height);
  if (pixels == nullptr) return false;
  picture->width = width;
  picture->height = height;
  picture->dotsPerInch = 0;
  picture->bgr.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  WebPFree(pixels);
  return true;
}

bool DecodeBmp(const std::string& path, TestPicture* picture) {
  std::string data = ReadAll(path);
  // 54 bytes is the file header plus the info header. Any shorter file cannot be read.
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return false;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
  };
  uint32_t offset = u32(10);
  int width = static_cast<int>(u32(18));
  int height = static_cast<int>(u32(22));
  bool topDown = height < 0;
  height = topDown ? -height : height;
  // Only bit count 24 with compression 0 is accepted, so the 8-bit files from WriteTestBmp are
  // refused.
  if ((static_cast<uint8_t>(data[28]) | static_cast<uint8_t>(data[29]) << 8) != 24 || u32(30) != 0) return false;
  size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
  // The data must hold every padded row after the pixel offset.
  if (data.size() < offset + stride * height) return false;
  picture->width = width;
  picture->height = height;
  // The horizontal resolution is in pixels per metre: 2835 × 0.0254 ≈ 72.
  picture->dotsPerInch = u32(38) * 0.0254f;
  picture->bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // This is the stored row that holds picture row y. Bottom-up files store the last picture row
    // first.
    size_t stored = topDown ? y : height - 1 - y;
    memcpy(&picture->bgr[static_cast<size_t>(y) * width * 3], &data[offset + stored * stride],
           static_cast<size_t>(width) * 3);
  }
  return true;
}
