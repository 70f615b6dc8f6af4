// The automation object: an IDispatch whose methods, called by name, run the engine's operations.
#pragma once

#include "com.h"

// A new object without references (the caller's QueryInterface or AddRef gives the first).
IDispatch* ClassDispatch_New();
