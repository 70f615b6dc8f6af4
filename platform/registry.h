// The registry: keys holding named values, under a few predefined roots (hives). Each hive is one
// XML file in the user's configuration folder ($XDG_CONFIG_HOME/velloc/, else ~/.config/velloc/),
// named after the hive ("HKEY_CLASSES_ROOT.xml"). Every change reads the file, changes it and
// writes it whole under an exclusive lock, so processes that change one hive at once do not lose
// each other's work, and a reader never sees half a file.
//
// The calls and their results are those of the Windows registry: key names are separated by '\'
// and compared without regard to ASCII case, the empty value name is the key's default value, a key
// with subkeys cannot be deleted, results are ERROR_* codes. Values are REG_SZ or REG_DWORD.
#pragma once

#include <stdint.h>

#include "win_types.h"

typedef struct HKEY__* HKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_BADKEY 1010L

#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

// Opens subKey of key, creating every missing key on the way. disposition (may be null) tells
// which. An empty or null subKey opens key itself again.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass, DWORD options,
                     REGSAM access, void* security, HKEY* result, DWORD* disposition);
// ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);
// REG_SZ data is UTF-16 with its terminator (size in bytes); REG_DWORD data is 4 bytes.
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// With data null only the type and the size needed are given; ERROR_MORE_DATA when *size is too small.
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED otherwise) together with its values.
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);

// The file that holds a predefined root's keys ("" for other handles). For tests and tools.
const char* Registry_GetHivePath(HKEY root);
