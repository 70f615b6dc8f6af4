// The walk over an element collection that the page modules share: each element in document order,
// the ones the collection cannot hand out passed over.
#pragma once

#include "com.h"
#include "mshtml.h"

// Calls visit(IDispatch*) for the first `count` items of the collection; visit returns false to end
// the walk early.
template <class Visit>
void Velloc_WalkElements(IHTMLElementCollection* elements, LONG count, Visit&& visit) {
  for (LONG i = 0; i < count; ++i) {
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = i;
    VARIANT none;
    VariantInit(&none);
    velloc::ComPtr<IDispatch> item;
    if (FAILED(elements->item(position, none, item.Put())) || !item) continue;
    if (!visit(item.Get())) return;
  }
}

// The same over every element of a document; false when its collection cannot be read.
template <class Visit>
bool Velloc_WalkDocumentElements(IHTMLDocument2* document, Visit&& visit) {
  velloc::ComPtr<IHTMLElementCollection> all;
  LONG count = 0;
  if (FAILED(document->get_all(all.Put())) || !all || FAILED(all->get_length(&count))) return false;
  Velloc_WalkElements(all.Get(), count, visit);
  return true;
}

// The same over the elements of a document with one tag name ("!" for comments and the document
// type declaration), in document order; false when they cannot be listed.
template <class Visit>
bool Velloc_WalkDocumentTags(IHTMLDocument2* document, const char16_t* tag, Visit&& visit) {
  velloc::ComPtr<IHTMLElementCollection> all;
  velloc::ComPtr<IDispatch> listed;
  velloc::ScopedVariant name;
  name.Get().vt = VT_BSTR;
  name.Get().bstrVal = SysAllocString(tag);
  if (FAILED(document->get_all(all.Put())) || !all || FAILED(all->tags(name.Get(), listed.Put())) || !listed)
    return false;
  velloc::ComPtr<IHTMLElementCollection> tagged =
      velloc::ComPtr<IUnknown>(listed.Get()).As<IHTMLElementCollection>(IID_IHTMLElementCollection);
  LONG count = 0;
  if (!tagged || FAILED(tagged->get_length(&count))) return false;
  Velloc_WalkElements(tagged.Get(), count, visit);
  return true;
}
