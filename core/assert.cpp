// The fatal checks: a null or foreign handle, or a failed condition, ends the process in order.
// The message goes to the debug log (when it was started) and to the "Debug" message box, the
// log lock is released and the process exits with code 1.
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "debug-state.h"
#include "tarn-core-internal.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

[[noreturn]] void Fail(const char* message, int length) {
  if (debugState.mutex.load() != nullptr) Debug_WriteChunk(nullptr, 0, message, length);
  Debug_MessageBox("%s", message);
  Debug_Unlock();
  exit(1);
}

void ShowPointer(char* buffer, int size, const void* pointer) {
  Str_Format(buffer, size, "0x%016llX", (unsigned long long)(uintptr_t)pointer);
}

}  // namespace

extern "C" {

void Assert_InvalidPointer(const void* pointer) {
  char shown[32];
  ShowPointer(shown, sizeof(shown), pointer);
  char message[DEBUG_BUFFER_SIZE];
  int length = Str_Format(message, sizeof(message), "ASSERT: Invalid pointer `%s'\n\t@ %s, Line %u\n",
                          shown, debugState.currentFile, (unsigned)debugState.currentLine);
  Fail(message, length);
}

void Assert_UnexpectedType(const void* pointer, const char* found, const char* expected) {
  char shown[32];
  ShowPointer(shown, sizeof(shown), pointer);
  char message[DEBUG_BUFFER_SIZE];
  int length = Str_Format(message, sizeof(message),
                          "ASSERT:\tUnexpected type pointer `%s'\n\t%s !=\n\t%s @ Line %d\n", shown,
                          found, expected, debugState.currentLine);
  Fail(message, length);
}

void Assert_Condition(int condition, const char* format, ...) {
  if (condition == 1) return;
  Debug_LockAlways(debugState.currentFile, debugState.currentLine);
  char text[DEBUG_BUFFER_SIZE] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    Str_FormatV(text, sizeof(text), format, args);
    va_end(args);
  }
  char message[DEBUG_BUFFER_SIZE];
  int length = Str_StartsWithNoCase(text, "ASSERT:")
                   ? Str_Format(message, sizeof(message), "%s", text)
                   : Str_Format(message, sizeof(message), "ASSERT: %s", text);
  Fail(message, length);
}

}  // extern "C"
