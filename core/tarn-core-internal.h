// Hooks shared by the diagnostics core's own files; not part of the library's interface.
#pragma once

#include "tarn-core.h"

#ifdef __cplusplus
extern "C" {
#endif

// A quiet mutex never reports its own failures through the debug log (the log's own lock would
// recurse into itself) and falls back to a process-local lock when its lock file is out of reach.
void Mutex_SetQuiet(MutexStruct* mutex, int quiet);
// 1 when the calling thread owns the mutex.
int Mutex_IsOwner(MutexStruct* mutex);

// Traps into an attached debugger when the "break" flag is set; does nothing otherwise.
void Debug_BreakIfAsked(void);

// The calling thread's kernel id (what the log prints as the thread id).
uint32_t Debug_ThreadId(void);

#ifdef __cplusplus
}
#endif
