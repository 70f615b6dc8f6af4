// The bitmap record: a canvas with a bitmap handle laid over the same memory (a device-independent
// bitmap whose bits are the canvas's mapping), one device context to draw through, rectangle copies
// between device contexts, and the BMP file reader used for watermarks.
//
// Rows of a bottom-up bitmap (the normal case) are stored bottom row first: canvas row 0 is the
// bottom row of the picture. A bitmap sized with a negative height is top-down: canvas row 0 is
// the top row. Positions given to the rectangle copy are picture positions (row 0 at the top).
//
// Conventions: opaque type-tagged handles (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure; texts are UTF-16.
#pragma once

#include <stdint.h>

#include "drawing.h"
#include "gdi.h"

#ifndef VELLOC_PLATFORM_HANDLES_DEFINED
#define VELLOC_PLATFORM_HANDLES_DEFINED
typedef struct HWND__* HWND;
typedef struct HBITMAP__* HBITMAP;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// What a bitmap handle describes (the DIB section's own header), for whoever receives only the
// handle, such as the capture callback.
typedef struct {
  int32_t Width;
  int32_t Height;  // negative for a top-down bitmap
  int32_t BitsPerPixel;
  int32_t Stride;
  uint8_t* Bits;           // first stored row
  int32_t ColorsUsed;      // entries of the colour table (8 bits per pixel)
  const uint32_t* Colors;  // colour table, each entry 0x00RRGGBB
} DibInfoStruct;

typedef struct BitmapStruct BitmapStruct;

int Bitmap_Create(BitmapStruct** bitmap);    // constructor: empty 24-bit bottom-up bitmap
int Bitmap_Destroy(BitmapStruct** bitmap);   // destructor; clears the variable
// A negative height makes a top-down bitmap. The contents are not kept.
int Bitmap_Resize(BitmapStruct* bitmap, int width, int height);
int Bitmap_GetCanvas(BitmapStruct* bitmap, CanvasStruct** canvas);
int Bitmap_GetHandle(BitmapStruct* bitmap, HBITMAP* handle);  // null before the first size
int Bitmap_GetWidth(BitmapStruct* bitmap, int* width);
int Bitmap_GetHeight(BitmapStruct* bitmap, int* height);
int Bitmap_GetStride(BitmapStruct* bitmap, int* stride);
int Bitmap_IsTopDown(BitmapStruct* bitmap, int* topDown);
// Copies the canvas palette into the handle's colour table (8-bit bitmaps).
int Bitmap_WritePalette(BitmapStruct* bitmap);
int Bitmap_GetDC(BitmapStruct* bitmap, HDC* dc);
int Bitmap_ReleaseDC(BitmapStruct* bitmap, HDC dc);
// Copies width x height pixels at (x, y) of the bitmap to (targetX, targetY) of the bitmap selected
// into the target device context; parts outside either picture are left out.
int Bitmap_CopyRect(BitmapStruct* bitmap, int x, int y, int width, int height, HDC target, int targetX,
                    int targetY);
// Reads an uncompressed 24-bit BMP file into the bitmap.
int Bitmap_LoadFile(BitmapStruct* bitmap, const char16_t* fileName);

// Device contexts and handles.
int Dc_GetBitmap(HDC dc, HBITMAP* handle);
int Dib_GetInfo(HBITMAP handle, DibInfoStruct* info);
// The bitmap record behind a handle (for the encoders, which read its pixels in place).
int Dib_GetBitmap(HBITMAP handle, BitmapStruct** bitmap);

#ifdef __cplusplus
}
#endif
