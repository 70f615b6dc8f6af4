// Writing a command line that the scanner (Args_*) reads back token for token.
#pragma once

#include <string>
#include <string_view>

// Appends one argument, after a blank unless the line is empty. A quoted argument goes in double
// quotes with each quote inside written \", so that it comes back as one value.
void Args_AppendArgument(std::u16string& line, std::u16string_view argument, bool quoted);
