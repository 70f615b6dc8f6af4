// The navigation request of a job: the extra header block assembled from the caller's custom
// headers (cookies go to the cookie store instead), the user agent and the form content type, the
// post body as UTF-8 bytes, and the call that sends it all through the control.
#include <string.h>

#include <string>

#include "internet.h"
#include "mshtml.h"
#include "tarn-str.h"
#include "urlmon.h"
#include "velloc_presentation.h"
#include "velloc_browser.h"

namespace {

// No history, no cache read or write, new windows managed by the container, downloads untrusted,
// ActiveX trusted.
constexpr LONG kNavigateFlags =
    navNoHistory | navNoReadFromCache | navNoWriteToCache | navNewWindowsManaged | navUntrustedForDownload |
    navTrustedForActiveX;
static_assert(kNavigateFlags == 0x70E);

constexpr int kHeaderBufferSize = VELLOC_HEADERS_SIZE;

// A "Cookie" header's value goes into the cookie store for the page's URL. A value without '='
// names no cookie and is dropped: it must not reach the server as a header either.
void StoreCookie(VellocStruct* velloc, char16_t* value) {
  const char16_t* name = nullptr;
  int nameLength = 0;
  const char16_t* data = nullptr;
  if (!Header_FindNameValue(value, &name, &nameLength, &data)) {
    return;
  }
  char16_t* equals = const_cast<char16_t*>(name) + nameLength;
  const char16_t saved = *equals;
  *equals = 0;
  Velloc_SetCookie(velloc, name, data);
  *equals = saved;
}

// Builds the header block into `block`; callers may write several headers on one line,
// separated by "::" or "||".
void AssembleHeaders(VellocStruct* velloc, char16_t* block) {
  Str_CopyW(block, velloc->CustomHeaders, kHeaderBufferSize);
  Str_ReplaceW(u"::", u"\r\n", block, kHeaderBufferSize);
  Str_ReplaceW(u"||", u"\r\n", block, kHeaderBufferSize);

  HeaderTokenizerUtf16Struct* tokenizer = nullptr;
  HeaderTokenizerUtf16_Create(&tokenizer);
  HeaderTokenizerUtf16_SetText(tokenizer, block);
  block[0] = 0;

  char16_t* name = nullptr;
  char16_t* value = nullptr;
  for (int more = HeaderTokenizerUtf16_First(tokenizer, &name, &value); more;
       more = HeaderTokenizerUtf16_Next(tokenizer, &name, &value)) {
    if (Str_CompareW(name, u"Cookie")) {
      StoreCookie(velloc, value);
    } else {
      Str_AppendFormatW(block, kHeaderBufferSize, u"%s: %s\r\n", name, value);
    }
  }
  HeaderTokenizerUtf16_Destroy(&tokenizer);

  if (velloc->UserAgent[0] != 0) {
    Str_AppendFormatW(block, kHeaderBufferSize, u"User-Agent: %s\r\n", velloc->UserAgent);
  }
  if (velloc->PostData[0] != 0) {
    Str_AppendFormatW(block, kHeaderBufferSize, u"Content-Type: application/x-www-form-urlencoded;charset=utf-8\r\n");
  }
}

// The post body: the UTF-8 bytes of the whole post data, without a terminator.
SAFEARRAY* PostBody(const char16_t* postData) {
  const int length = Str_LengthW(postData);
  std::string utf8(static_cast<size_t>(length) * 3 + 1, '\0');
  Str_WideToUtf8(utf8.data(), postData, static_cast<int>(utf8.size()));
  utf8.resize(strlen(utf8.c_str()));

  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(utf8.size()));
  if (bytes == nullptr) {
    return nullptr;
  }
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
    memcpy(data, utf8.data(), utf8.size());
    SafeArrayUnaccessData(bytes);
  }
  return bytes;
}

}  // namespace

int Velloc_Navigate(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser == nullptr) {
    Velloc_SetError(velloc, u"Invalid browser object");
    return 0;
  }
  DEBUG_LOG("Navigating web browser [%!s]\n", velloc->Url);
  velloc->StopRequested = 0;

  char16_t block[kHeaderBufferSize];
  AssembleHeaders(velloc, block);
  if (velloc->Verbose == 1 && velloc->CustomHeaders[0] != 0) {
    DEBUG_LOG("Custom request headers (%!s)\n", block);
  }
  Str_CopyW(velloc->CustomHeaders, block, VELLOC_HEADERS_SIZE);
  Velloc_ApplyMediaFeatures(velloc);

  if (!Velloc_Navigate2(velloc, velloc->Url)) {
    Velloc_SetError(velloc, u"Cannot navigate web browser [%s]", velloc->Url);
    return 0;
  }
  return 1;
}

int Velloc_Navigate2(VellocStruct* velloc, const char16_t* target) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(target);
  IWebBrowser2* browser = velloc->WebBrowser;
  if (browser == nullptr) {
    return 0;
  }

  VARIANT url, flags, frame, headers, post;
  VariantInit(&url);
  VariantInit(&flags);
  VariantInit(&frame);
  VariantInit(&headers);
  VariantInit(&post);
  url.vt = VT_BSTR;
  url.bstrVal = SysAllocString(target);
  flags.vt = VT_I4;
  flags.lVal = kNavigateFlags;
  headers.vt = VT_BSTR;
  headers.bstrVal = SysAllocString(velloc->CustomHeaders);

  browser->Stop();
  browser->put_Left(0);
  browser->put_Top(0);
  browser->put_Width(velloc->BrowserWidth);
  browser->put_Height(velloc->BrowserHeight);
  browser->put_Silent(VARIANT_TRUE);

  if (velloc->PostData[0] != 0) {
    if (SAFEARRAY* body = PostBody(velloc->PostData)) {
      post.vt = VT_ARRAY | VT_UI1;
      post.parray = body;
    }
  }

  const HRESULT result = browser->Navigate2(&url, &flags, &frame, &post, &headers);

  SysFreeString(url.bstrVal);
  SysFreeString(headers.bstrVal);
  // The body array is ours as well; the control copies what it sends.
  VariantClear(&post);
  return result == S_OK ? 1 : 0;
}

int Velloc_SetCookie(VellocStruct* velloc, const char16_t* name, const char16_t* data) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(data);
  InternetSetCookieW(velloc->Url, name, data);
  return 1;
}
