// The URL record: parsing a URL into fixed-size fields, composing it back, and the parts derived
// from the host (domain, subdomain) and from the path (file path, name, title, extension).
#include <new>
#include <string>
#include <string_view>

#include "internet.h"
#include "internet_text.h"
#include "tarn-core.h"

namespace {

// Every live record carries this tag, and every entry point checks the handle against it.
const char kUrlTag[] = "UrlUtf16Struct (internet)";

constexpr size_t npos = std::u16string_view::npos;

}  // namespace

// The fields are fixed arrays in a single allocation, and Store keeps each one cut to its capacity
// and terminated. The location holds the text as it was last parsed or reset, because the setters
// never rewrite it; Compose builds its text from the separate fields instead. A port of 0 means no
// port is known.
struct UrlUtf16Struct {
  const char* tag;  // kUrlTag
  char16_t location[URL_LOCATION_SIZE];
  char16_t scheme[URL_SCHEME_SIZE];
  char16_t userInfo[URL_USERINFO_SIZE];
  char16_t host[URL_HOST_SIZE];
  int port;
  char16_t request[URL_REQUEST_SIZE];
  char16_t path[URL_PATH_SIZE];
  char16_t query[URL_QUERY_SIZE];
  char16_t fragment[URL_FRAGMENT_SIZE];
};

namespace {

// N is deduced from the array itself, so the cut always matches that field's capacity.
template <size_t N>
void Store(char16_t (&field)[N], std::u16string_view text) {
  internet::StoreField(field, N, text);
}

// Only ASCII A to Z are folded, by adding 32 to get the lowercase letter. So "HTTP" equals "http",
// but every other character must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// Any scheme other than http or https has no default, and 0 then leaves the port unset in Parse
// and out of Compose.
int DefaultPort(std::u16string_view scheme) {
  if (EqualsNoCase(scheme, u"http")) return 80;
  if (EqualsNoCase(scheme, u"https")) return 443;
  return 0;
}

// The leading decimal digits of a port text; 0 when there are none. Large values saturate.
int ParsePort(std::u16string_view text) {
  // For example, "8080/x" gives 8080, stopping at the '/', and "abc" gives 0. Once the value
  // passes 99999999, further digits are ignored, so at most nine digits count and the int never
  // overflows.
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value > 99999999 ? value : value * 10 + (c - u'0');
  }
  return value;
}

// Only spaces and tabs count as blanks. Parse cuts line breaks off before it trims.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && internet::IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && internet::IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Path up to the query or fragment, query from '?' up to '#', fragment from '#'. A '?' inside the
// fragment belongs to the fragment.
void SplitRequest(UrlUtf16Struct* url, std::u16string_view request) {
  // The '#' is found first, so a '?' after it stays in the fragment: "/a?b#c?d" gives path "/a",
  // query "?b" and fragment "#c?d". With no '#', substr(0, npos) keeps the whole request.
  size_t hash = request.find(u'#');
  Store(url->fragment, hash == npos ? std::u16string_view() : request.substr(hash));
  std::u16string_view beforeFragment = request.substr(0, hash);
  size_t question = beforeFragment.find(u'?');
  Store(url->query, question == npos ? std::u16string_view() : beforeFragment.substr(question));
  Store(url->path, beforeFragment.substr(0, question));
}

// Every dot counts, leading and trailing ones included.
size_t CountDots(std::u16string_view text) {
  size_t dots = 0;
  for (char16_t c : text) dots += c == u'.';
  return dots;
}

// The file name is the text after the last '/'. A path without a slash is returned whole, and a
// path ending in '/' gives an empty name.
std::u16string_view FileName(const UrlUtf16Struct* url) {
  std::u16string_view path(url->path);
  size_t slash = path.rfind(u'/');
  return slash == npos ? path : path.substr(slash + 1);
}

// std::to_string yields only ASCII digits and '-', so widening each char to char16_t is exact.
std::u16string ToText(int number) {
  std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

extern "C" {

int UrlUtf16_Create(UrlUtf16Struct** url) {
  TARN_CHECK_POINTER(url);
  *url = new (std::nothrow) UrlUtf16Struct{};
  if (!*url) return 0;
  (*url)->tag = kUrlTag;
  return UrlUtf16_Reset(*url);
}

int UrlUtf16_Destroy(UrlUtf16Struct** url) {
  TARN_CHECK_POINTER(url);
  TARN_CHECK_HANDLE(*url, kUrlTag);
  (*url)->tag = nullptr;
  delete *url;
  *url = nullptr;
  return 1;
}

// All fields are set together, so the location and the split fields agree.
int UrlUtf16_Reset(UrlUtf16Struct* url) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  Store(url->location, u"http://localhost/");
  Store(url->scheme, u"http");
  Store(url->userInfo, u"");
  Store(url->host, u"localhost");
  url->port = 80;
  Store(url->request, u"/");
  Store(url->path, u"/");
  Store(url->query, u"");
  Store(url->fragment, u"");
  return 1;
}

int UrlUtf16_Parse(UrlUtf16Struct* url, const char16_t* text) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(text);
  std::u16string_view whole(text);
  // The text is cut to 2047 characters before the line break search, so whatever is stored fits
  // the location field.
  whole = whole.substr(0, URL_LOCATION_SIZE - 1);
  // A line break ends the URL: what follows it must never reach a request line.
  whole = Trim(whole.substr(0, whole.find_first_of(u"\r\n")));
  Store(url->location, whole);

  // rest views the stored location, so every later cut comes from the cut, trimmed text.
  std::u16string_view rest(url->location);
  Store(url->scheme, u"");
  Store(url->userInfo, u"");
  Store(url->request, u"/");
  Store(url->path, u"");
  Store(url->query, u"");
  Store(url->fragment, u"");
  url->port = 0;

  // Only a "://" in front of the first '/', '?' or '#' introduces a scheme, so a URL given
  // without one may still carry another URL in its query.
  size_t separator = rest.find(u"://");
  if (separator != npos && separator < rest.find_first_of(u"/?#")) {
    Store(url->scheme, rest.substr(0, separator));
    rest.remove_prefix(separator + 3);
  }

  // The authority ends at the first '/', '?' or '#': "h?x" gives host "h" and request "?x".
  size_t requestStart = rest.find_first_of(u"/?#");
  std::u16string_view authority = rest.substr(0, requestStart);
  if (requestStart != npos) {
    std::u16string_view request = rest.substr(requestStart);
    Store(url->request, request);
    SplitRequest(url, request);
  }

  // rfind makes the last '@' the split point: "a@b@h" gives user info "a@b" and host "h".
  size_t at = authority.rfind(u'@');
  if (at != npos) {
    Store(url->userInfo, authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal keeps its brackets; its port colon comes after the ']'.
  size_t colon = authority.find(u':', authority.starts_with(u'[') ? authority.find(u']') : 0);
  std::u16string_view portText;
  if (colon != npos) {
    portText = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  Store(url->host, authority);
  // "h:" leaves an empty port text and so gets the scheme's default; "h:abc" gives port 0.
  url->port = portText.empty() ? DefaultPort(url->scheme) : ParsePort(portText);
  return 1;
}

// "https" with port 443 composes without a port, while port 8080 adds ":8080". An empty scheme
// adds no "://" at all.
int UrlUtf16_Compose(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string text;
  if (url->scheme[0]) text.append(url->scheme).append(u"://");
  if (url->userInfo[0]) text.append(url->userInfo).append(u"@");
  text.append(url->host);
  if (url->port != 0 && url->port != DefaultPort(url->scheme)) {
    text.append(u":").append(ToText(url->port));
  }
  text.append(url->request);
  return internet::CopyOut(text, buffer, size);
}

// This macro generates the eight getters that copy one stored field each.
#define URL_FIELD_GETTER(Name, field)                                   \
  int UrlUtf16_Get##Name(UrlUtf16Struct* url, char16_t* buffer, int size) { \
    TARN_CHECK_HANDLE(url, kUrlTag);                                    \
    TARN_CHECK_POINTER(buffer);                                         \
    return internet::CopyOut(url->field, buffer, size);                 \
  }
URL_FIELD_GETTER(Location, location)
URL_FIELD_GETTER(Scheme, scheme)
URL_FIELD_GETTER(UserInfo, userInfo)
URL_FIELD_GETTER(Host, host)
URL_FIELD_GETTER(Request, request)
URL_FIELD_GETTER(Path, path)
URL_FIELD_GETTER(Query, query)
URL_FIELD_GETTER(Fragment, fragment)
#undef URL_FIELD_GETTER

int UrlUtf16_GetPort(UrlUtf16Struct* url, int* port) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(port);
  *port = url->port;
  return 1;
}

int UrlUtf16_GetDomain(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string_view host(url->host);
  if (CountDots(host) >= 2) host.remove_prefix(host.find(u'.') + 1);
  return internet::CopyOut(host, buffer, size);
}

int UrlUtf16_GetSubdomain(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string_view host(url->host);
  std::u16string_view subdomain;
  // "a.b.c.d" gives "a", while a host with fewer than two dots gives an empty text.
  if (CountDots(host) >= 2) subdomain = host.substr(0, host.find(u'.'));
  return internet::CopyOut(subdomain, buffer, size);
}

int UrlUtf16_GetFilePath(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string_view path(url->path);
  size_t slash = path.rfind(u'/');
  // "/a/b" gives "/a/", and a path without any '/' gives an empty text.
  std::u16string_view filePath = slash == npos ? std::u16string_view() : path.substr(0, slash + 1);
  return internet::CopyOut(filePath, buffer, size);
}

int UrlUtf16_GetFileName(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  return internet::CopyOut(FileName(url), buffer, size);
}

int UrlUtf16_GetFileTitle(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string_view name = FileName(url);
  // rfind returning npos keeps the whole name, so "b.tar.gz" gives "b.tar", "readme" gives
  // "readme" and ".profile" gives "".
  return internet::CopyOut(name.substr(0, name.rfind(u'.')), buffer, size);
}

int UrlUtf16_GetFileExtension(UrlUtf16Struct* url, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(buffer);
  std::u16string_view name = FileName(url);
  size_t dot = name.rfind(u'.');
  // The extension is the text after the last dot: "b.tar.gz" gives "gz".
  std::u16string_view extension = dot == npos ? std::u16string_view() : name.substr(dot + 1);
  return internet::CopyOut(extension, buffer, size);
}

int UrlUtf16_SetScheme(UrlUtf16Struct* url, const char16_t* scheme) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(scheme);
  // The port is not recomputed here, so a default port chosen by Parse stays as it was.
  Store(url->scheme, scheme);
  return 1;
}

int UrlUtf16_SetHost(UrlUtf16Struct* url, const char16_t* host) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(host);
  Store(url->host, host);
  return 1;
}

int UrlUtf16_SetPort(UrlUtf16Struct* url, int port) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  // Any value is kept unchecked; 0 leaves the port out of Compose.
  url->port = port;
  return 1;
}

int UrlUtf16_SetRequest(UrlUtf16Struct* url, const char16_t* request) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  TARN_CHECK_POINTER(request);
  Store(url->request, request);
  // The split reads the stored copy, so path, query and fragment match the request as it was cut.
  SplitRequest(url, url->request);
  return 1;
}

int UrlUtf16_Print(UrlUtf16Struct* url) {
  TARN_CHECK_HANDLE(url, kUrlTag);
  // These buffers have the capacities of the host and path fields. Each derived part is a
  // substring of one of those fields, so it always fits.
  char16_t domain[URL_HOST_SIZE], subdomain[URL_HOST_SIZE];
  char16_t filePath[URL_PATH_SIZE], fileName[URL_PATH_SIZE], fileTitle[URL_PATH_SIZE],
      fileExtension[URL_PATH_SIZE];
  UrlUtf16_GetDomain(url, domain, URL_HOST_SIZE);
  UrlUtf16_GetSubdomain(url, subdomain, URL_HOST_SIZE);
  UrlUtf16_GetFilePath(url, filePath, URL_PATH_SIZE);
  UrlUtf16_GetFileName(url, fileName, URL_PATH_SIZE);
  UrlUtf16_GetFileTitle(url, fileTitle, URL_PATH_SIZE);
  UrlUtf16_GetFileExtension(url, fileExtension, URL_PATH_SIZE);
  DEBUG_LOG("Url Location [%!s]\n", url->location);
  DEBUG_LOG("Url Scheme [%!s] Host [%!s] Port [%d]\n", url->scheme, url->host, url->port);
  DEBUG_LOG("Url Domain [%!s] Subdomain [%!s]\n", domain, subdomain);
  DEBUG_LOG("Url Request [%!s]\n", url->request);
  DEBUG_LOG("Url Path [%!s] Query [%!s] Fragment [%!s]\n", url->path, url->query, url->fragment);
  DEBUG_LOG("Url File [%!s] [%!s] [%!s] [%!s]\n", filePath, fileName, fileTitle, fileExtension);
  return 1;
}

}  // extern "C"
