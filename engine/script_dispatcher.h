// The process-wide window registry: engine windows by name (their GUID text and their owner
// thread id in decimal), so that code on other threads can find the engine of a request.
#pragma once

#include "window.h"

extern "C" {

// Created by the first engine start, freed by the first engine stop; both are idempotent.
int ScriptDispatcher_Create(void);
int ScriptDispatcher_Destroy(void);
// Names compare ignoring ASCII case and are cut to 240 bytes.
int ScriptDispatcher_Register(const char* name, HWND window);
int ScriptDispatcher_Unregister(const char* name);
int ScriptDispatcher_Lookup(const char* name, HWND* window);

}  // extern "C"
