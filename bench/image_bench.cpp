// Image output on a 1280 x 20000 page-like picture (text lines, flat bars, a sidebar and a photo
// band): PNG against libpng at its default settings, JPEG at quality 100, GIF, and the 2:1
// scaling, with the size of the files and the memory each save needs beyond the picture itself.
//
// Run: build-*/bench/image_bench   (counters: bytes = file size, extra_MB = peak memory above the
// picture while saving, as the kernel's peak resident size shows it)
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "bitmap.h"
#include "drawing.h"
#include "gdip.h"
#include "gdip_internal.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 20000;

// Paints the picture straight into the bitmap's memory (bottom-up rows).
BitmapStruct* PagePicture() {
  static BitmapStruct* bitmap = [] {
    BitmapStruct* b = nullptr;
    Bitmap_Create(&b);
    Bitmap_Resize(b, kWidth, kHeight);
    CanvasStruct* canvas = nullptr;
    Bitmap_GetCanvas(b, &canvas);
    uint8_t* bits = nullptr;
    int stride = 0;
    Canvas_GetMapping(canvas, &bits, nullptr, nullptr);
    Canvas_GetStride(canvas, &stride);
    uint32_t seed = 12345;
    auto random = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bits + static_cast<int64_t>(stride) * (kHeight - 1 - y);
      const int section = y % 2500;
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = row + x * 3;
        int r = 255, g = 255, bl = 255;
        if (x < 200) {
          r = 0xE0, g = 0xE8, bl = 0xF0;  // sidebar
        } else if (section < 80) {
          r = 0x20, g = 0x40, bl = 0x80;  // header bar
        } else if (y >= 7500 && y < 9000) {
          // Photo band: smooth shapes at several scales with sensor-like noise.
          float fx = x / 1280.0f, fy = (y - 7500) / 1500.0f;
          float base = 60 * std::sin(fx * 7 + fy * 3) + 30 * std::sin(fx * 41 - fy * 23) + 12 * std::sin(fx * 160 + fy * 90);
          int noise = static_cast<int>(random() % 9) - 4;
          r = 128 + static_cast<int>(base) + noise;
          g = 110 + static_cast<int>(base * 0.8f) + noise;
          bl = 90 + static_cast<int>(base * 0.6f) + noise;
        } else {
          // Text: 20-pixel lines of 14-pixel glyphs in words, gray anti-aliasing at the edges.
          int lineY = y % 20;
          if (lineY >= 3 && lineY < 17 && x >= 240 && x < 1200) {
            int word = (x - 240) / 48, line = y / 20;
            uint32_t wordHash = static_cast<uint32_t>(word) * 2654435761u ^ static_cast<uint32_t>(line) * 40503u;
            int glyphX = (x - 240) % 8;
            if ((wordHash >> 7) % 7 != 0 && glyphX != 7) {
              uint32_t pattern = static_cast<uint32_t>(((x - 240) / 8 + line * 13) % 26) * 0x9E3779B1u;
              int ink = pattern >> ((glyphX * 3 + lineY) % 32) & 1;
              int value = ink ? 0x20 : ((pattern >> ((glyphX + lineY) % 29)) & 3) == 0 ? 0x90 : 255;
              r = g = bl = value;
            }
          }
        }
        p[0] = static_cast<uint8_t>(std::clamp(bl, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      }
    }
    return b;
  }();
  return bitmap;
}

const int64_t kPictureBytes = static_cast<int64_t>(kWidth) * kHeight * 3;

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(strlen(field)));
  }
  return 0;
}

// Peak resident memory above the level at the start of the measure.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    start_ = StatusKilobytes("VmRSS:");
  }
  double ExtraMegabytes() const { return (StatusKilobytes("VmHWM:") - start_) / 1024.0; }

 private:
  long start_;
};

std::string OutputPath(const char* name) { return std::string("/tmp/velloc-image-bench-") + name; }

long FileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return static_cast<long>(file.tellg());
}

// Saves the picture the way a capture does: encoder image, resampled to its own size, encoder.
void SaveWithEncoder(benchmark::State& state, const char16_t* type, const char* name) {
  BitmapStruct* bitmap = PagePicture();
  HBITMAP handle = nullptr;
  Bitmap_GetHandle(bitmap, &handle);
  std::string path = OutputPath(name);
  std::u16string wide(path.begin(), path.end());
  double extra = 0;
  for (auto _ : state) {
    PeakMemory peak;
    ImageStruct* image = nullptr;
    ImageStruct* scaled = nullptr;
    ImageEncoderStruct* encoder = nullptr;
    Image_Create(&image);
    Image_Create(&scaled);
    ImageEncoder_Create(&encoder);
    ImageEncoder_SetType(encoder, type);
    ImageEncoder_SetQuality(encoder, 100);
    Image_FromBitmap(image, handle);
    Image_Scale(image, kWidth, kHeight, scaled);
    if (!Image_Save(scaled, wide.c_str(), encoder)) state.SkipWithError("save failed");
    ImageEncoder_Destroy(&encoder);
    Image_Destroy(&scaled);
    Image_Destroy(&image);
    extra = std::max(extra, peak.ExtraMegabytes());
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
  state.counters["bytes"] = static_cast<double>(FileSize(path));
  state.counters["extra_MB"] = extra;
  state.counters["picture_MB"] = kPictureBytes / 1048576.0;
  unlink(path.c_str());
}

void BM_PngVelloc(benchmark::State& state) { SaveWithEncoder(state, u"png", "velloc.png"); }
void BM_JpegVellocQ100(benchmark::State& state) { SaveWithEncoder(state, u"jpg", "velloc.jpg"); }
void BM_GifVelloc(benchmark::State& state) { SaveWithEncoder(state, u"gif", "velloc.gif"); }

// libpng with its defaults (zlib level 6, adaptive filters), rows handed over one by one.
void BM_PngLibpngDefault(benchmark::State& state) {
  BitmapStruct* bitmap = PagePicture();
  HBITMAP handle = nullptr;
  Bitmap_GetHandle(bitmap, &handle);
  DibInfoStruct info{};
  Dib_GetInfo(handle, &info);
  std::string path = OutputPath("libpng.png");
  for (auto _ : state) {
    FILE* file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pngInfo = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, pngInfo, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, pngInfo);
    png_set_bgr(png);
    for (int y = 0; y < kHeight; ++y) {
      png_write_row(png, info.Bits + static_cast<int64_t>(info.Stride) * (kHeight - 1 - y));
    }
    png_write_end(png, pngInfo);
    png_destroy_write_struct(&png, &pngInfo);
    fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
  state.counters["bytes"] = static_cast<double>(FileSize(path));
  unlink(path.c_str());
}

// The resampler alone: 1280 x 20000 to 640 x 10000, every row computed.
void BM_ScaleHalf(benchmark::State& state) {
  BitmapStruct* bitmap = PagePicture();
  HBITMAP handle = nullptr;
  Bitmap_GetHandle(bitmap, &handle);
  DibInfoStruct info{};
  Dib_GetInfo(handle, &info);
  for (auto _ : state) {
    auto scaled = PixelRows_Scaled(PixelRows_FromDib(info), kWidth / 2, kHeight / 2);
    uint32_t sum = 0;
    for (int y = 0; y < kHeight / 2; ++y) sum += scaled->Row(y)[y % (kWidth / 2) * 3];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

}  // namespace

BENCHMARK(BM_PngLibpngDefault)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PngVelloc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JpegVellocQ100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScaleHalf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GifVelloc)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
