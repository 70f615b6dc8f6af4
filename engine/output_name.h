// Output file names: the expansion of a name mask (a path whose file-name part may hold tokens for
// parts of the URL, its digest, the page title and the time) and the image type an output path
// asks for by its extension.
//
// Tokens, replaced in this order in the file title only (the directory is taken literally):
//   %m  MD5 of the URL's UTF-8 bytes, 32 lower-case hex digits   %d  domain (host less its first
//   label when it has two or more dots)    %e  the domain up to its first dot    %h  host
//   %u  page title    %p  URL path (up to query or fragment)    %l  UTC time YYYYMMDDhhmmss
//   %t  seconds since 1970 ("%0.0f")    %r  the same with four decimals
// A mask that does not begin with '/' is put under the current directory; "//" at the start is
// kept as it is; '~' is not expanded. The characters ? \ / : & < > | * " are removed from the
// title, and a mask without extension gets "." and the default extension.
//
// Conventions: results are 1 for success and 0 for failure; sizes in characters, terminator included.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char16_t* Url;    // the job's URL
  const char16_t* Title;  // the page title; null or empty when there is none
  int32_t ImageWaitLoop;  // images taken of one page; above 1 the names get "-1", "-2", ...
  int32_t ImageIndex;     // the current image, from 0
  // Null for the process's own current directory and clock (tests put their own in).
  int (*GetCurrentDirectory)(char16_t* buffer, int size);
  int (*GetTime)(double* secondsSince1970);
} OutputNameInputsStruct;

// Writes the expanded path into `output` and returns 1; a path that does not fit outputLength - 1
// characters is never cut: `output` is left empty and 0 returned.
int OutputName_Expand(const OutputNameInputsStruct* inputs, const char16_t* mask, const char16_t* defaultExtension,
                      char16_t* output, int outputLength);
// 1 and the type in lower case when the path's extension is png, jpg, jpeg, gif or bmp (any case);
// 0 and an untouched buffer otherwise.
int OutputName_ImageTypeFromPath(const char16_t* path, char16_t* type, int size);

#ifdef __cplusplus
}
#endif
