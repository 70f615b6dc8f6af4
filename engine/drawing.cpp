// The canvas: a picture whose pixels live in an anonymous memory mapping. Whole web pages make very
// tall pictures, so the mapping is kept from one capture to the next and replaced only when a
// larger picture needs more room; the kernel pages it in and out on its own.
#include "drawing.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include "tarn-core.h"
#include "tracked_record.h"

// The handle checks in every function compare a canvas's tag with this constant, so the constant
// must stay the same for the canvas's whole life.
static const char* const CANVAS_TAG = "CanvasStruct (drawing)";

// After a successful Canvas_SetSize, usedSize (stride times height) is never larger than capacity,
// the length of the mapping at bits.
struct CanvasStruct {
  const char* tag = CANVAS_TAG;
  uint8_t* bits = nullptr;  // start of the mapping (row 0)
  int32_t width = 0;
  int32_t height = 0;  // always positive
  int32_t stride = 0;
  int32_t bitsPerPixel = 24;
  int64_t usedSize = 0;
  int64_t capacity = 0;
  PaletteStruct palette{};
  int32_t verbose = 0;
};

// Rows are padded to whole 32-bit words, and the product is taken in 64 bits so a wide picture
// cannot overflow it. Example: width 10 at 24 bits gives (240 + 31) / 32 = 8 words, which is 32
// bytes for 30 bytes of pixels.
static int64_t StrideFor(int width, int bitsPerPixel) {
  return ((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4;
}

int Canvas_Create(CanvasStruct** canvas) {
  TARN_CHECK_POINTER(canvas);
  *canvas = TRACKED_NEW(CanvasStruct);
  return *canvas != nullptr ? 1 : 0;
}

int Canvas_Destroy(CanvasStruct** canvas) {
  TARN_CHECK_POINTER(canvas);
  TARN_CHECK_HANDLE(*canvas, CANVAS_TAG);
  // A mapping is always unmapped with capacity, the length it was made with, not with usedSize.
  if ((*canvas)->bits != nullptr) munmap((*canvas)->bits, static_cast<size_t>((*canvas)->capacity));
  TRACKED_DELETE(*canvas);
  *canvas = nullptr;
  return 1;
}

int Canvas_SetSize(CanvasStruct* canvas, int width, int height, int bitsPerPixel) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  // Only whole-byte pixels are allowed, so PixelAddress can step through a row in bytes per pixel.
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    DEBUG_LOG("Error: Canvas bits per pixel not supported [%d]\n", bitsPerPixel);
    return 0;
  }
  // INT32_MIN is refused because its absolute value, 2^31, does not fit the int32 height field.
  if (width < 0 || height == INT32_MIN) {
    DEBUG_LOG("Error: Canvas size not supported [Width %d Height %d]\n", width, height);
    return 0;
  }
  // A height of -600 becomes 600; the sign does not change the row order.
  int64_t absoluteHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  int64_t stride = StrideFor(width, bitsPerPixel);
  int64_t size = stride * absoluteHeight;
  // The stride is stored in an int32 field. Once it fits, stride times a height of at most
  // INT32_MAX cannot overflow int64.
  if (stride > INT32_MAX) {
    DEBUG_LOG("Error: Canvas size not supported [Width %d Height %d]\n", width, height);
    return 0;
  }
  // A picture that fits the current mapping reuses it. The mapping is never shrunk, and old pixels
  // are not cleared. A zero size makes no mapping, so bits stays null until a larger picture
  // arrives.
  if (size > canvas->capacity) {
    if (canvas->verbose) {
      DEBUG_LOG("Canvas resizing to %.0fKB [Width %d Height %d]\n", static_cast<double>(size) / 1024.0,
                width, static_cast<int>(absoluteHeight));
    }
    // The new mapping is made before the old one goes, so a failure leaves the canvas as it was.
    void* mapping = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A refused mapping returns 0 before any field changes, so the old size, stride and mapping
    // all stay valid.
    if (mapping == MAP_FAILED) {
      DEBUG_LOG("Error: Unable to create canvas file map [%d]\n", static_cast<int>(canvas->capacity));
      DEBUG_LOG("Error: Canvas mapping of %lld bytes refused [%s]\n", static_cast<long long>(size),
                strerror(errno));
      return 0;
    }
    // The old mapping is released only after the new one exists.
    if (canvas->bits != nullptr) munmap(canvas->bits, static_cast<size_t>(canvas->capacity));
    canvas->bits = static_cast<uint8_t*>(mapping);
    canvas->capacity = size;
  }
  canvas->width = width;
  canvas->height = static_cast<int32_t>(absoluteHeight);
  canvas->stride = static_cast<int32_t>(stride);
  canvas->bitsPerPixel = bitsPerPixel;
  // usedSize follows the current picture, while capacity keeps the length of the mapping.
  canvas->usedSize = size;
  return 1;
}

int Canvas_GetSize(CanvasStruct* canvas, int* width, int* height) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  *width = canvas->width;
  *height = canvas->height;
  return 1;
}

int Canvas_GetStride(CanvasStruct* canvas, int* stride) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  TARN_CHECK_POINTER(stride);
  *stride = canvas->stride;
  return 1;
}

int Canvas_GetBitsPerPixel(CanvasStruct* canvas, int* bitsPerPixel) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  TARN_CHECK_POINTER(bitsPerPixel);
  *bitsPerPixel = canvas->bitsPerPixel;
  return 1;
}

int Canvas_SetBitsPerPixel(CanvasStruct* canvas, int bitsPerPixel) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  // The stored height is already positive, so the picture is resized at the same dimensions, and
  // the mapping grows if the new bit count needs more bytes.
  return Canvas_SetSize(canvas, canvas->width, canvas->height, bitsPerPixel);
}

int Canvas_GetMapping(CanvasStruct* canvas, uint8_t** bits, int64_t* usedSize, int64_t* capacity) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  // Each output is optional; a null pointer skips it.
  if (bits != nullptr) *bits = canvas->bits;
  if (usedSize != nullptr) *usedSize = canvas->usedSize;
  if (capacity != nullptr) *capacity = canvas->capacity;
  return 1;
}

int Canvas_GetPalette(CanvasStruct* canvas, PaletteStruct** palette) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  TARN_CHECK_POINTER(palette);
  *palette = &canvas->palette;
  return 1;
}

// Address of a pixel, or null outside the picture.
static uint8_t* PixelAddress(CanvasStruct* canvas, double x, double y) {
  // The comparisons are negated so that a NaN position also counts as outside. Fractions pass the
  // test and are truncated by the casts below.
  if (!(x >= 0 && y >= 0 && x < canvas->width && y < canvas->height) || canvas->bits == nullptr) {
    return nullptr;
  }
  int64_t column = static_cast<int64_t>(x);
  int64_t row = static_cast<int64_t>(y);
  // Example: stride 32 at 24 bits, position (2, 1) gives offset 32 + 2 * 3 = 38.
  return canvas->bits + canvas->stride * row + column * (canvas->bitsPerPixel / 8);
}

int Canvas_GetPixel(CanvasStruct* canvas, double x, double y, uint32_t* value) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  TARN_CHECK_POINTER(value);
  *value = 0;
  const uint8_t* pixel = PixelAddress(canvas, x, y);
  if (pixel == nullptr) return 0;
  // Bytes are packed in memory order from the high shift down. At 24 bits, the bytes 0x11, 0x22,
  // 0x33 read as 0x00112233. At 8 bits, the single byte lands in bits 16-23.
  int shift = canvas->bitsPerPixel > 24 ? 24 : 16;
  for (int count = canvas->bitsPerPixel / 8; count > 0 && shift >= 0; --count, shift -= 8) {
    *value |= static_cast<uint32_t>(*pixel++) << shift;
  }
  if (canvas->verbose) DEBUG_LOG("Canvas get pixel [%.0f,%.0f] 0x%08X\n", x, y, *value);
  return 1;
}

int Canvas_SetPixel(CanvasStruct* canvas, double x, double y, uint32_t value) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  uint8_t* pixel = PixelAddress(canvas, x, y);
  if (pixel == nullptr) return 0;
  int shift = canvas->bitsPerPixel > 24 ? 24 : 16;
  // This writes the bytes in the same order that Canvas_GetPixel reads them, so reading back a
  // written value returns it.
  for (int count = canvas->bitsPerPixel / 8; count > 0 && shift >= 0; --count, shift -= 8) {
    *pixel++ = static_cast<uint8_t>(value >> shift);
  }
  if (canvas->verbose) DEBUG_LOG("Canvas set pixel [%.0f,%.0f] 0x%08X\n", x, y, value);
  return 1;
}

int Canvas_Gray(CanvasStruct* canvas) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  // Only 24-bit pictures are handled, because each pixel is taken as three bytes.
  if (canvas->bitsPerPixel != 24) {
    DEBUG_LOG("Error: Cannot gray canvas, format not supported\n");
    return 0;
  }
  for (int32_t row = 0; row < canvas->height; ++row) {
    // Each row starts at its stride offset, because the padding bytes at the end of a row are not
    // pixels.
    uint8_t* pixel = canvas->bits + static_cast<int64_t>(canvas->stride) * row;
    for (int32_t column = 0; column < canvas->width; ++column, pixel += 3) {
      // The sum is at most 765 and is computed in int; dividing by 3 brings it back into byte
      // range. Example: 10, 20, 31 gives 61 / 3 = 20.
      uint8_t gray = static_cast<uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
      pixel[0] = pixel[1] = pixel[2] = gray;
    }
  }
  return 1;
}

int Canvas_SetVerbose(CanvasStruct* canvas, int verbose) {
  TARN_CHECK_HANDLE(canvas, CANVAS_TAG);
  // Any nonzero value turns on the per-pixel logging above.
  canvas->verbose = verbose;
  return 1;
}
