// Float to text for the formatter (private to the text layer): exact decimal digits of a double,
// rounded half up at the last kept digit, with at most 16 significant digits (further digits are 0).
#pragma once

#include <stddef.h>

#include <cmath>

namespace tarn_str {

// Large enough for "%.165f" of the largest double (309 integer digits, point, 165 decimals).
constexpr size_t kFloatBodyMax = 512;

// Writes the unsigned body of a finite, non-negative value for conversion f, e, E, g or G (no sign,
// no padding) into body and returns its length.
size_t FormatFloatBody(double value, char conversion, int precision, bool alternate, char* body);

}  // namespace tarn_str
