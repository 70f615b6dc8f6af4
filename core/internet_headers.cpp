// The header tokenizer: walks an HTTP header block one "Field: value" line at a time, keeping
// folded continuation lines inside the value, and the name=value finder for header parameters.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "internet.h"
#include "internet_text.h"
#include "tarn-core.h"

namespace {
const char kHeaderTokenizerTag[] = "HeaderTokenizerUtf16Struct (internet)";
constexpr size_t npos = std::u16string::npos;
}  // namespace

struct HeaderTokenizerUtf16Struct {
  const char* tag;         // kHeaderTokenizerTag
  std::u16string original; // the text as given
  std::u16string work;     // the copy that fields and values point into, cut in place
  size_t blockLength;      // up to and including the first "\r\n\r\n", or 0
  size_t cursor;
  bool ended;              // the empty line (or the end of the text) was reached
};

extern "C" {

int HeaderTokenizerUtf16_Create(HeaderTokenizerUtf16Struct** tokenizer) {
  TARN_CHECK_POINTER(tokenizer);
  *tokenizer = new (std::nothrow) HeaderTokenizerUtf16Struct{};
  if (!*tokenizer) return 0;
  (*tokenizer)->tag = kHeaderTokenizerTag;
  (*tokenizer)->ended = true;
  return 1;
}

int HeaderTokenizerUtf16_Destroy(HeaderTokenizerUtf16Struct** tokenizer) {
  TARN_CHECK_POINTER(tokenizer);
  TARN_CHECK_HANDLE(*tokenizer, kHeaderTokenizerTag);
  (*tokenizer)->tag = nullptr;
  delete *tokenizer;
  *tokenizer = nullptr;
  return 1;
}

int HeaderTokenizerUtf16_SetText(HeaderTokenizerUtf16Struct* tokenizer, const char16_t* text) {
  TARN_CHECK_HANDLE(tokenizer, kHeaderTokenizerTag);
  TARN_CHECK_POINTER(text);
  tokenizer->original = text;
  tokenizer->work = tokenizer->original;
  size_t blockEnd = tokenizer->original.find(u"\r\n\r\n");
  tokenizer->blockLength = blockEnd == npos ? 0 : blockEnd + 4;
  tokenizer->cursor = 0;
  tokenizer->ended = false;
  return 1;
}

int HeaderTokenizerUtf16_GetBlockLength(HeaderTokenizerUtf16Struct* tokenizer, int* length) {
  TARN_CHECK_HANDLE(tokenizer, kHeaderTokenizerTag);
  TARN_CHECK_POINTER(length);
  *length = static_cast<int>(tokenizer->blockLength);
  return 1;
}

int HeaderTokenizerUtf16_First(HeaderTokenizerUtf16Struct* tokenizer, char16_t** field,
                               char16_t** value) {
  TARN_CHECK_HANDLE(tokenizer, kHeaderTokenizerTag);
  // An earlier pass cut the copy up: start again from the text as it was given.
  tokenizer->work = tokenizer->original;
  tokenizer->cursor = 0;
  tokenizer->ended = false;
  return HeaderTokenizerUtf16_Next(tokenizer, field, value);
}

int HeaderTokenizerUtf16_Next(HeaderTokenizerUtf16Struct* tokenizer, char16_t** field,
                              char16_t** value) {
  TARN_CHECK_HANDLE(tokenizer, kHeaderTokenizerTag);
  TARN_CHECK_POINTER(field);
  TARN_CHECK_POINTER(value);
  *field = nullptr;
  *value = nullptr;
  std::u16string& work = tokenizer->work;
  const size_t length = work.size();
  size_t& cursor = tokenizer->cursor;
  if (tokenizer->ended) return 0;

  while (cursor < length && internet::IsBlank(work[cursor])) ++cursor;
  // The block ends at its empty line; the body after it is never read as headers.
  if (cursor >= length || work.compare(cursor, 2, u"\r\n") == 0) {
    cursor = std::min(length, cursor + 2);
    tokenizer->ended = true;
    return 0;
  }

  const size_t lineStart = cursor;
  size_t lineEnd = work.find(u"\r\n", lineStart);
  // A break followed by a blank or tab folds the next line into this header.
  while (lineEnd != npos && lineEnd + 2 < length && internet::IsBlank(work[lineEnd + 2])) {
    lineEnd = work.find(u"\r\n", lineEnd + 2);
  }
  if (lineEnd == npos) lineEnd = length;
  cursor = std::min(length, lineEnd + 2);

  char16_t* text = work.data();
  if (lineEnd < length) text[lineEnd] = u'\0';
  size_t colon = work.find(u':', lineStart);
  if (colon == npos || colon >= lineEnd) {
    *field = text + lineEnd;  // an empty text
    *value = text + lineStart;
    return 1;
  }
  text[colon] = u'\0';
  size_t valueStart = colon + 1;
  while (valueStart < lineEnd && internet::IsBlank(text[valueStart])) ++valueStart;
  *field = text + lineStart;
  *value = text + valueStart;
  return 1;
}

int Header_FindNameValue(const char16_t* text, const char16_t** name, int* nameLength,
                         const char16_t** value) {
  TARN_CHECK_POINTER(text);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(nameLength);
  TARN_CHECK_POINTER(value);
  std::u16string_view view(text);
  size_t equals = view.find(u'=');
  if (equals == npos) {
    *name = nullptr;
    *nameLength = 0;
    *value = nullptr;
    return 0;
  }
  size_t nameStart = equals;
  while (nameStart > 0 && !internet::IsBlank(text[nameStart - 1]) && text[nameStart - 1] != u';') {
    --nameStart;
  }
  *name = text + nameStart;
  *nameLength = static_cast<int>(equals - nameStart);
  *value = text + equals + 1;
  return 1;
}

}  // extern "C"
