// The 32-bit handles scripts hold for engine instances. An engine is addressed by a 64-bit pointer,
// so scripts get a number from this table instead; a number that does not name a live engine of the
// calling thread never becomes a pointer.
#pragma once

#include <stdint.h>

#include "velloc.h"

// Enters a live engine and returns its new handle (never 0).
int32_t HandleTable_Add(VellocStruct* velloc);
// The engine of a handle, when it is live and belongs to the calling thread; else null.
VellocStruct* HandleTable_Find(int32_t handle);
// Takes the handle out of the table; the engine itself is left to the caller.
void HandleTable_Remove(int32_t handle);
