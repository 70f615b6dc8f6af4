// The bitmap record: a canvas, a bitmap handle describing the same memory, one device context,
// rectangle copies and the BMP reader.
#include "bitmap.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "image_file.h"
#include "tarn-core.h"
#include "tracked_record.h"

// Each record's first field holds one of these three tags, which is passed to TARN_CHECK_HANDLE,
// so a bitmap, a bitmap handle and a device context cannot be mistaken for one another when they
// come back through the C interface.
static const char* const BITMAP_TAG = "BitmapStruct (bitmap)";
static const char* const DIB_TAG = "DibSection (bitmap)";
static const char* const DC_TAG = "DeviceContext (bitmap)";

// The device-independent bitmap a handle points at: the header of the picture and its colour table;
// the pixels are the canvas's.
struct HBITMAP__ {
  const char* tag = DIB_TAG;
  // Back link that Dib_GetBitmap returns; it is set only in RebuildHandle.
  BitmapStruct* owner = nullptr;
  // Bits points into the canvas mapping, so it is stale after any canvas resize; for that reason
  // RebuildHandle replaces the whole handle rather than patching it.
  DibInfoStruct info{};
  // Filled only for 8-bit canvases; info.Colors points here, so the table lives exactly as long as
  // the handle.
  uint32_t colors[PALETTE_CAPACITY] = {};
};

struct BitmapStruct {
  const char* tag = BITMAP_TAG;
  CanvasStruct* canvas = nullptr;
  // Null until a size gives the canvas memory, and null again if a rebuild fails.
  HBITMAP__* handle = nullptr;
  // Created lazily by Bitmap_GetDC and kept until Bitmap_Destroy.
  HDC__* dc = nullptr;
  // 1 when the last Bitmap_Resize was given a negative height.
  int32_t topDown = 0;
};

int Bitmap_Create(BitmapStruct** bitmap) {
  TARN_CHECK_POINTER(bitmap);
  *bitmap = nullptr;
  BitmapStruct* created = TRACKED_NEW(BitmapStruct);
  if (created == nullptr) return 0;
  // If the canvas cannot be created, the half-built record is deleted, so the caller sees 0 and a
  // null variable.
  if (!Canvas_Create(&created->canvas)) {
    TRACKED_DELETE(created);
    return 0;
  }
  *bitmap = created;
  return 1;
}

int Bitmap_Destroy(BitmapStruct** bitmap) {
  TARN_CHECK_POINTER(bitmap);
  TARN_CHECK_HANDLE(*bitmap, BITMAP_TAG);
  BitmapStruct* record = *bitmap;
  // The handle and the context both point back at this record through owner and selected, so they
  // are deleted before it.
  TRACKED_DELETE(record->handle);
  TRACKED_DELETE(record->dc);
  Canvas_Destroy(&record->canvas);
  TRACKED_DELETE(record);
  *bitmap = nullptr;
  return 1;
}

static void FillColorTable(BitmapStruct* bitmap) {
  PaletteStruct* palette = nullptr;
  Canvas_GetPalette(bitmap->canvas, &palette);
  // Assumes a palette is returned and bitmap->handle is set; both callers ensure the handle.
  // Example: First 0x10, Second 0x20 and Third 0x30 give the table entry 0x00302010.
  for (int i = 0; i < PALETTE_CAPACITY; ++i) {
    const PaletteEntryStruct& entry = palette->Entries[i];
    // Entries hold the bytes in pixel order (blue, green, red); the table reads 0x00RRGGBB.
    bitmap->handle->colors[i] = static_cast<uint32_t>(entry.Third) << 16 |
                                static_cast<uint32_t>(entry.Second) << 8 | entry.First;
  }
}

// Describes the canvas memory again after a resize; a canvas without memory has no handle.
static int RebuildHandle(BitmapStruct* bitmap) {
  // The old handle goes first, so an early return leaves the handle null instead of describing
  // memory the canvas no longer has.
  TRACKED_DELETE(bitmap->handle);
  bitmap->handle = nullptr;
  uint8_t* bits = nullptr;
  Canvas_GetMapping(bitmap->canvas, &bits, nullptr, nullptr);
  if (bits == nullptr) return 0;
  HBITMAP__* handle = TRACKED_NEW(HBITMAP__);
  if (handle == nullptr) return 0;
  handle->owner = bitmap;
  int width = 0, height = 0, bitsPerPixel = 0, stride = 0;
  Canvas_GetSize(bitmap->canvas, &width, &height);
  Canvas_GetBitsPerPixel(bitmap->canvas, &bitsPerPixel);
  Canvas_GetStride(bitmap->canvas, &stride);
  handle->info.Width = width;
  // The sign of Height carries the orientation, as DibInfoStruct documents.
  handle->info.Height = bitmap->topDown ? -height : height;
  handle->info.BitsPerPixel = bitsPerPixel;
  handle->info.Stride = stride;
  handle->info.Bits = bits;
  handle->info.Colors = handle->colors;
  handle->info.ColorsUsed = bitsPerPixel == 8 ? PALETTE_CAPACITY : 0;
  // Stored before FillColorTable, which writes through bitmap->handle.
  bitmap->handle = handle;
  if (bitsPerPixel == 8) FillColorTable(bitmap);
  return 1;
}

// The bitmap's device context describes the current pixels for whoever draws through it.
static void SyncSurface(BitmapStruct* bitmap) {
  HDC__* dc = bitmap->dc;
  if (dc == nullptr) return;
  if (bitmap->handle == nullptr) {
    dc->bits = nullptr;
    dc->width = dc->height = dc->stride = 0;
    return;
  }
  const DibInfoStruct& info = bitmap->handle->info;
  // The context always starts at the bottom picture row and steps upwards. Example: top-down,
  // height 3, stride 12 gives bits = Bits + 24 and stride -12.
  int height = info.Height < 0 ? -info.Height : info.Height;
  dc->width = info.Width;
  dc->height = height;
  // The height > 0 test keeps (height - 1) * Stride from pointing before the buffer.
  if (info.Height < 0 && height > 0) {
    dc->bits = info.Bits + static_cast<int64_t>(height - 1) * info.Stride;
    dc->stride = -info.Stride;
  } else {
    dc->bits = info.Bits;
    dc->stride = info.Stride;
  }
}

int Bitmap_Resize(BitmapStruct* bitmap, int width, int height) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  int topDown = height < 0 ? 1 : 0;
  int absoluteHeight = height < 0 ? -height : height;
  // The 24 stays only if the getter fails; otherwise the canvas's current depth is reused for the
  // new size.
  int currentWidth = 0, currentHeight = 0, bitsPerPixel = 24;
  Canvas_GetSize(bitmap->canvas, &currentWidth, &currentHeight);
  Canvas_GetBitsPerPixel(bitmap->canvas, &bitsPerPixel);
  int orientationKept = topDown == bitmap->topDown;
  // Recorded before the rebuild because RebuildHandle reads it.
  bitmap->topDown = topDown;
  // Same size with an existing handle keeps the memory. The bytes stay put, but flipping the sign
  // of Height makes stored row 0 the top row instead of the bottom row.
  if (currentWidth == width && currentHeight == absoluteHeight && bitmap->handle != nullptr) {
    // Same size: only the handle's orientation may change.
    if (!orientationKept) bitmap->handle->info.Height = topDown ? -absoluteHeight : absoluteHeight;
    SyncSurface(bitmap);
    return 1;
  }
  // The canvas always gets the absolute height; orientation lives only in this record and its
  // handle.
  if (!Canvas_SetSize(bitmap->canvas, width, absoluteHeight, bitsPerPixel)) {
    DEBUG_LOG("Error: Unable to resize canvas, set size for bitmap failed\n");
    return 0;
  }
  int rebuilt = RebuildHandle(bitmap);
  // Runs even when the rebuild failed, so the context is cleared to zero size rather than left on
  // old memory.
  SyncSurface(bitmap);
  return rebuilt;
}

int Bitmap_GetCanvas(BitmapStruct* bitmap, CanvasStruct** canvas) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_POINTER(canvas);
  *canvas = bitmap->canvas;
  return 1;
}

int Bitmap_GetHandle(BitmapStruct* bitmap, HBITMAP* handle) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_POINTER(handle);
  *handle = bitmap->handle;
  // Writes null and returns 0 while there is no handle.
  return bitmap->handle != nullptr ? 1 : 0;
}

int Bitmap_GetWidth(BitmapStruct* bitmap, int* width) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  int height = 0;
  return Canvas_GetSize(bitmap->canvas, width, &height);
}

int Bitmap_GetHeight(BitmapStruct* bitmap, int* height) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  int width = 0;
  return Canvas_GetSize(bitmap->canvas, &width, height);
}

int Bitmap_GetStride(BitmapStruct* bitmap, int* stride) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  return Canvas_GetStride(bitmap->canvas, stride);
}

int Bitmap_IsTopDown(BitmapStruct* bitmap, int* topDown) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_POINTER(topDown);
  *topDown = bitmap->topDown;
  return 1;
}

int Bitmap_WritePalette(BitmapStruct* bitmap) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  if (bitmap->handle == nullptr) return 0;
  // Must run again after the canvas palette changes; the table is only a copy of it.
  FillColorTable(bitmap);
  return 1;
}

int Bitmap_GetDC(BitmapStruct* bitmap, HDC* dc) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_POINTER(dc);
  // One context per bitmap; selected links it back, and Bitmap_CopyRect uses that link to find its
  // destination.
  if (bitmap->dc == nullptr) {
    bitmap->dc = TRACKED_NEW(HDC__);
    if (bitmap->dc == nullptr) return 0;
    bitmap->dc->tag = DC_TAG;
    bitmap->dc->selected = bitmap;
  }
  // Refreshed on every call so the returned context matches the current handle.
  SyncSurface(bitmap);
  *dc = bitmap->dc;
  return 1;
}

int Bitmap_ReleaseDC(BitmapStruct* bitmap, HDC dc) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  // The context belongs to the bitmap for its whole life (like a window class's own context).
  return dc == bitmap->dc && dc != nullptr ? 1 : 0;
}

// Storage row of a picture row.
static int StoredRow(const DibInfoStruct& info, int pictureRow) {
  // Example: bottom-up with Height 10 maps picture row 0 to stored row 9; top-down rows map to
  // themselves.
  return info.Height < 0 ? pictureRow : info.Height - 1 - pictureRow;
}

int Bitmap_CopyRect(BitmapStruct* bitmap, int x, int y, int width, int height, HDC target, int targetX,
                    int targetY) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_HANDLE(target, DC_TAG);
  // The destination may be this same bitmap.
  BitmapStruct* destination = target->selected;
  if (bitmap->handle == nullptr || destination == nullptr || destination->handle == nullptr) return 0;
  const DibInfoStruct& from = bitmap->handle->info;
  const DibInfoStruct& to = destination->handle->info;
  // Rows are moved as raw bytes, so no depth conversion is possible.
  if (from.BitsPerPixel != to.BitsPerPixel) {
    DEBUG_LOG("Error: Cannot copy between bitmaps of %d and %d bits per pixel\n", from.BitsPerPixel,
              to.BitsPerPixel);
    return 0;
  }
  int fromHeight = from.Height < 0 ? -from.Height : from.Height;
  int toHeight = to.Height < 0 ? -to.Height : to.Height;
  // Clip the rectangle to both pictures.
  if (x < 0) { width += x; targetX -= x; x = 0; }
  if (y < 0) { height += y; targetY -= y; y = 0; }
  if (targetX < 0) { width += targetX; x -= targetX; targetX = 0; }
  if (targetY < 0) { height += targetY; y -= targetY; targetY = 0; }
  // Then both pictures' remaining width caps the copy.
  width = std::min({width, from.Width - x, to.Width - targetX});
  height = std::min({height, fromHeight - y, toHeight - targetY});
  // A rectangle that clips away entirely still counts as success.
  if (width <= 0 || height <= 0) return 1;
  int bytesPerPixel = from.BitsPerPixel / 8;
  size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  bool samePicture = bitmap == destination;
  for (int row = 0; row < height; ++row) {
    // Within one picture an overlapping copy downwards must start from the last row.
    int r = samePicture && targetY > y ? height - 1 - row : row;
    // 64-bit products keep stride times row from overflowing int.
    const uint8_t* source = from.Bits + static_cast<int64_t>(from.Stride) * StoredRow(from, y + r) +
                            static_cast<int64_t>(x) * bytesPerPixel;
    uint8_t* dest = to.Bits + static_cast<int64_t>(to.Stride) * StoredRow(to, targetY + r) +
                    static_cast<int64_t>(targetX) * bytesPerPixel;
    memmove(dest, source, rowBytes);
  }
  return 1;
}

static uint32_t ReadLittle32(const uint8_t* bytes) {
  // Assembles the value byte by byte, so the result does not depend on the host's byte order.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int Bitmap_LoadFile(BitmapStruct* bitmap, const char16_t* fileName) {
  TARN_CHECK_HANDLE(bitmap, BITMAP_TAG);
  TARN_CHECK_POINTER(fileName);
  std::string path = ImagePath_ToUtf8(fileName);
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    DEBUG_LOG("Error: Unable to open bitmap file [%!s] [%s]\n", fileName, strerror(errno));
    return 0;
  }
  // The 14-byte BMP file header followed by the 40-byte info header.
  uint8_t header[14 + 40];
  struct stat status;
  int result = 0;
  do {
    if (fread(header, 1, sizeof(header), file) != sizeof(header) || header[0] != 'B' || header[1] != 'M') {
      DEBUG_LOG("Error: Not a bitmap file [%!s]\n", fileName);
      break;
    }
    uint32_t dataOffset = ReadLittle32(header + 10);
    uint32_t infoSize = ReadLittle32(header + 14);
    int32_t width = static_cast<int32_t>(ReadLittle32(header + 18));
    int32_t height = static_cast<int32_t>(ReadLittle32(header + 22));
    int bitCount = header[28] | header[29] << 8;
    uint32_t compression = ReadLittle32(header + 30);
    // Shorter info headers lack the fields read above.
    if (infoSize < 40) {
      DEBUG_LOG("Error: Bitmap header not supported [%u/%!s]\n", infoSize, fileName);
      break;
    }
    if (compression != 0) {
      DEBUG_LOG("Bitmap compression type not supported [%d/%!s]\n", static_cast<int>(compression), fileName);
      break;
    }
    // Watermarks are multiplied pixel by pixel with the 24-bit page, so only 24-bit files fit.
    if (bitCount != 24) {
      DEBUG_LOG("Error: Bitmap bit count not supported [%d/%!s]\n", bitCount, fileName);
      break;
    }
    // INT32_MIN is refused because its negation overflows; any other negative height is a top-down
    // file.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
      DEBUG_LOG("Error: Bitmap size not supported [%dx%d/%!s]\n", width, height, fileName);
      break;
    }
    // The pixel data must be in the file before any memory is sized for it.
    int64_t stride = ((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    // Example: width 3 gives 72 bits, rounded to 96, so a stride of 12 bytes. Checking dataOffset
    // + stride * rows against the file size in 64 bits happens before any allocation.
    if (fstat(fileno(file), &status) != 0 || static_cast<int64_t>(status.st_size) < dataOffset + stride * rows) {
      DEBUG_LOG("Error: Bitmap file is too short [%!s]\n", fileName);
      break;
    }
    // The depth is set first because Bitmap_Resize reuses the canvas's depth. Passing the file's
    // signed height makes the bitmap's orientation match the stored row order.
    if (!Canvas_SetBitsPerPixel(bitmap->canvas, 24) || !Bitmap_Resize(bitmap, width, height)) break;
    uint8_t* bits = nullptr;
    int64_t usedSize = 0;
    Canvas_GetMapping(bitmap->canvas, &bits, &usedSize, nullptr);
    // The pixels are read as one block straight into the canvas mapping, in file order.
    if (fseek(file, static_cast<long>(dataOffset), SEEK_SET) != 0 ||
        fread(bits, 1, static_cast<size_t>(usedSize), file) != static_cast<size_t>(usedSize)) {
      DEBUG_LOG("Error: Unable to read bitmap file [%!s]\n", fileName);
      break;
    }
    result = 1;
  } while (false);
  // Each failure breaks out of the do-while(false), so this single fclose covers every path.
  fclose(file);
  return result;
}

int Dc_GetBitmap(HDC dc, HBITMAP* handle) {
  TARN_CHECK_HANDLE(dc, DC_TAG);
  TARN_CHECK_POINTER(handle);
  *handle = dc->selected != nullptr ? dc->selected->handle : nullptr;
  return *handle != nullptr ? 1 : 0;
}

int Dib_GetInfo(HBITMAP handle, DibInfoStruct* info) {
  TARN_CHECK_HANDLE(handle, DIB_TAG);
  TARN_CHECK_POINTER(info);
  *info = handle->info;
  return 1;
}

int Dib_GetBitmap(HBITMAP handle, BitmapStruct** bitmap) {
  TARN_CHECK_HANDLE(handle, DIB_TAG);
  TARN_CHECK_POINTER(bitmap);
  *bitmap = handle->owner;
  return 1;
}
