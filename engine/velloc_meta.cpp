// The meta scan of a completed document: whether it asks for a refresh that the engine should wait
// for (a delay no longer than the instance's meta refresh time-out), and the page's keywords and
// description, kept in the instance for the getters and the CSV line.
#include "com.h"
#include "element_walk.h"
#include "tarn-str.h"
#include "velloc_page.h"
#include "velloc_results.h"

using velloc::ComPtr;
using velloc::ScopedBstr;

namespace {

bool IsEmpty(BSTR text) { return text == nullptr || text[0] == 0; }

bool SameNoCase(BSTR text, const char16_t* word) { return !IsEmpty(text) && Str_CompareNoCaseW(text, word); }

// The delay of a refresh content ("5;url=next.html"): the digits at its start. A number too large
// to hold stays above any time-out.
bool RefreshDelay(BSTR content, int64_t* seconds) {
  if (IsEmpty(content) || content[0] < u'0' || content[0] > u'9') return false;
  int64_t value = 0;
  for (const char16_t* p = content; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + (*p - u'0');
    if (value > INT32_MAX) break;
  }
  *seconds = value;
  return true;
}

// 1 when the element is a refresh the engine waits for, 0 when it is a refresh that does not
// count, -1 when it is no refresh at all.
int TestRefresh(IHTMLMetaElement* meta, int32_t timeout) {
  ScopedBstr httpEquiv;
  if (FAILED(meta->get_httpEquiv(httpEquiv.Put())) || !SameNoCase(httpEquiv.Get(), u"refresh")) return -1;
  ScopedBstr content;
  int64_t delay = 0;
  if (FAILED(meta->get_content(content.Put())) || !RefreshDelay(content.Get(), &delay)) return 0;
  return delay > timeout ? 0 : 1;
}

void ReadNamedContent(VellocStruct* velloc, IHTMLMetaElement* meta) {
  ScopedBstr name;
  ScopedBstr content;
  if (FAILED(meta->get_name(name.Put())) || IsEmpty(name.Get())) return;
  if (FAILED(meta->get_content(content.Put())) || content.Get() == nullptr) return;
  if (SameNoCase(name.Get(), u"keywords")) {
    Str_CopyW(velloc->MetaKeywords, content.Get(), VELLOC_META_SIZE);
  } else if (SameNoCase(name.Get(), u"description")) {
    Str_CopyW(velloc->MetaDescription, content.Get(), VELLOC_META_SIZE);
  }
}

}  // namespace

int Velloc_TestMetaRefresh(VellocStruct* velloc, IDispatch* dispatch) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  ComPtr<IHTMLDocument2> document;
  if (!Velloc_GetTopDocument(velloc, dispatch, document.Put()) || !document) return 0;

  int result = 0;
  // Only the META elements, in document order: a walk over every element would describe each of
  // them for nothing.
  Velloc_WalkDocumentTags(document.Get(), u"META", [&](IDispatch* item) {
    ComPtr<IHTMLMetaElement> meta;
    if (FAILED(item->QueryInterface(IID_IHTMLMetaElement, meta.PutVoid())) || !meta) return true;
    // A later refresh element decides over an earlier one.
    const int refresh = TestRefresh(meta.Get(), velloc->MetaRefreshTimeout);
    if (refresh >= 0) result = refresh;
    ReadNamedContent(velloc, meta.Get());
    return true;
  });
  return result;
}
