// The class factory of the automation object.
#pragma once

#include "com.h"

typedef struct ClassFactoryStruct ClassFactoryStruct;

// A new factory holding one reference, given out as IClassFactory.
HRESULT ClassFactory_Create(IClassFactory** factory);
