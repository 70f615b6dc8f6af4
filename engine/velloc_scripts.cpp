// Acting inside the loaded page: running a script in the top document's window, and connecting the
// engine's event sink to the page's window and document events, so that the page's script errors
// reach the engine instead of the control's own error dialog.
#include "host_objects.h"
#include "tarn-core.h"
#include "velloc_page.h"

using velloc::ComPtr;
using velloc::ScopedBstr;

namespace {

ComPtr<IConnectionPoint> FindConnectionPoint(IUnknown* source, REFIID events) {
  ComPtr<IConnectionPoint> point;
  ComPtr<IConnectionPointContainer> container =
      ComPtr<IUnknown>(source).As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  if (container) container->FindConnectionPoint(events, point.Put());
  return point;
}

// The browser's current document and its window; either may stay null.
struct PageObjects {
  ComPtr<IHTMLDocument2> document;
  ComPtr<IHTMLWindow2> window;
};

PageObjects CurrentPage(VellocStruct* velloc) {
  PageObjects page;
  ComPtr<IDispatch> dispatch;
  if (FAILED(velloc->WebBrowser->get_Document(dispatch.Put())) || !dispatch) return page;
  page.document = dispatch.As<IHTMLDocument2>(IID_IHTMLDocument2);
  if (page.document) page.document->get_parentWindow(page.window.Put());
  return page;
}

void Connect(IUnknown* source, REFIID events, IDispatch* sink, uint32_t* cookie) {
  if (*cookie != 0 || source == nullptr) return;
  ComPtr<IConnectionPoint> point = FindConnectionPoint(source, events);
  DWORD connection = 0;
  if (point && SUCCEEDED(point->Advise(sink, &connection))) *cookie = connection;
}

void Disconnect(IUnknown* source, REFIID events, uint32_t* cookie) {
  if (*cookie != 0 && source != nullptr) {
    ComPtr<IConnectionPoint> point = FindConnectionPoint(source, events);
    if (point) point->Unadvise(*cookie);
  }
  // Cleared either way: the next document is connected afresh.
  *cookie = 0;
}

}  // namespace

extern "C" {

int Velloc_ExecScript(VellocStruct* velloc, IDispatch* dispatch, const char16_t* script) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(script);
  ComPtr<IHTMLDocument2> document;
  if (!Velloc_GetTopDocument(velloc, dispatch, document.Put())) return 0;
  ComPtr<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.Put())) || !window) return 0;
  ScopedBstr code(script);
  ScopedBstr language(u"javascript");
  VARIANT result;
  VariantInit(&result);
  const HRESULT run = window->execScript(code.Get(), language.Get(), &result);
  VariantClear(&result);
  if (FAILED(run)) DEBUG_LOG("Error: Page script failed [0x%08X]\n", static_cast<uint32_t>(run));
  return SUCCEEDED(run) ? 1 : 0;
}

int Velloc_AttachDocumentEvents(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser == nullptr) return 0;
  PageObjects page = CurrentPage(velloc);
  if (!page.document) return 1;
  IDispatch* events = nullptr;
  if (velloc->EventSink != nullptr) Events_GetDispatch(velloc->EventSink, &events);
  ComPtr<IDispatch> sink = ComPtr<IUnknown>(events).As<IDispatch>(IID_IDispatch);
  if (!sink) return 1;  // no sink to connect
  Connect(page.window.Get(), DIID_HTMLWindowEvents2, sink.Get(), &velloc->WindowEventsCookie);
  Connect(page.document.Get(), DIID_HTMLDocumentEvents2, sink.Get(), &velloc->DocumentEventsCookie);
  return 1;
}

int Velloc_DetachDocumentEvents(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser == nullptr) return 0;
  PageObjects page = CurrentPage(velloc);
  Disconnect(page.window.Get(), DIID_HTMLWindowEvents2, &velloc->WindowEventsCookie);
  Disconnect(page.document.Get(), DIID_HTMLDocumentEvents2, &velloc->DocumentEventsCookie);
  return 1;
}

}  // extern "C"
