// Pixel memory of the engine: the canvas (a row-aligned picture in an anonymous memory mapping
// that only grows and is reused from one capture to the next), its palette, and the octree colour
// quantizer that gives 8-bit pictures their palette.
//
// Conventions: opaque type-tagged handles (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure. A pixel value is a 32-bit number whose bits 16-23, 8-15 and 0-7 are
// the first, second and third byte of the pixel in memory (blue, green, red for a 24-bit picture,
// so the value reads 0x00BBGGRR); at 32 bits per pixel bits 24-31 are the fourth byte.
// Rows are stored with a stride of ((width * bits per pixel + 31) / 32) * 4 bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PALETTE_CAPACITY 256
#define COLOR_QUANTIZER_DEFAULT_LEAVES 256

// One palette entry: the three bytes in pixel memory order.
typedef struct {
  uint8_t First;
  uint8_t Second;
  uint8_t Third;
} PaletteEntryStruct;

typedef struct {
  int32_t Count;  // entries in use (the GIF path sets 256)
  PaletteEntryStruct Entries[PALETTE_CAPACITY];
} PaletteStruct;

// ---- Canvas ------------------------------------------------------------------------------------
typedef struct CanvasStruct CanvasStruct;

int Canvas_Create(CanvasStruct** canvas);    // constructor: empty 0 x 0 canvas at 24 bits per pixel
int Canvas_Destroy(CanvasStruct** canvas);   // destructor; clears the variable
// Sizes the picture; a negative height is stored as positive. Bits per pixel: 8, 24 or 32. The
// mapping is replaced only when the new size exceeds its capacity; the contents are not kept.
int Canvas_SetSize(CanvasStruct* canvas, int width, int height, int bitsPerPixel);
int Canvas_GetSize(CanvasStruct* canvas, int* width, int* height);
int Canvas_GetStride(CanvasStruct* canvas, int* stride);
int Canvas_GetBitsPerPixel(CanvasStruct* canvas, int* bitsPerPixel);
// Keeps width and height and sizes the canvas again at the new bit count.
int Canvas_SetBitsPerPixel(CanvasStruct* canvas, int bitsPerPixel);
// The first byte of row 0, the bytes in use and the bytes mapped (null and 0 before any size).
int Canvas_GetMapping(CanvasStruct* canvas, uint8_t** bits, int64_t* usedSize, int64_t* capacity);
int Canvas_GetPalette(CanvasStruct* canvas, PaletteStruct** palette);
// Positions are whole numbers passed as floating point. Outside the picture a read gives 0 and a
// write changes nothing; both then return 0.
int Canvas_GetPixel(CanvasStruct* canvas, double x, double y, uint32_t* value);
int Canvas_SetPixel(CanvasStruct* canvas, double x, double y, uint32_t value);
// Every 24-bit pixel becomes the integer mean of its three bytes in all three; other bit counts fail.
int Canvas_Gray(CanvasStruct* canvas);
// 1 traces every pixel read and write and every new mapping to the debug log.
int Canvas_SetVerbose(CanvasStruct* canvas, int verbose);

// ---- Octree colour quantizer -------------------------------------------------------------------
typedef struct ColorQuantizerStruct ColorQuantizerStruct;

int ColorQuantizer_Create(ColorQuantizerStruct** quantizer);   // constructor, 256 leaves at most
int ColorQuantizer_Destroy(ColorQuantizerStruct** quantizer);  // destructor; frees every node
int ColorQuantizer_SetLeafMaximum(ColorQuantizerStruct* quantizer, int maximum);
int ColorQuantizer_AddColor(ColorQuantizerStruct* quantizer, uint32_t value);
// Same result as `count` calls of ColorQuantizer_AddColor with the value (a run of equal pixels).
int ColorQuantizer_AddColorRun(ColorQuantizerStruct* quantizer, uint32_t value, uint32_t count);
// Gives every leaf the next entry of the palette, whose Count must already cover the leaves.
int ColorQuantizer_BuildPalette(ColorQuantizerStruct* quantizer, PaletteStruct* palette);
// Palette index of a colour; only after the palette is built.
int ColorQuantizer_GetIndex(ColorQuantizerStruct* quantizer, uint32_t value, int* index);
int ColorQuantizer_GetLeafCount(ColorQuantizerStruct* quantizer, int* count);

#ifdef __cplusplus
}
#endif
