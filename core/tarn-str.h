// Text layer: the printf-style formatter in a narrow (UTF-8) and a wide (UTF-16) edition with the
// "%!s" extension, bounded copy and append, UTF-8/UTF-16 conversion, number parsing with
// TRUE/FALSE, comparisons, a text CRC, GUIDs and the brace expansion applied to paths.
// Sizes are in characters of the buffer's own width, terminator included.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STR_ERROR_CUT 2

typedef struct StringBufferStruct StringBufferStruct;

// ---- Formatting --------------------------------------------------------------------------------
int Str_Format(char* buffer, int size, const char* format, ...);
int Str_FormatV(char* buffer, int size, const char* format, va_list args);
int Str_AppendFormat(char* buffer, int size, const char* format, ...);
int Str_FormatLength(int* length, const char* format, ...);
int Str_FormatW(char16_t* buffer, int size, const char16_t* format, ...);
int Str_FormatVW(char16_t* buffer, int size, const char16_t* format, va_list args);
int Str_AppendFormatW(char16_t* buffer, int size, const char16_t* format, ...);
int Str_FormatLengthW(int* length, const char16_t* format, ...);

// ---- Copying and joining -----------------------------------------------------------------------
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
int Str_Crc32(const char16_t* text, uint32_t* value);
int Str_NewGuid(char16_t* buffer, int size);
typedef int (*StrExpandCallback)(void* context, const char16_t* token, const char16_t* text,
                                 char16_t* output, int outputSize);
int Str_Expand(char16_t* text, int size, void* context, StrExpandCallback callback);
// The folder tokens ("Desktop", "UserProfile", ...) of the file layer, usable as an expand callback.
int Str_ExpandFolderToken(void* context, const char16_t* token, const char16_t* text,
                          char16_t* output, int outputSize);

#ifdef __cplusplus
}
#endif
