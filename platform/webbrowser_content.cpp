// The page's late content: images and frames the page marks to load lazily are loaded with the page
// (a capture draws all of the page, and the browser would only load those near the view), and the
// web fonts and images a page still loads after its document completed are waited for, within the
// time given, before the page is measured.
#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// Runs in every document before its own scripts. Each image or frame marked lazy, by the markup or
// later by a script, is switched to load at once; the switch happens while the document is parsed,
// so the page's load event waits for them as for any other image.
constexpr const char* kEagerLoading = R"js((() => {
  const eager = (element) => {
    if ((element.tagName === 'IMG' || element.tagName === 'IFRAME') && element.loading === 'lazy') {
      element.loading = 'eager';
    }
  };
  const sweep = (node) => {
    if (node.nodeType !== 1) return;
    eager(node);
    for (const element of node.querySelectorAll('img[loading], iframe[loading]')) eager(element);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') eager(record.target);
      else for (const node of record.addedNodes) sweep(node);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['loading']});
})())js";

// Resolves once the fonts are ready and every image of the document has loaded or failed.
constexpr const char* kContentReady = R"js(Promise.all([
  document.fonts ? document.fonts.ready : null,
  ...Array.from(document.images).filter((image) => !image.complete).map((image) =>
      new Promise((done) => { image.addEventListener('load', done); image.addEventListener('error', done); }))
]).then(() => true))js";

}  // namespace

const char* EagerLoadingScript() { return kEagerLoading; }

void LoadLazyContentEagerly(PageSession& page) {
  page.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kEagerLoading}});
}

HRESULT WebBrowserControl::WaitForContent(DWORD milliseconds) {
  if (!page_ || closed_) return OLE_E_BLANK;
  if (milliseconds == 0) return S_FALSE;
  // The page's own timer bounds the wait, so that an answer always comes back within the call's time.
  const std::string expression = "Promise.race([" + std::string(kContentReady) +
                                 ", new Promise((done) => setTimeout(() => done(false), " +
                                 std::to_string(milliseconds) + "))])";
  json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
  const int context = page_->ContextOf(page_->MainFrameId());
  if (context != 0) params["contextId"] = context;
  try {
    const json reply =
        page_->Call("Runtime.evaluate", params, std::chrono::milliseconds(milliseconds) + kPageQuickTimeout);
    return reply.value("result", json::object()).value("value", false) ? S_OK : S_FALSE;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot wait for the page's fonts and images: %s\n", e.what());
    return E_FAIL;
  }
}

}  // namespace velloc
