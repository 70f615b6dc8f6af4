// Log lines of the browser connection and pool (see cdp_log.h).
#include "cdp_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn-core.h"

// The debug log may be absent from a build of the platform layer alone: reach it weakly.
#pragma weak Debug_Lock
#pragma weak Debug_Print

namespace velloc {

bool CdpTraceEnabled() {
  static const bool enabled = [] {
    const char* value = getenv("VELLOC_CDP_TRACE");
    return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
  }();
  return enabled;
}

void CdpLogLine(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (CdpTraceEnabled()) fprintf(stderr, "[cdp] %s\n", text);
  if (&Debug_Lock != nullptr && &Debug_Print != nullptr && Debug_Lock(file, line)) Debug_Print("%s\n", text);
}

}  // namespace velloc
