// The command-line scanner. Tokens are separated by blanks, or enclosed in double quotes (where \"
// stands for a quote inside the token). A token introduced by '-' or '/' is a switch; the mark is
// not part of its text. Names match whole tokens, ignoring ASCII case.
#include "args_line.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

struct Token {
  int start = 0;  // first character, after a switch mark
  int end = 0;    // one past the last character
  bool isSwitch = false;
};

bool IsSwitchMark(char16_t c) {
  return c == u'-' || c == u'/';
}

// Finds the token at or after `from`. A quoted token is always a value, and so is a token that
// begins with '/' and holds another '/' (an absolute path, not a switch).
bool NextToken(const char16_t* line, int from, Token* token) {
  int i = from;
  while (line[i] == u' ' || line[i] == u'"') ++i;
  if (line[i] == 0) return false;
  char16_t delimiter = i == 0 ? u' ' : line[i - 1];
  int end = i;
  while (line[end] != 0) {
    if (line[end] == delimiter && !(delimiter == u'"' && end > i && line[end - 1] == u'\\')) break;
    ++end;
  }
  token->isSwitch = false;
  if (delimiter != u'"' && IsSwitchMark(line[i])) {
    bool path = false;
    if (line[i] == u'/') {
      for (int k = i + 1; k < end && !path; ++k) path = line[k] == u'/';
    }
    if (!path) {
      token->isSwitch = true;
      ++i;
    }
  }
  token->start = i;
  token->end = end;
  return true;
}

bool TokenAt(const char16_t* line, int index, Token* token) {
  int position = 0;
  for (int n = 0;; ++n) {
    if (!NextToken(line, position, token)) return false;
    if (n == index) return true;
    position = token->end;
  }
}

char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? (char16_t)(c + (u'a' - u'A')) : c;
}

bool TokenEquals(const char16_t* line, const Token& token, const char16_t* name) {
  int length = token.end - token.start;
  int i = 0;
  for (; i < length && name[i] != 0; ++i) {
    if (LowerAscii(line[token.start + i]) != LowerAscii(name[i])) return false;
  }
  return i == length && name[i] == 0;
}

// The token that follows the first token equal to `name`, when it is a value.
bool ValueToken(const char16_t* line, const char16_t* name, Token* value) {
  Token token;
  int position = 0;
  while (NextToken(line, position, &token)) {
    if (TokenEquals(line, token, name)) {
      if (!NextToken(line, token.end, value)) return false;
      return !value->isSwitch;
    }
    position = token.end;
  }
  return false;
}

}  // namespace

extern "C" {

int Args_GetNext(const char16_t* line, int* start, int* end) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(start);
  TARN_CHECK_POINTER(end);
  Token token;
  if (*start < 0 || *start > Str_LengthW(line) || !NextToken(line, *start, &token)) return 0;
  *start = token.start;
  *end = token.end;
  return 1;
}

int Args_Count(const char16_t* line, int* count) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(count);
  Token token;
  int position = 0;
  int n = 0;
  while (NextToken(line, position, &token)) {
    ++n;
    position = token.end;
  }
  *count = n;
  return 1;
}

int Args_GetString(const char16_t* line, int index, char16_t* buffer, int size) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(buffer);
  Token token;
  if (index < 0 || !TokenAt(line, index, &token)) return 0;
  int length = token.end - token.start;
  if (length >= size) return 0;
  for (int i = 0; i < length; ++i) buffer[i] = line[token.start + i];
  buffer[length] = 0;
  return 1;
}

int Args_GetPointer(const char16_t* line, int index, const char16_t** pointer) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(pointer);
  Token token;
  if (index < 0 || !TokenAt(line, index, &token)) return 0;
  *pointer = line + token.start;
  return 1;
}

int Args_HasSwitch(const char16_t* line, const char16_t* name) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(name);
  Token token;
  int position = 0;
  while (NextToken(line, position, &token)) {
    if (TokenEquals(line, token, name)) return 1;
    position = token.end;
  }
  return 0;
}

int Args_GetValue(const char16_t* line, const char16_t* name, char16_t* buffer, int size) {
  TARN_CHECK_POINTER(line);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(buffer);
  Token value;
  if (size < 1 || !ValueToken(line, name, &value)) return 0;
  int used = 0;
  for (int i = value.start; i < value.end; ++i) {
    if (line[i] == u'\\' && i + 1 < value.end && line[i + 1] == u'"') continue;  // \" is a quote
    if (used + 1 >= size) return 0;
    buffer[used++] = line[i];
  }
  buffer[used] = 0;
  return 1;
}

int Args_GetInt(const char16_t* line, const char16_t* name, int* value) {
  TARN_CHECK_POINTER(value);
  char16_t text[32];
  if (!Args_GetValue(line, name, text, 32)) return 0;
  int i = 0;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  if (text[i] < u'0' || text[i] > u'9') return 0;
  long long number = 0;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
    number = number * 10 + (text[i] - u'0');
    if (number > 2147483648LL) return 0;
  }
  if (text[i] != 0) return 0;
  number = negative ? -number : number;
  if (number > 2147483647LL) return 0;
  *value = (int)number;
  return 1;
}

}  // extern "C"

void Args_AppendArgument(std::u16string& line, std::u16string_view argument, bool quoted) {
  if (!line.empty()) line += u' ';
  if (!quoted) {
    line += argument;
    return;
  }
  line += u'"';
  for (char16_t c : argument) {
    if (c == u'"') line += u'\\';
    line += c;
  }
  line += u'"';
}
