// The drawing target shared by the rendering control and the bitmap records: a device context is
// the 24-bit pixel memory it draws into, BGR rows bottom-up (row 0 of memory is the bottom row of
// the picture), each `stride` bytes long. The memory belongs to whoever made the context.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct BitmapStruct;

typedef struct HDC__ {
  // Type tag of contexts that belong to a bitmap record; null for plain memory handed to a draw.
  const char* tag;
  uint8_t* bits;
  int32_t width;
  int32_t height;
  int32_t stride;
  struct BitmapStruct* selected;  // the bitmap behind a bitmap's own context
} DrawSurface;
typedef struct HDC__* HDC;

// Memory of picture row `row` (0 = top). A top-down picture is described with its last stored row
// in `bits` and a negative stride, so the same rule serves both orientations.
static inline uint8_t* DrawSurface_Row(const DrawSurface* surface, int row) {
  return surface->bits + (intptr_t)(surface->height - 1 - row) * surface->stride;
}

#ifdef __cplusplus
}
#endif
