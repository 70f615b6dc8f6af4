// Fuzzes the URL parser: the input's bytes, two at a time, are the UTF-16 text of a URL. Every
// field must come back terminated within its capacity, and composing must never overflow.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internet.h"

namespace {

using Getter = int (*)(UrlUtf16Struct*, char16_t*, int);

void CheckField(UrlUtf16Struct* url, Getter getter, size_t capacity) {
  char16_t buffer[URL_LOCATION_SIZE + 1];
  buffer[URL_LOCATION_SIZE] = u'#';
  if (!getter(url, buffer, URL_LOCATION_SIZE)) std::abort();  // every field fits this size
  if (std::char_traits<char16_t>::length(buffer) >= capacity) std::abort();
  if (buffer[URL_LOCATION_SIZE] != u'#') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  text = text.c_str();  // up to the first zero unit

  UrlUtf16Struct* url = nullptr;
  UrlUtf16_Create(&url);
  UrlUtf16_Parse(url, text.c_str());
  CheckField(url, UrlUtf16_GetLocation, URL_LOCATION_SIZE);
  CheckField(url, UrlUtf16_GetScheme, URL_SCHEME_SIZE);
  CheckField(url, UrlUtf16_GetUserInfo, URL_USERINFO_SIZE);
  CheckField(url, UrlUtf16_GetHost, URL_HOST_SIZE);
  CheckField(url, UrlUtf16_GetRequest, URL_REQUEST_SIZE);
  CheckField(url, UrlUtf16_GetPath, URL_PATH_SIZE);
  CheckField(url, UrlUtf16_GetQuery, URL_QUERY_SIZE);
  CheckField(url, UrlUtf16_GetFragment, URL_FRAGMENT_SIZE);
  CheckField(url, UrlUtf16_GetDomain, URL_HOST_SIZE);
  CheckField(url, UrlUtf16_GetSubdomain, URL_HOST_SIZE);
  CheckField(url, UrlUtf16_GetFilePath, URL_PATH_SIZE);
  CheckField(url, UrlUtf16_GetFileName, URL_PATH_SIZE);
  CheckField(url, UrlUtf16_GetFileTitle, URL_PATH_SIZE);
  CheckField(url, UrlUtf16_GetFileExtension, URL_PATH_SIZE);

  char16_t composed[64];
  UrlUtf16_Compose(url, composed, 64);  // may be cut, never overrun
  if (std::char_traits<char16_t>::length(composed) >= 64) std::abort();

  UrlUtf16_Destroy(&url);
  return 0;
}
