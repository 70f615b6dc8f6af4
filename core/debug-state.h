// The debug log's process-wide state, shared by the log writer and the fatal assertions.
#pragma once

#include <atomic>
#include <stdint.h>

#include "tarn-core.h"

constexpr int DEBUG_BUFFER_SIZE = 4096;  // one message; longer ones are cut by the formatter

struct DebugState {
  std::atomic<uint32_t> flags{0};
  char16_t path[1025] = u"debug.log";
  std::atomic<MutexStruct*> mutex{nullptr};  // null until the log is started
  // Position recorded by the last lock; read by the assertion messages.
  const char* volatile currentFile = nullptr;
  volatile int currentLine = 0;
  int stdoutFd = 1;
  bool consoleExisted = false;
};

extern DebugState debugState;

// Writes one chunk (prefix, then text) to standard output and/or the debug file, as the flags say.
// Callers hold the log lock.
void Debug_WriteChunk(const char* prefix, int prefixLength, const char* text, int length);
