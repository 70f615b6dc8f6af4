// The option vocabulary as data: the long names that Velloc_SetOption understands, and the short
// command-line switches that Velloc_SetOptionsFromCommandLine maps onto them. The tables are the one
// place a name lives; lookups, the README's option table and its test are all derived from them.
#pragma once

#include <stdint.h>

#include <span>
#include <variant>

#include "velloc.h"

namespace velloc {

// How the value text of a long name is read before its setter is called.
enum class OptionValueKind {
  Text,        // the text as it is
  Integer,     // leading decimal number; TRUE / FALSE give 1 / 0
  Float,       // leading decimal floating-point number
  Crop,        // "l,t,r,b": four integers, any single non-digit between them
  Position,    // "XxY" or "XXY": two floats
  Percent,     // integer percent; the setter receives it divided by 100
  EnableOnly,  // integer; only 1 calls the setter (with 1): 0 never switches a feature back on
};

using TextSetter = int (*)(VellocStruct*, const char16_t*);
using IntegerSetter = int (*)(VellocStruct*, int32_t);
using FloatSetter = int (*)(VellocStruct*, float);
using CropSetter = int (*)(VellocStruct*, int32_t, int32_t, int32_t, int32_t);
using PairSetter = int (*)(VellocStruct*, float, float);
using OptionSetter = std::variant<TextSetter, IntegerSetter, FloatSetter, CropSetter, PairSetter>;

struct LongOption {
  const char16_t* name;
  const char16_t* alias;  // a second name for the same setting, or null
  OptionValueKind kind;
  OptionSetter setter;
  const char* logFormat;  // written before the setter runs when the instance is verbose
  // The numbers an Integer or Percent setting takes. A number below is ignored and one above is
  // taken as the largest, each with an error line in the log, wherever the value comes from.
  int32_t minimum = INT32_MIN;
  int32_t maximum = INT32_MAX;
  // A value that is no number is ignored with an error line, instead of being read as 0.
  bool numberRequired = false;
};

// How a short switch is found on a command line.
enum class SwitchKind {
  Value,            // "/name value": the value is handed on
  Flag,             // "/name": the fixed text is handed on
  ValueElseFlag,    // "/name value", else "/name" alone with the fixed text
  Url,              // "/url value": the page URL itself, applied after every other switch
};

struct ShortOption {
  const char16_t* name;
  const char16_t* elseName;  // looked at only when `name` is absent, or null
  SwitchKind kind;
  const char16_t* longName;  // null for the URL
  const char16_t* fixedValue;  // what a bare switch passes
  const char* description;   // one line for the documentation
};

// In the order they are tested.
std::span<const LongOption> LongOptions();
// In the order they are applied.
std::span<const ShortOption> ShortOptions();

// Value parsers, shared with the tests.
void ParseCrop(const char16_t* text, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void ParsePosition(const char16_t* text, float* x, float* y);

}  // namespace velloc
