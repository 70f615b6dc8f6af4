// The automation object's method table: one row per method with its name, DISPID, parameters and the
// engine operation it runs. The same rows describe the object's type information.
#pragma once

#include <span>
#include <variant>

#include "oleauto.h"
#include "velloc.h"

namespace automation {

// Methods that do more than call one engine operation with the handle first.
enum class Special { Open, ValidHandle, Create, Destroy, DllInit, DllUninit };

using Action = int (*)(VellocStruct*);
using TextGetter = int (*)(VellocStruct*, char16_t*, int);
using TextPointer = int (*)(VellocStruct*, const char16_t**);
using TextSetter = int (*)(VellocStruct*, const char16_t*);
using IntGetter = int (*)(VellocStruct*, int32_t*);
using IntSetter = int (*)(VellocStruct*, int32_t);
using FloatSetter = int (*)(VellocStruct*, float);
using FloatPairSetter = int (*)(VellocStruct*, float, float);

using Operation = std::variant<Special, Action, TextGetter, TextPointer, TextSetter, IntGetter, IntSetter,
                               FloatSetter, FloatPairSetter>;

struct Method {
  const char16_t* name;
  DISPID id;
  std::span<const PARAMDATA> parameters;
  Operation operation;
};

// In table order (DISPID order, but "Destroy" before "Create").
std::span<const Method> Methods();
// The row of a DISPID; null when there is none.
const Method* FindMethod(DISPID id);
// The table as an interface description for CreateDispTypeInfo (built once).
const INTERFACEDATA& InterfaceData();

}  // namespace automation
