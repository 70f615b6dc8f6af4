// Diagnostics core: type-tagged handles and their fatal checks, the debug log shared by every
// process that loads this module, tracked memory with guard bytes, machine-wide named mutexes,
// manual-reset signals, atomic counters, the command-line scanner, modules and time helpers.
//
// Conventions: operations return 1 for success and 0 for failure; results go to out-parameters;
// text buffers are passed with their size in characters, terminator included; Destroy and Free
// operations take the handle variable and clear it. Wide text is UTF-16, narrow text UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>  // char16_t in C
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Debug flags -------------------------------------------------------------------------------
#define DEBUG_FLAG_WINDOW       0x1      // "window": write every chunk to standard output
#define DEBUG_FLAG_FILE         0x2      // "file": append every chunk to the debug file
#define DEBUG_FLAG_VERBOSE      0x4      // "verbose": pid/tid/time prefix
#define DEBUG_FLAG_APPEND       0x8      // "append": keep an existing debug file at start
#define DEBUG_FLAG_DEBUG        0x10     // "debug": write every chunk to standard output
#define DEBUG_FLAG_DATE         0x20     // local date and time prefix
#define DEBUG_FLAG_PERTHREAD    0x100    // "perthread": one file per thread (sets FILE too)
#define DEBUG_FLAG_MEMLOG       0x200    // log every tracked allocation and release
#define DEBUG_FLAG_BREAK        0x1000   // trap into a debugger after an assertion or damaged guard
#define DEBUG_FLAG_MEMCHECK     0x2000   // check all guards on every allocation and release
#define DEBUG_FLAG_MEMTEST      0x4000   // "memtest": run the memory monitor thread
#define DEBUG_FLAG_NOSTDOUT     0x10000  // never write to standard output

// ---- Fatal assertions --------------------------------------------------------------------------
#ifdef __cplusplus
#define TARN_NORETURN [[noreturn]]
#else
#define TARN_NORETURN _Noreturn
#endif
TARN_NORETURN void Assert_InvalidPointer(const void* pointer);
TARN_NORETURN void Assert_UnexpectedType(const void* pointer, const char* found, const char* expected);
// Returns when the condition is 1; ends the process otherwise.
void Assert_Condition(int condition, const char* format, ...);

// The handle check every operation runs first on each handle argument. A record begins with a
// pointer to its module's tag constant; tags are compared by address.
#define TARN_CHECK_POINTER(p)                                                        \
  do {                                                                               \
    if ((p) == NULL) {                                                               \
      Debug_LockAlways(__FILE__, __LINE__);                                          \
      Assert_InvalidPointer((const void*)(p));                                       \
    }                                                                                \
  } while (0)
#define TARN_CHECK_HANDLE(h, tag)                                                    \
  do {                                                                               \
    TARN_CHECK_POINTER(h);                                                           \
    if (*(const char* const*)(h) != (tag)) {                                         \
      Debug_LockAlways(__FILE__, __LINE__);                                          \
      Assert_UnexpectedType((const void*)(h), *(const char* const*)(h), (tag));      \
    }                                                                                \
  } while (0)

// A condition that must hold; a failure is fatal and names the caller's position.
#define TARN_ASSERT(condition, ...)                                                  \
  do {                                                                               \
    if (!(condition)) {                                                              \
      Debug_LockAlways(__FILE__, __LINE__);                                          \
      Assert_Condition(0, __VA_ARGS__);                                              \
    }                                                                                \
  } while (0)

// ---- Debug log ---------------------------------------------------------------------------------
int Debug_ParseOptions(uint32_t* flags, const char16_t* commandLine);
int Debug_Init(const char16_t* path, uint32_t flags);
int Debug_Uninit(void);
uint32_t Debug_GetFlags(void);
void Debug_SetFlags(uint32_t flags);
int Debug_Lock(const char* file, int line);
// Records file and line even when the log was never started (used by the fatal checks).
int Debug_LockAlways(const char* file, int line);
int Debug_Unlock(void);
int Debug_Print(const char* format, ...);
int Debug_PrintRaw(const char* format, ...);
int Debug_PrintConsole(const char* format, ...);
int Debug_PrintIndented(int level, const char* format, ...);
int Debug_Error(const char* where, uint32_t code, const char* format, ...);
int Debug_HexDump(const void* bytes, int length);
int Debug_MessageBox(const char* format, ...);
int Debug_PrintBits(uint64_t value, int count);

// The system's logging statement: lock with the caller's position, then print (which unlocks).
#define DEBUG_LOG(...) (Debug_Lock(__FILE__, __LINE__) ? Debug_Print(__VA_ARGS__) : 0)

// ---- Tracked memory ----------------------------------------------------------------------------
// Blocks are zero-filled and 16-byte aligned, with guard bytes on both sides. Free takes the size
// that was allocated; a block whose guards were damaged is reported and kept (Free returns 0).
// Memory_Init (1) also keeps a list of live blocks for Memory_CheckAll, Memory_ListAll and the
// leak report of Memory_Uninit.
int Memory_Init(int enableList);
void* Memory_Alloc(int64_t size, const char* file, int line);
int Memory_Free(void** pointer, int64_t size, const char* file, int line);
int Memory_CheckAll(void);
int Memory_ListAll(void);
int Memory_GetUsage(int64_t* bytes);
int Memory_GetCount(int64_t* blocks);
int Memory_Uninit(void);
#define MEMORY_ALLOC(size) Memory_Alloc((size), __FILE__, __LINE__)
#define MEMORY_FREE(pp, size) Memory_Free((void**)(pp), (size), __FILE__, __LINE__)

// ---- Mutex: machine-wide when named ------------------------------------------------------------
// A kernel-style mutex: the owning thread may lock again and unlocks as often. A named mutex is
// shared by every process of the machine (an advisory lock on a file in /tmp/velloc-locks/; the
// kernel releases it when its holder dies); "everyone" opens that file to every user. The lock
// is created on first use: a zero time-out on a mutex never locked before fails, and a zero
// time-out on a mutex held elsewhere fails too.
typedef struct MutexStruct MutexStruct;
#define MUTEX_INFINITE 0xFFFFFFFFu
int Mutex_Create(MutexStruct** mutex);
int Mutex_SetName(MutexStruct* mutex, const char16_t* name);
int Mutex_GetName(MutexStruct* mutex, char16_t* buffer, int size);
int Mutex_HasName(MutexStruct* mutex);
int Mutex_SetEveryone(MutexStruct* mutex, int on);
int Mutex_Lock(MutexStruct* mutex, uint32_t timeoutMs, const char* file, int line);
int Mutex_Unlock(MutexStruct* mutex, const char* file, int line);
int Mutex_Destroy(MutexStruct** mutex);

// ---- Signals: manual-reset events --------------------------------------------------------------
// A set signal stays set for every waiter until cleared. Named signals are shared within the
// process. A time-out of MUTEX_INFINITE waits without limit.
typedef struct SignalImpl* SIGNAL;
int Signal_Create(SIGNAL* signal);
int Signal_CreateNamed(SIGNAL* signal, const char16_t* name);
int Signal_Set(SIGNAL signal, int on);
int Signal_Wait(SIGNAL signal, int* state, uint32_t timeoutMs, const char* file, int line);
int Signal_Get(SIGNAL signal, int* state);
int Signal_Destroy(SIGNAL* signal);

// ---- Atomic counters ---------------------------------------------------------------------------
int32_t Interlocked_Increment(volatile int32_t* counter);
int32_t Interlocked_Decrement(volatile int32_t* counter);

// ---- Command-line scanner ----------------------------------------------------------------------
// Tokens are separated by blanks or enclosed in double quotes (\" stands for a quote inside).
// A token introduced by '-' or '/' is a switch (the mark is not part of its text), except a quoted
// token and a token that begins with '/' and holds another '/' (an absolute path): those are values.
// Names match whole tokens, ignoring ASCII case.
int Args_GetNext(const char16_t* line, int* start, int* end);
int Args_Count(const char16_t* line, int* count);
int Args_GetString(const char16_t* line, int index, char16_t* buffer, int size);
int Args_GetPointer(const char16_t* line, int index, const char16_t** pointer);
int Args_HasSwitch(const char16_t* line, const char16_t* name);
int Args_GetValue(const char16_t* line, const char16_t* name, char16_t* buffer, int size);
int Args_GetInt(const char16_t* line, const char16_t* name, int* value);

// ---- Modules -----------------------------------------------------------------------------------
// A null MODULE stands for the main program. The command line is the process's arguments rebuilt
// as one line: arguments with blanks or quotes are quoted, their quotes written \".
typedef void* MODULE;
int Module_GetSelf(MODULE* module);
int Module_GetFilename(MODULE module, char16_t* buffer, int size);
int Module_GetPath(MODULE module, char16_t* buffer, int size);       // ends in '/'
int Module_GetDirectory(char16_t* buffer, int size);                  // ends in '/'
int Module_GetCurrentDirectory(char16_t* buffer, int size);           // ends in '/'
int Module_GetCommandLine(const char16_t** pointer);
int Module_GetHandleFromPath(const char16_t* path, MODULE* module);
int Module_Load(const char16_t* path, MODULE* module);
int Module_LoadFromModuleDirectory(const char16_t* fileName, MODULE* module);
int Module_LoadFromSystemDirectory(const char16_t* fileName, MODULE* module);
int Module_GetProcAddress(MODULE module, const char* name, void** pointer);
int Module_Free(MODULE* module);
int Os_GetVersion(uint32_t* version);

// ---- Time --------------------------------------------------------------------------------------
typedef struct {
  int year, month, day, hour, minute, second;
} TimeDateStruct;
int Time_Now(double* seconds);
int Time_NowPrecise(double* seconds);
int Time_GetTicks(uint64_t* ms);
int Time_ToDate(double seconds, TimeDateStruct* date);     // UTC
int Time_ToLocalDate(double seconds, TimeDateStruct* date);
int Time_FromDate(const TimeDateStruct* date, double* seconds);
int Time_ToFileTime(double seconds, uint64_t* fileTime);   // 100 ns since 1601
int Time_FromFileTime(uint64_t fileTime, double* seconds);
int Time_ToDosDateTime(double seconds, uint16_t* date, uint16_t* time);
int Time_FromDosDateTime(uint16_t date, uint16_t time, double* seconds);
int Time_GetDateTimeString(char* buffer, int size);

#ifdef __cplusplus
}
#endif
