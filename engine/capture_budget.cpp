// How large a capture this machine can hold: the page's bitmap and the scaled image both live in
// memory while the file is written, so a size whose pixels would not fit in the memory available
// now is refused before anything is drawn, instead of growing the process until the system ends it.
#include <stdio.h>
#include <string.h>

#include <cstdint>

#include "capture_pixels.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t AvailableMemory() {
  FILE* file = fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  char line[256];
  long long kilobytes = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) break;
  }
  fclose(file);
  return static_cast<int64_t>(kilobytes) * 1024;
}

}  // namespace

extern "C" int CapturePixels_CheckBudget(int pageWidth, int pageHeight, int imageWidth, int imageHeight,
                                         const CaptureErrorSinkStruct* errors) {
  const int64_t needed = (static_cast<int64_t>(pageWidth) * pageHeight +
                          static_cast<int64_t>(imageWidth) * imageHeight) * 3;
  const int64_t available = AvailableMemory();
  // Three quarters of what is free: the browser draws the page in memory of its own meanwhile.
  if (available <= 0 || needed <= available / 4 * 3) return 1;
  DEBUG_LOG("Error: A %dx%d page made into a %dx%d image needs %lld MB; %lld MB of memory are available\n",
            pageWidth, pageHeight, imageWidth, imageHeight, static_cast<long long>(needed >> 20),
            static_cast<long long>(available >> 20));
  if (errors != nullptr && errors->Report != nullptr) {
    char16_t text[128];
    Str_FormatW(text, 128, u"Image too large [%dx%d]", imageWidth, imageHeight);
    errors->Report(errors->Context, text);
  }
  return 0;
}
