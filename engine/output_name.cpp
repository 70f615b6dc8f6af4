// Expansion of output name masks. Batch runs over thousands of URLs rely on it to give every
// capture a distinct, readable file name.
#include "output_name.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "internet.h"
#include "md5.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// Text brought in by a token (a page title, a URL path) stops growing a name here.
constexpr size_t kPathCharacters = 259;
constexpr int kUrlUtf8Bytes = 2083;

using Text = std::u16string;

Text Widen(const char* ascii) { return Text(ascii, ascii + std::char_traits<char>::length(ascii)); }

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

struct MaskParts {
  Text directory;  // up to and including the last '/'
  Text title;      // file name without its extension
  Text extension;  // from the last '.' of the file name, dot included
};

MaskParts Split(const Text& mask) {
  MaskParts parts;
  size_t slash = mask.rfind(u'/');
  size_t nameStart = slash == Text::npos ? 0 : slash + 1;
  parts.directory = mask.substr(0, nameStart);
  Text name = mask.substr(nameStart);
  size_t dot = name.rfind(u'.');
  if (dot == Text::npos) {
    parts.title = name;
  } else {
    parts.title = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

// Replaces every occurrence of the token; stops at the first one that would make the title longer
// than a path buffer holds. Text brought in is not searched again for the same token.
void ReplaceToken(Text& title, const char16_t* token, const Text& replacement) {
  const Text find(token);
  for (size_t at = title.find(find); at != Text::npos; at = title.find(find, at)) {
    if (title.size() - find.size() + replacement.size() > kPathCharacters) return;
    title.replace(at, find.size(), replacement);
    at += replacement.size();
  }
}

// The URL's parts that tokens draw on, parsed only when a token needs them.
class UrlParts {
 public:
  explicit UrlParts(const char16_t* url) : url_(url != nullptr ? url : u"") {}
  ~UrlParts() {
    if (record_ != nullptr) UrlUtf16_Destroy(&record_);
  }

  Text Digest() const {
    char bytes[kUrlUtf8Bytes];
    Str_WideToUtf8(bytes, url_, kUrlUtf8Bytes);
    Md5Struct* md5 = nullptr;
    char hex[MD5_HEX_SIZE] = "";
    if (Md5_Create(&md5)) {
      Md5_Update(md5, bytes, Str_Length(bytes));
      Md5_Final(md5);
      Md5_Hex(md5, hex, MD5_HEX_SIZE);
      Md5_Destroy(&md5);
    }
    return Widen(hex);
  }

  Text Domain() { return Field(UrlUtf16_GetDomain, URL_HOST_SIZE); }
  Text Host() { return Field(UrlUtf16_GetHost, URL_HOST_SIZE); }
  Text Path() { return Field(UrlUtf16_GetPath, URL_PATH_SIZE); }

 private:
  Text Field(int (*getter)(UrlUtf16Struct*, char16_t*, int), int size) {
    if (record_ == nullptr) {
      if (!UrlUtf16_Create(&record_)) return Text();
      UrlUtf16_Parse(record_, url_);
    }
    std::vector<char16_t> buffer(static_cast<size_t>(size), 0);
    getter(record_, buffer.data(), size);
    return Text(buffer.data());
  }

  const char16_t* url_;
  UrlUtf16Struct* record_ = nullptr;
};

Text CurrentDirectory(const OutputNameInputsStruct* inputs) {
  char16_t buffer[4096] = u"";
  int found = inputs->GetCurrentDirectory != nullptr ? inputs->GetCurrentDirectory(buffer, 4096)
                                                     : Module_GetCurrentDirectory(buffer, 4096);
  return found ? Text(buffer) : Text();
}

void AppendSeparatorIfMissing(Text& path) {
  if (!path.empty() && !IsSeparator(path.back())) path += u'/';
}

}  // namespace

int OutputName_Expand(const OutputNameInputsStruct* inputs, const char16_t* mask, const char16_t* defaultExtension,
                      char16_t* output, int outputLength) {
  TARN_CHECK_POINTER(inputs);
  TARN_CHECK_POINTER(output);
  const Text maskText = mask != nullptr ? Text(mask) : Text();
  MaskParts parts = Split(maskText);

  // Relative masks live under the current directory; "/..." and "//..." are taken as they are.
  Text path;
  if (maskText.empty() || maskText[0] != u'/') path = CurrentDirectory(inputs);
  AppendSeparatorIfMissing(path);
  path += parts.directory;
  AppendSeparatorIfMissing(path);

  Text title = parts.title.empty() ? Text(u"%m") : parts.title;
  double now = 0;
  if (inputs->GetTime != nullptr ? !inputs->GetTime(&now) : !Time_NowPrecise(&now)) now = 0;
  UrlParts url(inputs->Url);
  if (title.find(u"%m") != Text::npos) ReplaceToken(title, u"%m", url.Digest());
  if (title.find(u"%d") != Text::npos) ReplaceToken(title, u"%d", url.Domain());
  if (title.find(u"%e") != Text::npos) {
    Text domain = url.Domain();
    ReplaceToken(title, u"%e", domain.substr(0, domain.find(u'.')));
  }
  if (title.find(u"%h") != Text::npos) ReplaceToken(title, u"%h", url.Host());
  ReplaceToken(title, u"%u", inputs->Title != nullptr ? Text(inputs->Title) : Text());
  if (title.find(u"%p") != Text::npos) ReplaceToken(title, u"%p", url.Path());
  char number[64];
  TimeDateStruct date{};
  Time_ToDate(now, &date);
  snprintf(number, sizeof(number), "%02d%02d%02d%02d%02d%02d", date.year, date.month, date.day, date.hour,
           date.minute, date.second);
  ReplaceToken(title, u"%l", Widen(number));
  snprintf(number, sizeof(number), "%0.0f", now);
  ReplaceToken(title, u"%t", Widen(number));
  snprintf(number, sizeof(number), "%0.04f", now);
  ReplaceToken(title, u"%r", Widen(number));

  if (inputs->ImageWaitLoop > 1) {
    snprintf(number, sizeof(number), "-%d", inputs->ImageIndex + 1);
    title += Widen(number);
  }
  Text cleaned;
  for (char16_t c : title) {
    if (Text(u"?\\/:&<>|*\"").find(c) == Text::npos) cleaned += c;
  }
  path += cleaned;
  path += parts.extension.empty() ? u"." + Text(defaultExtension != nullptr ? defaultExtension : u"")
                                  : parts.extension;
  // Doubled separators collapse, except a leading "//".
  if (path.size() >= 3) {
    for (size_t at = path.find(u"//", 2); at != Text::npos; at = path.find(u"//", at)) path.erase(at, 1);
  }
  // A name cut to fit would be another file: a name that does not fit is no name at all.
  if (path.size() >= static_cast<size_t>(outputLength < 0 ? 0 : outputLength)) {
    if (outputLength >= 1) output[0] = 0;
    return 0;
  }
  Str_CopyW(output, path.c_str(), outputLength);
  return 1;
}

int OutputName_ImageTypeFromPath(const char16_t* path, char16_t* type, int size) {
  TARN_CHECK_POINTER(path);
  TARN_CHECK_POINTER(type);
  MaskParts parts = Split(Text(path));
  if (parts.extension.size() < 2) return 0;
  Text extension = parts.extension.substr(1);
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  for (const char16_t* known : {u"png", u"jpg", u"jpeg", u"gif", u"bmp"}) {
    if (extension == known) return Str_CopyW(type, extension.c_str(), size);
  }
  return 0;
}
