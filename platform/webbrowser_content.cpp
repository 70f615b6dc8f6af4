// The page's late content, waited for within the time given before the page is measured: images
// and frames the page marks to load lazily (a capture draws all of the page, and the browser loads
// those only near its view), parts it leaves unrendered until they near the view, and the web fonts
// and images it still loads after its document completed.
#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// Switches every image and frame marked lazy (in the document and its frames of the same origin) to
// load at once, and renders every part whose content-visibility is auto (the browser skips those far
// from the view, and a picture beyond the view would show them blank, at a placeholder's height);
// then resolves once the fonts are ready and every image and switched frame has loaded or failed.
// Parts the page hides (content-visibility: hidden) stay hidden.
constexpr const char* kContentReady = R"js((() => {
  const waits = [];
  const settled = (element) => new Promise((done) => {
    element.addEventListener('load', done);
    element.addEventListener('error', done);
  });
  const visit = (doc) => {
    const view = doc.defaultView;
    if (view) {
      for (const element of doc.getElementsByTagName('*')) {
        if (view.getComputedStyle(element).contentVisibility === 'auto') {
          element.style.setProperty('content-visibility', 'visible', 'important');
        }
      }
    }
    for (const element of doc.querySelectorAll('img[loading=lazy], iframe[loading=lazy]')) {
      element.loading = 'eager';
      if (element.tagName === 'IFRAME') waits.push(settled(element));
    }
    if (doc.fonts) waits.push(doc.fonts.ready);
    for (const image of doc.images) if (!image.complete) waits.push(settled(image));
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      let inner = null;
      try { inner = frame.contentDocument; } catch (e) {}
      if (inner) visit(inner);
    }
  };
  visit(document);
  return Promise.all(waits).then(() => true);
})())js";

}  // namespace

HRESULT WebBrowserControl::WaitForContent(DWORD milliseconds) {
  if (!page_ || closed_) return OLE_E_BLANK;
  if (milliseconds == 0) return S_FALSE;
  // The page's own timer bounds the wait, so that an answer always comes back within the call's time.
  const std::string expression = "Promise.race([" + std::string(kContentReady) +
                                 ", new Promise((done) => setTimeout(() => done(false), " +
                                 std::to_string(milliseconds) + "))])";
  try {
    const json ready = EvaluateInTop(*page_, expression, std::chrono::milliseconds(milliseconds) + kPageQuickTimeout);
    return ready.is_boolean() && ready.get<bool>() ? S_OK : S_FALSE;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot wait for the page's fonts and images: %s\n", e.what());
    return E_FAIL;
  }
}

}  // namespace velloc
