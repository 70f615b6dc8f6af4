// Redirects and response headers of a job: the redirect chain (count and last target) and the
// raw header block of the page's first response, whose redirect headers announce how many more
// documents the event sink should wait through.
#include <string>

#include "internet.h"
#include "tarn-str.h"
#include "velloc_browser.h"
#include "velloc_driver.h"

namespace {

struct RedirectHeader {
  const char16_t* Name;
  int32_t AddsPending;  // 1 when the header announces another document to wait for
};

constexpr RedirectHeader kRedirectHeaders[] = {
    {u"Refresh", 1},
    {u"Redirect", 1},
    {u"Location", 1},
    {u"Content-Location", 0},
};

bool Contains(const char16_t* text, const char16_t* part) {
  return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

void CountRedirectHeader(VellocStruct* velloc, const char16_t* name) {
  for (const RedirectHeader& header : kRedirectHeaders) {
    if (Str_CompareNoCaseW(name, header.Name)) {
      velloc->RedirectCount += 1;
      velloc->RedirectPending += header.AddsPending;
      return;
    }
  }
}

}  // namespace

int Velloc_OnRedirect(VellocStruct* velloc, const char16_t* url, const char16_t* source) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(url);
  (void)source;
  // Script and internal pages are no redirects.
  if (Contains(url, u"javascript:") || Contains(url, u"about:")) {
    return 0;
  }
  // A document wait counting for the previous document is abandoned; the next document complete
  // starts a new one. Past the page time-out it runs on, so a page that keeps moving still ends.
  if (!Velloc_PageTimeReached(velloc)) Signal_Set(velloc->DocumentWaitSignal, 0);
  if (velloc->Verbose == 1) {
    DEBUG_LOG("Redirecting to: %!s\n", url);
  }
  Velloc_Report(velloc, u"RedirectUrl", u"%s", url);
  velloc->RedirectCount += 1;
  Str_CopyW(velloc->RedirectUrl, url, VELLOC_URL_MAX_LENGTH + 1);
  return 1;
}

int Velloc_SetResponseHeaders(VellocStruct* velloc, const char16_t* headers) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(headers);
  Str_CopyW(velloc->ResponseHeaders, headers, VELLOC_HEADERS_SIZE);
  if (velloc->Verbose == 1 && headers[0] != 0) {
    DEBUG_LOG("Response headers (%!s)\n", headers);
  }

  HeaderTokenizerUtf16Struct* tokenizer = nullptr;
  HeaderTokenizerUtf16_Create(&tokenizer);
  HeaderTokenizerUtf16_SetText(tokenizer, velloc->ResponseHeaders);
  char16_t* name = nullptr;
  char16_t* value = nullptr;
  for (int more = HeaderTokenizerUtf16_First(tokenizer, &name, &value); more;
       more = HeaderTokenizerUtf16_Next(tokenizer, &name, &value)) {
    CountRedirectHeader(velloc, name);
  }
  HeaderTokenizerUtf16_Destroy(&tokenizer);
  return 1;
}
