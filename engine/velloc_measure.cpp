// Measuring the loaded page: the preparation pass that sizes the browser to the whole page before
// it is drawn, the size of one document, its XHTML document type, the browser size limits, and the
// small document services the other page modules share (element rectangles, the document of a
// frame window, the top-level document).
#include <algorithm>
#include <chrono>

#include "com_ole.h"
#include "element_walk.h"
#include "page_arithmetic.h"
#include "tarn-core.h"
#include "velloc.h"
#include "velloc_browser.h"
#include "velloc_driver.h"
#include "velloc_page.h"
#include "velloc_page_parts.h"
#include "velloc_presentation.h"
#include "velloc_results.h"
#include "mshtml.h"

using velloc::ComPtr;
using velloc::ScopedBstr;

namespace {

// Hides the page's scroll bars so that none is drawn into the image, without changing what the page
// clips: hidden overflow on the body cuts off whatever overflows it (a body of the view's height
// holding a longer page), and hidden overflow on the root hands the body's own overflow back to the
// body instead of the view, which makes a body of the view's height a scrolling box of its own.
constexpr const char16_t* kHideOverflowScript =
    u"if (document.documentElement) document.documentElement.style.scrollbarWidth = 'none'; "
    u"if (document.body) { document.body.style.scrollbarWidth = 'none'; document.body.scroll = 'no'; }";

// The longest wait for the fonts and images a page still loads after its document completed.
constexpr int32_t kContentWaitMs = 10000;

// How long the page may still take for its late content: what is left of its time-out, at most
// kContentWaitMs (nothing once the time-out has fired: such a page is captured as it stands).
int32_t LateContentBudgetMs(VellocStruct* velloc) {
  if (velloc->PageTimeout <= 0) return kContentWaitMs;
  int running = 0;
  if (velloc->PageTimerSignal == nullptr || !Signal_Get(velloc->PageTimerSignal, &running) || !running) return 0;
  const int64_t left = int64_t{velloc->PageTimeout} * 1000 - velloc->PageTimerMs;
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, kContentWaitMs));
}

// Waits for the page's late fonts and images (lazy ones loaded now) before it is measured.
void WaitForLateContent(VellocStruct* velloc, int32_t wait) {
  ComPtr<IPageContent> content;
  if (wait <= 0 || velloc->OleObject == nullptr ||
      FAILED(velloc->OleObject->QueryInterface(IID_IPageContent, content.PutVoid())) || !content) {
    return;
  }
  if (content->WaitForContent(static_cast<DWORD>(wait)) == S_FALSE) {
    DEBUG_LOG("Error: The page's fonts and images were not all there after %dms\n", wait);
  }
}

// Offset parents are followed at most this deep (a chain that loops must not recurse for ever).
constexpr int kMaxOffsetParents = 4096;

// A read that leaves the value as it was when the call fails.
template <class Object>
void ReadLong(Object* object, HRESULT (Object::*getter)(LONG*), int32_t* value) {
  if (object == nullptr) return;
  LONG read = 0;
  if (SUCCEEDED((object->*getter)(&read))) *value = read;
}

// The root element's height is the document's: the browser reports at least the view's height as
// the root's scroll height, so a document that does not fill the view (as after the view was
// grown for a first, narrower measurement) would measure as tall as the view. Without overflow,
// the root element's own box is the document's height.
void ReadRootHeight(IHTMLElement* root, IHTMLElement2* root2, int32_t* height) {
  LONG scrollHeight = 0, viewHeight = 0, boxHeight = 0;
  if (root2 == nullptr || FAILED(root2->get_scrollHeight(&scrollHeight))) return;
  *height = scrollHeight;
  if (root != nullptr && SUCCEEDED(root2->get_clientHeight(&viewHeight)) && scrollHeight <= viewHeight &&
      SUCCEEDED(root->get_offsetHeight(&boxHeight)) && boxHeight > 0 && boxHeight < scrollHeight) {
    *height = boxHeight;
  }
}

void ReadScrollSizes(IHTMLElement2* body, IHTMLElement* root, IHTMLElement2* root2, PageScrollSizesStruct* sizes) {
  ReadLong(body, &IHTMLElement2::get_scrollWidth, &sizes->BodyWidth);
  ReadLong(body, &IHTMLElement2::get_scrollHeight, &sizes->BodyHeight);
  ReadLong(root2, &IHTMLElement2::get_scrollWidth, &sizes->RootWidth);
  ReadRootHeight(root, root2, &sizes->RootHeight);
}

// Whether the document is the browser's own (top-level) document rather than one of its frames.
// Document objects may be handed out afresh for every request, so besides the object's identity the
// document's window is asked whether it sits in a frame element.
bool IsTopLevelDocument(VellocStruct* velloc, IHTMLDocument2* document) {
  if (velloc->WebBrowser == nullptr) return false;
  ComPtr<IDispatch> browserDocument;
  if (FAILED(velloc->WebBrowser->get_Document(browserDocument.Put())) || !browserDocument) return false;
  ComPtr<IHTMLDocument2> top = ComPtr<IUnknown>(browserDocument.Get()).As<IHTMLDocument2>(IID_IHTMLDocument2);
  if (!top) return false;
  if (top.Get() == document) return true;
  ComPtr<IUnknown> topIdentity = ComPtr<IUnknown>(top.Get()).As<IUnknown>(IID_IUnknown);
  ComPtr<IUnknown> identity = ComPtr<IUnknown>(document).As<IUnknown>(IID_IUnknown);
  if (topIdentity && topIdentity.Get() == identity.Get()) return true;
  ComPtr<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.Put())) || !window) return false;
  ComPtr<IHTMLWindow4> window4 = ComPtr<IUnknown>(window.Get()).As<IHTMLWindow4>(IID_IHTMLWindow4);
  if (!window4) return false;
  ComPtr<IHTMLFrameBase> frameElement;
  return SUCCEEDED(window4->get_frameElement(frameElement.Put())) && !frameElement;
}

BrowserLimitsStruct LimitsOf(const VellocStruct* velloc) {
  return BrowserLimitsStruct{velloc->BrowserWidth,        velloc->BrowserHeight,
                             velloc->BrowserWidthMinimum, velloc->BrowserHeightMinimum,
                             velloc->BrowserWidthMaximum, velloc->BrowserHeightMaximum};
}

}  // namespace

extern "C" {

int Velloc_PreparePageCapture(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  ComPtr<IHTMLDocument2> document;
  if (!Velloc_GetTopDocument(velloc, velloc->TopDispatch, document.Put())) {
    Velloc_SetError(velloc, u"Unable to get document from frame dispatch (chk permissions)");
    Velloc_Stop(velloc);
    return 0;
  }
  {
    // One budget for both: the page timer does not move while they hold the engine thread.
    const int32_t budget = LateContentBudgetMs(velloc);
    const auto start = std::chrono::steady_clock::now();
    Velloc_PresentPage(velloc, budget);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    WaitForLateContent(velloc, static_cast<int32_t>(std::max<int64_t>(0, budget - spent)));
  }
  int32_t width = 0, height = 0;
  Velloc_GetFramesSize(velloc, document.Get(), 0, &width, &height);
  if (width == 0 && height == 0) {
    // Not even a root element answered (a page still waiting for its document, or a browser that
    // stopped answering): nothing to size or script. The driver still hears that the pass is through,
    // and the capture reports the missing size.
    DEBUG_LOG("Error: The page has no document to measure\n");
    PostMessageW(velloc->Window, WM_VELLOC_FIRST_MEASURE, 0, 0);
    PostMessageW(velloc->Window, WM_VELLOC_FINAL_SIZE, 0, 0);
    PostMessageW(velloc->Window, WM_VELLOC_PREPARED, 0, 0);
    return 1;
  }
  // The first size leaves room for scroll bars, so that the page lays out as it will be shown;
  // the second measurement at that size is the page's own. A fixed browser size holds from this
  // first size on: a frame set laid out at another width would be measured for a layout the
  // picture never shows.
  const int32_t firstWidth = velloc->BrowserWidth > 0 ? velloc->BrowserWidth : width + GetSystemMetrics(SM_CXVSCROLL);
  const int32_t firstHeight =
      velloc->BrowserHeight > 0 ? velloc->BrowserHeight : height + GetSystemMetrics(SM_CYHSCROLL);
  Velloc_ResizeBrowser(velloc, firstWidth, firstHeight);
  PostMessageW(velloc->Window, WM_VELLOC_FIRST_MEASURE, 0, 0);
  Velloc_GetFramesSize(velloc, document.Get(), 0, &width, &height);
  PostMessageW(velloc->Window, WM_VELLOC_FINAL_SIZE, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
  // The page size the capture will take, known now: the link list is written in its image's pixels.
  {
    const BrowserLimitsStruct limits = LimitsOf(velloc);
    int32_t finalWidth = width, finalHeight = height;
    if (PageSize_ApplyLimits(&limits, &finalWidth, &finalHeight)) {
      velloc->CurrentBrowserWidth = finalWidth;
      velloc->CurrentBrowserHeight = finalHeight;
    }
  }
  Velloc_ExecScript(velloc, velloc->TopDispatch, kHideOverflowScript);
  Velloc_WriteLinkList(velloc, document.Get());
  Velloc_SaveHtml(velloc, document.Get());
  document.Reset();
  PostMessageW(velloc->Window, WM_VELLOC_PREPARED, 0, 0);
  return 1;
}

int Velloc_GetDocumentSize(VellocStruct* velloc, IHTMLDocument2* document, int32_t* width, int32_t* height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(document);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  *width = 0;
  *height = 0;

  ComPtr<IHTMLElement> body;
  document->get_body(body.Put());
  ComPtr<IHTMLElement2> body2 = ComPtr<IUnknown>(body.Get()).As<IHTMLElement2>(IID_IHTMLElement2);
  ComPtr<IHTMLBodyElement> bodyElement = ComPtr<IUnknown>(body.Get()).As<IHTMLBodyElement>(IID_IHTMLBodyElement);
  ComPtr<IHTMLDocument3> document3 = ComPtr<IUnknown>(document).As<IHTMLDocument3>(IID_IHTMLDocument3);
  ComPtr<IHTMLElement> root;
  if (document3) document3->get_documentElement(root.Put());
  ComPtr<IHTMLElement2> root2 = ComPtr<IUnknown>(root.Get()).As<IHTMLElement2>(IID_IHTMLElement2);
  if (!body2 && !root2) return 1;  // no element to measure: every reading would stay 0

  // Read where the page stands, without scrolling it: the browser lays the whole document out for
  // these readings, and a scroll would reach the page's scroll handlers, whose changes (a compacted
  // header, content loaded on scroll) would stay in the picture.
  if (bodyElement) {
    ScopedBstr no(u"no");
    bodyElement->put_scroll(no.Get());
  }
  PageScrollSizesStruct sizes{};
  ReadScrollSizes(body2.Get(), root.Get(), root2.Get(), &sizes);

  const bool frameDocument = !IsTopLevelDocument(velloc, document);
  int32_t docType = DOCTYPE_NONE;
  Velloc_GetDocType(document, &docType);
  PageSize_Combine(&sizes, frameDocument ? 1 : 0, docType, velloc->BrowserHeightMinimum, width, height);
  if (velloc->Verbose == 1) {
    DEBUG_LOG("Document size [Body %dx%d Root %dx%d Top %d Type %d: %dx%d]\n", sizes.BodyWidth, sizes.BodyHeight,
              sizes.RootWidth, sizes.RootHeight, frameDocument ? 0 : 1, docType, *width, *height);
  }
  return 1;
}

int Velloc_GetDocType(IHTMLDocument2* document, int32_t* type) {
  TARN_CHECK_POINTER(type);
  *type = DOCTYPE_NONE;
  if (document == nullptr) return 0;
  // The comments alone ("!", the declaration among them), in document order: a walk over every
  // element of a page without an XHTML declaration would describe each of them for nothing.
  Velloc_WalkDocumentTags(document, u"!", [&](IDispatch* item) {
    // The declaration is presented as a comment.
    ComPtr<IHTMLCommentElement> comment = ComPtr<IUnknown>(item).As<IHTMLCommentElement>(IID_IHTMLCommentElement);
    if (!comment) return true;
    ScopedBstr text;
    if (SUCCEEDED(comment->get_text(text.Put())) && text.Get() != nullptr) *type = DocType_FromText(text.Get());
    return *type == DOCTYPE_NONE;
  });
  return 1;
}

int Velloc_ApplyBrowserLimits(VellocStruct* velloc, int32_t width, int32_t height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  const BrowserLimitsStruct limits = LimitsOf(velloc);
  if (!PageSize_ApplyLimits(&limits, &width, &height)) return 0;
  velloc->CurrentBrowserWidth = width;
  velloc->CurrentBrowserHeight = height;
  return Velloc_ResizeBrowser(velloc, width, height);
}

int Velloc_GetElementRect(IHTMLElement* element, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  TARN_CHECK_POINTER(element);
  TARN_CHECK_POINTER(left);
  TARN_CHECK_POINTER(top);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  *left = *top = *width = *height = 0;
  // The element's own rectangle, then the page position of each offset parent in turn.
  ComPtr<IHTMLElement> current(element);
  for (int depth = 0; current && depth < kMaxOffsetParents; ++depth) {
    int32_t offsetLeft = 0, offsetTop = 0, scrollLeft = 0, scrollTop = 0;
    ReadLong(current.Get(), &IHTMLElement::get_offsetLeft, &offsetLeft);
    ReadLong(current.Get(), &IHTMLElement::get_offsetTop, &offsetTop);
    ComPtr<IHTMLElement2> current2 = ComPtr<IUnknown>(current.Get()).As<IHTMLElement2>(IID_IHTMLElement2);
    ReadLong(current2.Get(), &IHTMLElement2::get_scrollLeft, &scrollLeft);
    ReadLong(current2.Get(), &IHTMLElement2::get_scrollTop, &scrollTop);
    *left += offsetLeft - scrollLeft;
    *top += offsetTop - scrollTop;
    if (depth == 0) {
      ReadLong(current.Get(), &IHTMLElement::get_offsetWidth, width);
      ReadLong(current.Get(), &IHTMLElement::get_offsetHeight, height);
    }
    ComPtr<IHTMLElement> parent;
    if (FAILED(current->get_offsetParent(parent.Put()))) break;
    current = parent;
  }
  return 1;
}

int Velloc_GetWindowDocument(VellocStruct* velloc, IHTMLWindow2* window, IHTMLDocument2** document) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(window);
  TARN_CHECK_POINTER(document);
  *document = nullptr;
  const HRESULT result = window->get_document(document);
  if (SUCCEEDED(result) && *document != nullptr) return 1;
  if (*document != nullptr) {
    (*document)->Release();
    *document = nullptr;
  }
  if (result != E_ACCESSDENIED) return 0;
  // A window of another domain: its document is still reachable through the frame's browser object.
  ComPtr<IServiceProvider> services = ComPtr<IUnknown>(window).As<IServiceProvider>(IID_IServiceProvider);
  ComPtr<IWebBrowser2> browser;
  if (!services || FAILED(services->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, browser.PutVoid())) ||
      !browser) {
    return 0;
  }
  ComPtr<IDispatch> dispatch;
  if (FAILED(browser->get_Document(dispatch.Put())) || !dispatch) return 0;
  return SUCCEEDED(dispatch->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(document))) &&
                 *document != nullptr
             ? 1
             : 0;
}

}  // extern "C"

namespace {

// The document of the browser object behind the dispatch, as the interface asked for.
template <typename Document>
int TopDocumentAs(IDispatch* dispatch, REFIID riid, Document** document) {
  // No browser object yet (the page never reported one): no document, not a broken handle.
  if (dispatch == nullptr) return 0;
  ComPtr<IWebBrowser2> browser = ComPtr<IUnknown>(dispatch).As<IWebBrowser2>(IID_IWebBrowser2);
  ComPtr<IDispatch> top;
  if (!browser || FAILED(browser->get_Document(top.Put())) || !top) return 0;
  return SUCCEEDED(top->QueryInterface(riid, reinterpret_cast<void**>(document))) && *document != nullptr ? 1 : 0;
}

}  // namespace

extern "C" {

int Velloc_GetTopDocument(VellocStruct* velloc, IDispatch* dispatch, IHTMLDocument2** document) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(document);
  *document = nullptr;
  return TopDocumentAs(dispatch, IID_IHTMLDocument2, document);
}

int Velloc_GetTopDocument3(VellocStruct* velloc, IDispatch* dispatch, IHTMLDocument3** document) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(document);
  *document = nullptr;
  return TopDocumentAs(dispatch, IID_IHTMLDocument3, document);
}

}  // extern "C"
