// The texts an instance produces while it works: the accumulated error text of a job, status
// texts for the caller, and named values reported for diagnostics.
#include <stdarg.h>

#include "tarn-str.h"
#include "velloc_instance.h"

namespace {

// One error message, before it joins the accumulated error text.
constexpr int kErrorMessageSize = 512;
// Longest reported value.
constexpr int kReportValueSize = 2084;

}  // namespace

int Velloc_SetError(VellocStruct* velloc, const char16_t* format, ...) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(format);

  char16_t message[kErrorMessageSize];
  message[0] = 0;
  va_list args;
  va_start(args, format);
  int length = Str_FormatVW(message, kErrorMessageSize, format, args);
  va_end(args);
  if (length <= 0) {
    return 0;
  }

  DEBUG_LOG("Error: %!s\n", message);
  // Each error is closed by a full stop and a space, so that the errors of a job read in order.
  Str_AppendFormatW(velloc->ErrorText, VELLOC_ERROR_SIZE, u"%s. ", message);
  return 1;
}

int Velloc_GetError(VellocStruct* velloc, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(buffer);
  if (size >= 1) {
    Str_CopyW(buffer, velloc->ErrorText, size);
  }
  return 1;
}

int Velloc_GetErrorPtr(VellocStruct* velloc, const char16_t** text) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(text);
  *text = velloc->ErrorText;
  return 1;
}

int Velloc_Status(VellocStruct* velloc, const char16_t* format, ...) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(format);

  char16_t text[VELLOC_STATUS_SIZE];
  text[0] = 0;
  va_list args;
  va_start(args, format);
  Str_FormatVW(text, VELLOC_STATUS_SIZE, format, args);
  va_end(args);

  if (velloc->StatusCallback != nullptr) {
    velloc->StatusCallback(velloc, velloc->StatusUser, text);
  }
  if (velloc->Verbose == 1) {
    DEBUG_LOG("%!s\n", text);
  }
  return 1;
}

// There is no diagnostics viewer window on this platform: a reported value goes to the debug log,
// and only when the instance is verbose, since "Elapsed" arrives every second of every job.
int Velloc_Report(VellocStruct* velloc, const char16_t* name, const char16_t* format, ...) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(format);
  if (velloc->Verbose != 1) {
    return 1;
  }

  char16_t value[kReportValueSize];
  value[0] = 0;
  va_list args;
  va_start(args, format);
  Str_FormatVW(value, kReportValueSize, format, args);
  va_end(args);
  DEBUG_LOG("Capture %u %!s: %!s\n", velloc->InstanceNumber, name, value);
  return 1;
}
