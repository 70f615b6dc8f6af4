// How the page is shown for its picture: emulated media features, motion frozen in its end state,
// content a page loads from its own scroll handlers, an app's scrolling pane grown to its content,
// and the rectangle of one element.
#include <cmath>
#include <cstring>

#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// Every animation and transition, present and to come, ends as soon as it starts; the caret is
// hidden. The sheet is adopted, not added to the document, so the page's HTML stays its own.
constexpr const char* kFreezeMotion = R"js((() => {
  const css = '*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important;' +
      ' animation-duration: 0s !important; animation-delay: 0s !important;' +
      ' animation-iteration-count: 1 !important; caret-color: transparent !important; }';
  const freeze = (doc) => {
    const sheet = new doc.defaultView.CSSStyleSheet();
    sheet.replaceSync(css);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    for (const animation of doc.getAnimations()) {
      try { animation.finish(); } catch (e) { animation.cancel(); }
    }
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      try { if (frame.contentDocument) freeze(frame.contentDocument); } catch (e) {}
    }
  };
  freeze(document);
  return true;
})())js";

// One view at a time down to the end (which may move as content arrives), a pause at each for what
// the page loads there, then back to the top and a pause for the page to settle there.
constexpr const char* kScrollThrough = R"js((async (budget) => {
  const end = Date.now() + budget;
  const settle = (ms) => new Promise((done) => requestAnimationFrame(() => setTimeout(done, ms)));
  const root = document.scrollingElement || document.documentElement;
  let finished = false;
  for (let y = 0; Date.now() < end; y += Math.max(1, innerHeight)) {
    scrollTo(0, y);
    await settle(150);
    if (y + innerHeight >= root.scrollHeight) { finished = true; break; }
  }
  scrollTo(0, 0);
  await settle(300);
  return finished;
})(%BUDGET%))js";

// The element that scrolls on its own and covers the largest part of the view (at least a third of
// it), grown to its content with every ancestor, so that the page itself holds all of it.
constexpr const char* kExpandPane = R"js((() => {
  const visible = (r) => Math.max(0, Math.min(r.right, innerWidth) - Math.max(r.left, 0)) *
                         Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));
  let pane = null, most = 0;
  for (const element of document.body ? document.body.querySelectorAll('*') : []) {
    if (element.scrollHeight <= element.clientHeight + 1) continue;
    if (!/(auto|scroll|overlay)/.test(getComputedStyle(element).overflowY)) continue;
    const area = visible(element.getBoundingClientRect());
    if (area > most) { most = area; pane = element; }
  }
  if (!pane || most < innerWidth * innerHeight / 3) return false;
  for (let element = pane; element; element = element.parentElement) {
    for (const [name, value] of [['height', 'auto'], ['max-height', 'none'], ['overflow', 'visible']]) {
      element.style.setProperty(name, value, 'important');
    }
  }
  pane.style.setProperty('flex', 'none', 'important');
  return true;
})())js";

// [left, top, right, bottom] of the first match in page pixels, null for none, 'bad' for a text that
// is not a selector. Frames are searched after their document, in document order.
constexpr const char* kFindElement = R"js(((selector) => {
  const find = (doc, left, top) => {
    const element = doc.querySelector(selector);
    if (element) {
      const r = element.getBoundingClientRect();
      return [r.left + left, r.top + top, r.right + left, r.bottom + top];
    }
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      let inner = null;
      try { inner = frame.contentDocument; } catch (e) {}
      if (!inner) continue;
      const r = frame.getBoundingClientRect();
      const found = find(inner, left + r.left + frame.clientLeft, top + r.top + frame.clientTop);
      if (found) return found;
    }
    return null;
  };
  try { document.querySelector(selector); } catch (e) { return 'bad'; }
  return find(document, scrollX, scrollY);
}))js";

}  // namespace

HRESULT WebBrowserControl::SetMediaFeatures(const char16_t* colorScheme, BOOL reducedMotion) {
  if (!page_ || closed_) return OLE_E_BLANK;
  const std::string scheme = colorScheme ? Utf16ToUtf8(std::u16string(colorScheme)) : std::string();
  json features = json::array();
  if (!scheme.empty()) features.push_back({{"name", "prefers-color-scheme"}, {"value", scheme}});
  if (reducedMotion) features.push_back({{"name", "prefers-reduced-motion"}, {"value", "reduce"}});
  // Kept, so that a page opened again in a context of its own is told the same.
  mediaFeatures_ = features;
  return ApplyMediaFeatures();
}

HRESULT WebBrowserControl::ApplyMediaFeatures() {
  if (mediaFeatures_.empty()) return S_OK;
  try {
    page_->Call("Emulation.setEmulatedMedia", {{"features", mediaFeatures_}}, kPageQuickTimeout);
    return S_OK;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot set the page's media features: %s\n", e.what());
    return E_FAIL;
  }
}

// Evaluates an expression in the top document and returns its value (null when it has none).
json EvaluateInTop(PageSession& page, const std::string& expression, std::chrono::milliseconds timeout) {
  json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
  const int context = page.ContextOf(page.MainFrameId());
  if (context != 0) params["contextId"] = context;
  const json reply = page.Call("Runtime.evaluate", params, timeout);
  if (reply.contains("exceptionDetails")) {
    throw CdpError(CdpErrorKind::Protocol, "Runtime.evaluate",
                   reply["exceptionDetails"].value("text", std::string("the script failed")));
  }
  return reply.value("result", json::object()).value("value", json());
}

HRESULT WebBrowserControl::FreezeMotion() {
  if (!page_ || closed_) return OLE_E_BLANK;
  try {
    EvaluateInTop(*page_, kFreezeMotion, kPageQuickTimeout);
    return S_OK;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot freeze the page's motion: %s\n", e.what());
    return E_FAIL;
  }
}

HRESULT WebBrowserControl::ScrollThrough(DWORD milliseconds) {
  if (!page_ || closed_) return OLE_E_BLANK;
  std::string script = kScrollThrough;
  script.replace(script.find("%BUDGET%"), std::strlen("%BUDGET%"), std::to_string(milliseconds));
  try {
    const json finished = EvaluateInTop(*page_, script, std::chrono::milliseconds(milliseconds) + kPageQuickTimeout);
    return finished.is_boolean() && finished.get<bool>() ? S_OK : S_FALSE;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot scroll through the page: %s\n", e.what());
    return E_FAIL;
  }
}

HRESULT WebBrowserControl::ExpandPane() {
  if (!page_ || closed_) return OLE_E_BLANK;
  try {
    const json grown = EvaluateInTop(*page_, kExpandPane, kPageQuickTimeout);
    return grown.is_boolean() && grown.get<bool>() ? S_OK : S_FALSE;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot expand the page's pane: %s\n", e.what());
    return E_FAIL;
  }
}

HRESULT WebBrowserControl::FindElement(const char16_t* selector, RECT* rect) {
  if (!selector || !rect) return E_POINTER;
  if (!page_ || closed_) return OLE_E_BLANK;
  const std::string text = json(Utf16ToUtf8(std::u16string(selector))).dump();
  try {
    const json found = EvaluateInTop(*page_, std::string(kFindElement) + "(" + text + ")", kPageQuickTimeout);
    if (found.is_string()) return E_INVALIDARG;
    if (!found.is_array() || found.size() != 4) return S_FALSE;
    // Whole pixels that hold all of the element.
    rect->left = static_cast<LONG>(std::floor(found[0].get<double>()));
    rect->top = static_cast<LONG>(std::floor(found[1].get<double>()));
    rect->right = static_cast<LONG>(std::ceil(found[2].get<double>()));
    rect->bottom = static_cast<LONG>(std::ceil(found[3].get<double>()));
    return S_OK;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot look for the element: %s\n", e.what());
    return E_FAIL;
  }
}

HRESULT WebBrowserControl::SetPictureScale(float scale) {
  if (!(scale >= 1.0f && scale <= 4.0f)) return E_INVALIDARG;
  if (scale_ == scale) return S_OK;
  scale_ = scale;
  ApplyViewSize();
  return S_OK;
}

HRESULT WebBrowserControl::SetPictureOrigin(LONG x, LONG y) {
  if (x < 0 || y < 0) return E_INVALIDARG;
  originX_ = x;
  originY_ = y;
  return S_OK;
}

}  // namespace velloc
