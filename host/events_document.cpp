// DocumentComplete: every completed document is offered to the caller and names the browser
// window; the top-level one, fully loaded and not waiting for an announced redirect, completes the
// page once per job and tells the engine window so.
#include "events_record.h"
#include "velloc_driver.h"
#include "velloc_results.h"

namespace {

using velloc::ComPtr;

// The document behind a browser object goes to the document callback; its window becomes the
// engine's browser window, so the last completed document's window wins.
void OfferDocument(VellocStruct* engine, IDispatch* browser) {
  ComPtr<IWebBrowser2> webBrowser;
  ComPtr<IDispatch> documentDispatch;
  ComPtr<IHTMLDocument2> document;
  if (FAILED(browser->QueryInterface(IID_IWebBrowser2, webBrowser.PutVoid())) || !webBrowser ||
      FAILED(webBrowser->get_Document(documentDispatch.Put())) || !documentDispatch ||
      FAILED(documentDispatch->QueryInterface(IID_IHTMLDocument2, document.PutVoid())) || !document) {
    return;
  }
  void* user = nullptr;
  VellocDocumentCallback callback = nullptr;
  Velloc_GetDocumentCallback(engine, &user, &callback);
  if (callback != nullptr) callback(engine, user, document.Get());

  ComPtr<IOleWindow> oleWindow;
  HWND window = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IOleWindow, oleWindow.PutVoid())) && oleWindow &&
      SUCCEEDED(oleWindow->GetWindow(&window))) {
    Velloc_SetBrowserWindow(engine, window);
  }
}

READYSTATE TopReadyState(IDispatch* top) {
  READYSTATE state = READYSTATE_UNINITIALIZED;
  ComPtr<IWebBrowser2> browser;
  if (SUCCEEDED(top->QueryInterface(IID_IWebBrowser2, browser.PutVoid())) && browser) browser->get_ReadyState(&state);
  return state;
}

}  // namespace

// DocumentComplete(pDisp, URL)
HRESULT Events_OnDocumentComplete(EventsStruct* sink, VellocStruct* engine, const EventArguments& args) {
  if (sink->TopBrowser == nullptr) return S_OK;
  if (engine->StopRequested != 0) {
    Velloc_Stop(engine);
    return S_OK;
  }
  int32_t redirectMaximum = 0;
  Velloc_GetRedirectMaximum(engine, &redirectMaximum);
  const READYSTATE state = TopReadyState(sink->TopBrowser);

  IDispatch* browser = args.Dispatch(1);
  if (browser != nullptr) OfferDocument(engine, browser);

  if (browser != sink->TopBrowser || sink->Complete || state != READYSTATE_COMPLETE) return S_OK;

  // A meta refresh announces one more document to wait for.
  int32_t pending = 0;
  Velloc_GetRedirectPending(engine, &pending);
  if (Velloc_TestMetaRefresh(engine, sink->TopBrowser)) {
    ++pending;
    Velloc_SetRedirectPending(engine, pending);
    DEBUG_LOG("Detected meta redirect, waiting for next document complete\n");
  }
  if (sink->MetaWaits < redirectMaximum && sink->MetaWaits < pending) {
    ++sink->MetaWaits;
    return S_OK;
  }

  sink->Complete = 1;
  Velloc_SetHttpCode(engine, sink->TopErrorCode != 0 ? sink->TopErrorCode : 200);
  HWND window = nullptr;
  Velloc_GetWindow(engine, &window);
  // Without a window a null handle would post to the thread itself, where nobody looks for it.
  if (window != nullptr) PostMessageW(window, WM_VELLOC_DOCUMENT, 0, 0);
  return S_OK;
}
