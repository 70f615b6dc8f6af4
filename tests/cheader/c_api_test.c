/* The public header compiled as plain C: create an instance, use a few accessors and callbacks,
 * destroy it. Prints "N passed, N failed" and exits non-zero on any failure. */
#include <stdio.h>
#include <string.h>

#include "velloc.h"

/* CHECK updates these counters; main prints them and bases its exit status on failed. */
static int passed = 0;
static int failed = 0;

/* The do/while(0) wrapper makes the macro act as a single statement even after an if without
   braces; a failure prints the file, the line and the condition's source text but does not stop
   the run. */
#define CHECK(condition)                                                   \
  do {                                                                     \
    if (condition) {                                                       \
      ++passed;                                                            \
    } else {                                                               \
      ++failed;                                                            \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                      \
  } while (0)

/* Steps through both strings while they agree and a has not ended; they are equal only if both
   stop on their terminators together, so "Exa" matches "Exa" but not "Exam". */
static int same_text(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

static int status_calls = 0;

/* Counts its calls through the int that user points at; the test calls it directly through the
   pointer it reads back, which proves the function and user pointer were stored unchanged. */
static int on_status(VellocStruct* velloc, void* user, const char16_t* text) {
  (void)velloc;
  (void)text;
  *(int*)user += 1;
  return 0;
}

/* Returns 1 for any non-null user pointer, so the callback read back with &status_calls as user
   must return 1. */
static int32_t wants_exit(void* user) {
  return user != NULL;
}

int main(void) {
  VellocStruct* velloc = NULL;
  CHECK(Velloc_Create(&velloc) == 1);
  CHECK(velloc != NULL);

  int32_t value = 0;
  CHECK(Velloc_GetImageQuality(velloc, &value) == 1 && value == VELLOC_DEFAULT_IMAGE_QUALITY);
  CHECK(Velloc_SetImageWidth(velloc, 640) == 1);
  CHECK(Velloc_GetImageWidth(velloc, &value) == 1 && value == 640);
  /* A negative timeout is stored and read back as given. */
  CHECK(Velloc_SetPageTimeout(velloc, -5) == 1);
  CHECK(Velloc_GetPageTimeout(velloc, &value) == 1 && value == -5);

  float zoom = 0.0f;
  CHECK(Velloc_SetBrowserZoom(velloc, 125.0f) == 1);
  CHECK(Velloc_GetBrowserZoom(velloc, &zoom) == 1 && zoom == 125.0f);

  char16_t buffer[VELLOC_PATH_SIZE];
  CHECK(Velloc_GetImageType(velloc, buffer, VELLOC_PATH_SIZE) == 1 && same_text(buffer, VELLOC_IMAGE_TYPE_DEFAULT));
  CHECK(Velloc_SetTitle(velloc, u"Example") == 1);
  /* A size of 4 leaves room for three characters and the terminator, so the title comes back cut
     to "Exa" and the call still reports success. */
  CHECK(Velloc_GetTitle(velloc, buffer, 4) == 1 && same_text(buffer, u"Exa"));

  CHECK(Velloc_SetError(velloc, u"first %d", 1) == 1);
  CHECK(Velloc_SetError(velloc, u"second") == 1);
  const char16_t* error = NULL;
  /* The expected text shows each message formatted, then followed by ". ", with the two calls
     joined in order. */
  CHECK(Velloc_GetErrorPtr(velloc, &error) == 1 && same_text(error, u"first 1. second. "));

  CHECK(Velloc_SetStatusCallback(velloc, &status_calls, on_status) == 1);
  void* user = NULL;
  VellocStatusCallback status = NULL;
  CHECK(Velloc_GetStatusCallback(velloc, &user, &status) == 1 && status == on_status && user == &status_calls);
  status(velloc, user, u"Complete.");
  CHECK(status_calls == 1);

  VellocExitCallback exit_callback = NULL;
  CHECK(Velloc_SetExitCallback(velloc, &status_calls, wants_exit) == 1);
  CHECK(Velloc_GetExitCallback(velloc, &user, &exit_callback) == 1 && exit_callback(user) == 1);

  HWND window = (HWND)1;
  /* Seeded with a non-null handle so that reading NULL proves the getter wrote to it: a fresh
     instance reports no window. */
  CHECK(Velloc_GetWindow(velloc, &window) == 1 && window == NULL);

  /* Destroy takes the address of the pointer and sets it to NULL. */
  CHECK(Velloc_Destroy(&velloc) == 1);
  CHECK(velloc == NULL);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
