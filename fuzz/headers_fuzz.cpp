// Fuzzes the header tokenizer: the input's bytes, two at a time, are a UTF-16 header block. Each
// pass must end, yield terminated fields and values, and a second pass must give the same pairs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internet.h"

namespace {

std::vector<std::u16string> Pass(HeaderTokenizerUtf16Struct* tokenizer, size_t limit) {
  std::vector<std::u16string> pairs;
  char16_t *field, *value;
  for (int more = HeaderTokenizerUtf16_First(tokenizer, &field, &value); more;
       more = HeaderTokenizerUtf16_Next(tokenizer, &field, &value)) {
    if (!field || !value || pairs.size() > limit) std::abort();
    pairs.push_back(std::u16string(field) + u'|' + value);
    const char16_t *name, *parameter;
    int nameLength;
    // The name ends right at the '=' and the value starts after it.
    if (Header_FindNameValue(value, &name, &nameLength, &parameter) &&
        (nameLength < 0 || name < value || name + nameLength + 1 != parameter)) {
      std::abort();
    }
    value[0] = u'\0';  // callers may write into what they get
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  text = text.c_str();

  HeaderTokenizerUtf16Struct* tokenizer = nullptr;
  HeaderTokenizerUtf16_Create(&tokenizer);
  HeaderTokenizerUtf16_SetText(tokenizer, text.c_str());
  int blockLength = -1;
  HeaderTokenizerUtf16_GetBlockLength(tokenizer, &blockLength);
  if (blockLength < 0 || static_cast<size_t>(blockLength) > text.size()) std::abort();
  if (Pass(tokenizer, text.size()) != Pass(tokenizer, text.size())) std::abort();
  HeaderTokenizerUtf16_Destroy(&tokenizer);
  return 0;
}
