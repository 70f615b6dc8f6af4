// Text layer: the printf-style formatter in a narrow (UTF-8) and a wide (UTF-16) edition with the
// "%!s" extension, bounded copy and append, UTF-8/UTF-16 conversion, number parsing with
// TRUE/FALSE, comparisons, a text CRC, GUIDs and the brace expansion applied to paths.
// Sizes are in characters of the buffer's own width, terminator included. Null pointer arguments
// are fatal (the process ends after an "Invalid pointer" assertion). Thread-safe: no shared state
// except the expansion-logging switch.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>  // char16_t in C
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define STR_ERROR_CUT 2

// The formatter's bounded sink ("StringBufferStruct (tarn-str)"): pieces are appended while they
// fit; the first that does not is cut to the remaining room minus one and later pieces are dropped.
typedef struct StringBufferStruct StringBufferStruct;

// ---- Formatting --------------------------------------------------------------------------------
// Directives: %[flags][width][.precision][length]conversion
//   flags      - + blank # 0, and ! (the string argument has the other width: narrow edition %!s
//              takes char16_t text, wide edition %!s takes UTF-8 text)
//   width      digits or * (int argument; negative means left-justify); capped at 340
//   precision  digits or * ; capped at 310 (165 for floating point, default 6); for strings the
//              number of source characters taken, for %c the repeat count
//   length     l (long), ll or I64 (64-bit), h (short), hh (char); without one, int. A "z" right
//              before d i u o x X is the size_t length (so "%zu" prints a size)
//   conversion d i u o x X  p (upper-case hex, "0x" only with #)  c  s (null prints nothing)
//              z (like s, then the text is released with free(): pass malloc'd text only)
//              f e E g G (at most 16 significant digits, then zeros; "NaN", "Inf", "-Inf", "+Inf")
//              r (ordinal: 1st 2nd 3rd 4th 11th 21st 112th)  %%
// An unknown conversion ends the output at that point. Results: characters written, or -1 when the
// output is empty. Output that does not fit keeps at most size - 2 characters (never a partial
// UTF-8 sequence or a lone high surrogate) and is terminated.
int Str_Format(char* buffer, int size, const char* format, ...);
int Str_FormatV(char* buffer, int size, const char* format, va_list args);
// Formats after the text already in the buffer; the result counts the characters added (-1: none).
int Str_AppendFormat(char* buffer, int size, const char* format, ...);
// The length the output would have, without limit; returns 1.
int Str_FormatLength(int* length, const char* format, ...);
int Str_FormatW(char16_t* buffer, int size, const char16_t* format, ...);
int Str_FormatVW(char16_t* buffer, int size, const char16_t* format, va_list args);
int Str_AppendFormatW(char16_t* buffer, int size, const char16_t* format, ...);
int Str_FormatLengthW(int* length, const char16_t* format, ...);

// ---- Copying and joining -----------------------------------------------------------------------
// Copy: at most size - 1 characters, always terminated (size >= 1); 1 when the whole text was
// copied, 0 when it was cut (or size < 1). Append: only when the joined text fits, else the target
// is left unchanged and the result is 0. UTF conversions: as much as fits, terminated; 1 when the
// whole source was converted, 0 when the target was full or decoding stopped at a bad byte.
// UTF-8 is written per UTF-16 unit (1, 2 or 3 bytes; a surrogate pair as one 4-byte sequence, a
// lone surrogate as 3 bytes); decoding stops at a byte that should continue a sequence but does not.
// Trim: removes the characters from both ends. ReplaceChar: 1 when the character occurred; a
// replacement of 0 cuts the text at the first occurrence. FindChar: 1 and the position of the
// first occurrence, else 0 and -1. Replace: 1 when every occurrence was replaced and the result
// fits the size; otherwise the text is left unchanged and the result is 0.
int Str_Copy(char* target, const char* source, int size);
int Str_CopyW(char16_t* target, const char16_t* source, int size);
int Str_Append(char* target, const char* text, int size);
int Str_AppendW(char16_t* target, const char16_t* text, int size);
int Str_Length(const char* text);
int Str_LengthW(const char16_t* text);
int Str_Utf8ToWide(char16_t* target, const char* source, int size);
int Str_WideToUtf8(char* target, const char16_t* source, int size);
int Str_Trim(char* text, const char* characters);
int Str_TrimW(char16_t* text, const char16_t* characters);
int Str_TrimWhitespace(char* text);
int Str_TrimWhitespaceW(char16_t* text);
int Str_ReplaceChar(char character, char replacement, char* text);
int Str_ReplaceCharW(char16_t character, char16_t replacement, char16_t* text);
int Str_FindChar(const char* text, char character, int* position);
int Str_FindCharW(const char16_t* text, char16_t character, int* position);
int Str_Replace(const char* find, const char* replace, char* text, int size);
int Str_ReplaceW(const char16_t* find, const char16_t* replace, char16_t* text, int size);

// ---- Parsing -----------------------------------------------------------------------------------
// The leading decimal number (blanks and a sign allowed; integers saturate); Str_ToInt also takes
// "TRUE" (1) and "FALSE" (0), ASCII case ignored. The result is 0 when the value is 0 and the text
// does not begin with '0'.
int Str_ToInt(const char* text, int* value);
int Str_ToIntW(const char16_t* text, int* value);
int Str_ToInt64(const char* text, int64_t* value);
int Str_ToInt64W(const char16_t* text, int64_t* value);
int Str_ToFloat(const char* text, float* value);
int Str_ToFloatW(const char16_t* text, float* value);
int Str_ToDouble(const char* text, double* value);
int Str_ToDoubleW(const char16_t* text, double* value);

// ---- Comparison (1 when equal; order, when asked, is -1, 0 or 1) --------------------------------
int Str_Compare(const char* a, const char* b);
int Str_CompareW(const char16_t* a, const char16_t* b);
int Str_CompareOrder(const char* a, const char* b, int* order);
int Str_CompareOrderW(const char16_t* a, const char16_t* b, int* order);
int Str_CompareNoCase(const char* a, const char* b);
int Str_CompareNoCaseW(const char16_t* a, const char16_t* b);
int Str_CompareN(const char* a, const char* b, int count);
int Str_CompareNW(const char16_t* a, const char16_t* b, int count);
int Str_CompareNoCaseN(const char* a, const char* b, int count);
int Str_CompareNoCaseNW(const char16_t* a, const char16_t* b, int count);
int Str_StartsWithNoCase(const char* text, const char* prefix);
int Str_StartsWithNoCaseW(const char16_t* text, const char16_t* prefix);

// ---- Other -------------------------------------------------------------------------------------
// CRC-32 (reflected 0xEDB88320, initial ~0, final complement) over the text's UTF-16LE bytes.
int Str_Crc32(const char16_t* text, uint32_t* value);
// A new random (version 4) GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; needs size >= 37.
int Str_NewGuid(char16_t* buffer, int size);
// Brace expansion: every "{Token}" is replaced by its value, innermost first, values expanded again.
// Built-in tokens (ASCII case ignored): This, ModuleDirectory, Add:a,b, Subtract:a,b, Copy:text,
// Time..., Trim:c,text, Guid, Env:name. Others go to the callback (1 when it knew the token and
// wrote the value into output); unknown tokens stay as they are. Fails (0, text unchanged) when a
// value does not fit into the size.
typedef int (*StrExpandCallback)(void* context, const char16_t* token, const char16_t* text,
                                 char16_t* output, int outputSize);
int Str_Expand(char16_t* text, int size, void* context, StrExpandCallback callback);
// Logs every replacement ("Expanded ...") when on.
int Str_SetExpandLogging(int on);
// The folder tokens ("Desktop", "UserProfile", ...) of the file layer, usable as an expand callback.
int Str_ExpandFolderToken(void* context, const char16_t* token, const char16_t* text,
                          char16_t* output, int outputSize);

#ifdef __cplusplus
}
#endif
