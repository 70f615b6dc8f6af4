// Brace expansion of paths and texts: "{Token}" is replaced by its value, innermost first, with the
// built-in tokens below and, for the rest, a caller's callback. Values may hold tokens themselves.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "str-utf.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace tarn_str {
namespace {

constexpr size_t kWorkCapacity = 8192;
// Values that keep producing new tokens without growing (A -> {B}, B -> {A}) would loop forever.
constexpr int kReplacementLimit = 4096;

std::atomic<int> g_logExpansion{0};

using Text = std::u16string;

bool StartsWithNoCase(const Text& text, const char16_t* prefix) {
  return Str_StartsWithNoCaseW(text.c_str(), prefix) == 1;
}

Text ToText(const char* utf8) {
  char16_t converted[kWorkCapacity];
  Str_Utf8ToWide(converted, utf8, kWorkCapacity);
  return converted;
}

std::string ToUtf8(const Text& text) {
  std::string bytes(text.size() * 3 + 1, '\0');
  Str_WideToUtf8(bytes.data(), text.c_str(), static_cast<int>(bytes.size()));
  bytes.resize(strlen(bytes.c_str()));
  return bytes;
}

Text Format(const char16_t* format, ...) {
  char16_t buffer[64];
  va_list args;
  va_start(args, format);
  const int n = Str_FormatVW(buffer, 64, format, args);
  va_end(args);
  return n > 0 ? Text(buffer, n) : Text();
}

// "a,b" as two 64-bit numbers.
bool TwoNumbers(const Text& arguments, int64_t& a, int64_t& b) {
  const size_t comma = arguments.find(u',');
  if (comma == Text::npos) return false;
  Str_ToInt64W(arguments.substr(0, comma).c_str(), &a);
  Str_ToInt64W(arguments.c_str() + comma + 1, &b);
  return true;
}

// The value of a built-in token; false when the token is not one of them.
bool BuiltInValue(const Text& token, const Text& whole, Text& value) {
  int64_t a = 0, b = 0;
  if (Str_CompareNoCaseW(token.c_str(), u"This")) {
    value = whole.substr(0, whole.find(u'{'));
    return true;
  }
  if (Str_CompareNoCaseW(token.c_str(), u"ModuleDirectory")) {
    char16_t directory[kWorkCapacity];
    if (!Module_GetDirectory(directory, kWorkCapacity)) return false;
    value = directory;
    return true;
  }
  if (Str_CompareNoCaseW(token.c_str(), u"Guid")) {
    char16_t guid[40];
    if (!Str_NewGuid(guid, 40)) return false;
    value = guid;
    return true;
  }
  if (StartsWithNoCase(token, u"Add:")) {
    if (!TwoNumbers(token.substr(4), a, b)) return false;
    value = Format(u"%I64d", static_cast<long long>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
    return true;
  }
  if (StartsWithNoCase(token, u"Subtract:")) {
    if (!TwoNumbers(token.substr(9), a, b)) return false;
    value = Format(u"%I64d", static_cast<long long>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
    return true;
  }
  if (StartsWithNoCase(token, u"Copy:")) {
    value = token.substr(5);
    return true;
  }
  if (StartsWithNoCase(token, u"Trim:")) {
    // "Trim:c,text": the text without the character c at either end.
    if (token.size() < 7 || token[6] != u',') return false;
    value = token.substr(7);
    const char16_t set[2] = {token[5], 0};
    Str_TrimW(value.data(), set);
    value.resize(Str_LengthW(value.c_str()));
    return true;
  }
  if (StartsWithNoCase(token, u"Env:")) {
    const char* variable = getenv(ToUtf8(token.substr(4)).c_str());
    if (!variable) return false;
    value = ToText(variable);
    return true;
  }
  if (StartsWithNoCase(token, u"Time")) {
    value = Format(u"%.0f", static_cast<double>(time(nullptr)));
    return true;
  }
  return false;
}

bool Expand(Text& text, size_t size, void* context, StrExpandCallback callback) {
  size_t from = 0;
  int replacements = 0;
  while (true) {
    const size_t first = text.find(u'{', from);
    if (first == Text::npos) return true;
    const size_t close = text.find(u'}', first);
    if (close == Text::npos) return true;
    // Tokens nest: the innermost one (the last "{" before this "}") goes first.
    const size_t open = text.rfind(u'{', close);
    const Text token = text.substr(open + 1, close - open - 1);

    Text value;
    bool known = BuiltInValue(token, text, value);
    if (!known && callback) {
      Text output(kWorkCapacity, u'\0');
      known = callback(context, token.c_str(), text.c_str(), output.data(), kWorkCapacity) != 0;
      if (known) value.assign(output.c_str());
    }
    const size_t spanLength = close - open + 1;
    if (!known || value == text.substr(open, spanLength)) {
      from = close + 1;
      continue;
    }
    const long room = static_cast<long>(size) - 1 - static_cast<long>(text.size() - spanLength);
    if (static_cast<long>(value.size()) > room || ++replacements > kReplacementLimit) {
      DEBUG_LOG("String expansion failed for %!s [%d > %d]\n", token.c_str(),
                static_cast<int>(value.size()), static_cast<int>(room));
      return false;
    }
    if (g_logExpansion)
      DEBUG_LOG("Expanded %!s (%d) [%!s]\n", token.c_str(), 1, value.c_str());
    text.replace(open, spanLength, value);
    from = first;  // the value and any token around it are looked at again
  }
}

}  // namespace
}  // namespace tarn_str

using namespace tarn_str;

extern "C" {

int Str_Expand(char16_t* text, int size, void* context, StrExpandCallback callback) {
  TARN_CHECK_POINTER(text);
  if (size < 1) return 0;
  // A text longer than the working copy is refused rather than cut.
  const size_t length = BoundedLength(text, size);
  if (length >= static_cast<size_t>(size) || length >= kWorkCapacity) return 0;
  const size_t limit = static_cast<size_t>(size) < kWorkCapacity ? size : kWorkCapacity;
  Text work(text, length);
  if (!Expand(work, limit, context, callback)) return 0;
  Str_CopyW(text, work.c_str(), size);
  return 1;
}

int Str_SetExpandLogging(int on) {
  g_logExpansion = on ? 1 : 0;
  return 1;
}

}  // extern "C"
