// Log lines of the browser connection and pool. They go to the system's debug log; VELLOC_CDP_TRACE=1
// also writes them, and every protocol message sent and received, to standard error.
#pragma once

namespace velloc {
void CdpLogLine(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool CdpTraceEnabled();
}  // namespace velloc

#define CDP_LOG(...) ::velloc::CdpLogLine(__FILE__, __LINE__, __VA_ARGS__)
#define CDP_TRACE(...)                                                   \
  do {                                                                   \
    if (::velloc::CdpTraceEnabled()) ::velloc::CdpLogLine(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
