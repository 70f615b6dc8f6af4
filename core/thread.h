// Threads with bounded waits, and the process-wide thread pool.
//
// Conventions: operations return 1 for success and 0 for failure; time-outs are in milliseconds and
// THREAD_INFINITE means no limit (the platform's INFINITE, 0xFFFFFFFF, is refused by a fatal
// assertion). A thread handle is a ThreadStruct record; Thread_Close releases it (the thread itself
// may go on running).
//
// The pool runs queued jobs (a function and one pointer-sized argument) on its worker threads, or,
// when it has none, on the thread that waits for it. One pool per process.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THREAD_INFINITE 0x0FFFFFFFu
#define THREAD_POOL_CAPACITY 10000

typedef struct ThreadStruct ThreadStruct;
typedef uint32_t (*ThreadFunction)(void* argument);

// ---- Threads -----------------------------------------------------------------------------------
// Constructor: starts function(argument) on a new thread.
int Thread_Create(ThreadStruct** thread, void* argument, ThreadFunction function);
// Ends the calling thread; its exit code is `exitCode`. Does not return.
void Thread_End(uint32_t exitCode);
// 1 when the thread has ended (or the handle is null); 0 when the wait failed, or when the time ran
// out, in which case the thread is terminated.
int Thread_WaitForExit(ThreadStruct* thread, uint32_t timeoutMs);
// Asks the thread to end with exit code 0. It ends at its next blocking call (a sleep, a wait, a read):
// a thread that only computes cannot be stopped from outside.
int Thread_Terminate(ThreadStruct* thread);
// The kernel's id of the thread (as GetCurrentThreadId reports it on that thread).
int Thread_GetId(ThreadStruct* thread, uint32_t* id);
// The exit code of an ended thread; 0 while it runs.
int Thread_GetExitCode(ThreadStruct* thread, uint32_t* exitCode);
// Destructor: releases the handle and clears the variable.
int Thread_Close(ThreadStruct** thread);
int Thread_SetVerbose(int32_t verbose);
int Thread_GetVerbose(int32_t* verbose);

// ---- Thread pool -------------------------------------------------------------------------------
typedef void (*ThreadPoolJobFunction)(void* argument);
typedef void (*ThreadPoolThreadCallback)(void* context);
typedef void (*ThreadPoolJobCallback)(void* context, void* argument, int32_t queued);

int ThreadPool_Init(void);
int ThreadPool_Uninit(void);
int ThreadPool_SetThreadCount(int32_t count);
int ThreadPool_GetThreadCount(int32_t* count);
// Queues a job; 0 when the function is null or all THREAD_POOL_CAPACITY entries are taken.
int ThreadPool_AddJob(void* argument, ThreadPoolJobFunction function);
// Jobs waiting or running.
int ThreadPool_GetQueuedCount(int32_t* queued);
int ThreadPool_ClearJobs(void);
int ThreadPool_Pause(void);
int ThreadPool_Resume(void);
// Thread start and end run on each worker as it starts and just before it ends; job start runs
// before each job, job end after it (under the job lock, so it must not wait for the pool).
int ThreadPool_SetThreadStartCallback(void* context, ThreadPoolThreadCallback function);
int ThreadPool_SetThreadEndCallback(void* context, ThreadPoolThreadCallback function);
int ThreadPool_SetJobStartCallback(void* context, ThreadPoolJobCallback function);
int ThreadPool_SetJobEndCallback(void* context, ThreadPoolJobCallback function);
// The waiter's message pump: handles at most one waiting message of the calling thread. Given by the
// layer that owns the messages; null, the waiter only sleeps between its looks at the queue.
typedef void (*ThreadPoolPumpFunction)(void);
int ThreadPool_SetMessagePump(ThreadPoolPumpFunction pump);
// Waits until no job is left, running the message pump between its looks. 1 when the queue is empty,
// 0 when the time ran out (the jobs stay queued).
int ThreadPool_WaitForExit(uint32_t timeoutMs);
// Makes every worker leave, waits for them and reports the jobs that never ran.
int ThreadPool_Shutdown(void);

#ifdef __cplusplus
}
#endif
