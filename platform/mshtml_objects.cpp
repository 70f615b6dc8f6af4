// Documents, elements, collections, windows and frames over the page's script contexts.
#include "mshtml_objects.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// ---- Script calls ------------------------------------------------------------------------------
// What every DOM object keeps: the control (counted, so the page outlives its objects) and the frame.
struct DomScope {
  ComPtr<IWebBrowser2> hold;
  WebBrowserControl* control = nullptr;
  std::shared_ptr<PageSession> page;
  std::string frameId;

  // The page session is read from the control once, here. The scope then shares ownership of that
  // session, so every later call made through this scope goes to the same session object.
  static DomScope Of(WebBrowserControl* control, const std::string& frameId) {
    DomScope s;
    s.hold = ComPtr<IWebBrowser2>(static_cast<IWebBrowser2*>(control));
    s.control = control;
    s.page = control->Page();
    s.frameId = frameId;
    return s;
  }
};

// Failures of the page's script, or of finding a context for the frame, are thrown as this type.
// Guard turns them into DISP_E_EXCEPTION, while any other std::exception becomes E_FAIL.
class ScriptFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message prefers the thrown value's description, then the details' own text, then a fixed
// "script exception".
void CheckException(const json& reply) {
  if (reply.contains("exceptionDetails")) {
    const json& details = reply["exceptionDetails"];
    std::string text = details.value("text", std::string("script exception"));
    if (details.contains("exception")) text = details["exception"].value("description", text);
    throw ScriptFailure(text);
  }
}

// With byValue the result carries the JSON value under "value". Without it, the result is a remote
// object whose objectId can later be handed to CallOn. awaitPromise is false, so a promise comes
// back as the promise object itself.
json Evaluate(const DomScope& s, const std::string& expression, bool byValue) {
  if (!s.page) throw ScriptFailure("no page");
  json params = {{"expression", expression}, {"returnByValue", byValue}, {"awaitPromise", false}};
  // ContextOf answering 0 means no context is known for the frame. The main frame then evaluates
  // without a contextId, in the page's default context. Any other frame fails instead of running
  // in the wrong document.
  const int context = s.page->ContextOf(s.frameId);
  if (context)
    params["contextId"] = context;
  else if (s.frameId != s.page->MainFrameId())
    throw ScriptFailure("the frame has no document yet");
  // Only the "result" member of the reply is returned, after any exception in it has been thrown.
  json reply = s.page->Call("Runtime.evaluate", params);
  CheckException(reply);
  return reply["result"];
}

// Calls `function` with `this` bound to the remote object named by objectId. The function is sent
// as source text and the arguments as JSON, so every argument must be JSON-serialisable.
json CallOn(const DomScope& s, const std::string& objectId, const std::string& function, json arguments,
            bool byValue) {
  if (!s.page) throw ScriptFailure("no page");
  json args = json::array();
  // Each argument is wrapped as a by-value call argument; for example the arguments ("rows",
  // "50%") become [{"value":"rows"},{"value":"50%"}].
  for (auto& a : arguments) args.push_back({{"value", a}});
  json reply = s.page->Call("Runtime.callFunctionOn", {{"objectId", objectId},
                                                       {"functionDeclaration", function},
                                                       {"arguments", args},
                                                       {"returnByValue", byValue}});
  CheckException(reply);
  return reply["result"];
}

// A write that cannot fail (a scroll position, an attribute): sent without waiting for its answer.
void Tell(const DomScope& s, const std::string& objectId, const std::string& function, json arguments) {
  if (!s.page) throw ScriptFailure("no page");
  json args = json::array();
  for (auto& a : arguments) args.push_back({{"value", a}});
  s.page->Tell("Runtime.callFunctionOn", {{"objectId", objectId}, {"functionDeclaration", function}, {"arguments", args}});
}

// Follows the same context rule as Evaluate: the main frame without a context runs in the default
// context, and any other frame without one throws. As with Tell, the answer is not waited for.
void TellScript(const DomScope& s, const std::string& expression) {
  if (!s.page) throw ScriptFailure("no page");
  json params = {{"expression", expression}};
  const int context = s.page->ContextOf(s.frameId);
  if (context)
    params["contextId"] = context;
  else if (s.frameId != s.page->MainFrameId())
    throw ScriptFailure("the frame has no document yet");
  s.page->Tell("Runtime.evaluate", params);
}

// Answers an empty string when the remote result has no objectId, as for null, undefined or a
// primitive. Callers read empty as "no object".
std::string ObjectIdOf(const json& remote) { return remote.value("objectId", std::string()); }

// Runs body and turns every failure into a status code (and a log line).
template <class F>
HRESULT Guard(const char* what, F&& body) {
  // The ScriptFailure handler must stay before the std::exception one: ScriptFailure derives from
  // std::runtime_error, so the reverse order would report script failures as E_FAIL.
  try {
    return body();
  } catch (const ScriptFailure& e) {
    DEBUG_LOG("Script call %s failed: %s\n", what, e.what());
    return DISP_E_EXCEPTION;
  } catch (const std::exception& e) {
    DEBUG_LOG("Error: Document call %s failed: %s\n", what, e.what());
    return E_FAIL;
  }
}

// A value that is not a string (null, missing, a number) gives a null BSTR and still S_OK.
// Script-side null therefore reads as an empty string, not as an error.
HRESULT PutBstr(BSTR* out, const json& value) {
  if (!out) return E_POINTER;
  *out = value.is_string() ? Utf8ToBstr(value.get<std::string>()) : nullptr;
  return S_OK;
}

// Numbers go through double and are truncated toward zero, so 12.7 becomes 12 and -0.5 becomes 0.
// Non-numbers give 0.
HRESULT PutLong(LONG* out, const json& value) {
  if (!out) return E_POINTER;
  *out = value.is_number() ? static_cast<LONG>(value.get<double>()) : 0;
  return S_OK;
}

// What a collection knows of each node at once: kind, tag, comment text and the attributes the
// walks ask for. Layout numbers come in a second call, and only when one is read: a walk that only
// looks for the document type declaration reads no layout of a 17,000-element page.
const char kSnapshotFunction[] = R"JS(function() {
  const doctypeText = d => '<!DOCTYPE ' + d.name +
      (d.publicId ? ' PUBLIC "' + d.publicId + '"' : '') +
      (d.systemId ? (d.publicId ? ' "' : ' SYSTEM "') + d.systemId + '"' : '') + '>';
  return this.map(n => {
    if (n.nodeType === 10) return {k: 'c', t: '!', x: doctypeText(n)};
    if (n.nodeType === 8) return {k: 'c', t: '!', x: '<!--' + n.data + '-->'};
    const e = {k: 'e', t: n.tagName.toUpperCase(), id: n.id || ''};
    const href = n.getAttribute('href');
    e.hr = href === null ? null : (typeof n.href === 'string' ? n.href : href);
    if (e.t === 'META') {
      e.he = n.httpEquiv; e.co = n.content; e.nm = n.name;
    } else {
      e.nm = n.getAttribute('name') || '';
    }
    return e;
  });
})JS";

// Layout numbers of each node, in the order of kGeometryKeys; null for comments.
const char kGeometryFunction[] = R"JS(function() {
  const index = new Map();
  this.forEach((n, i) => index.set(n, i));
  return this.map(n => {
    if (n.nodeType !== 1) return null;
    const h = n instanceof HTMLElement;
    return [h ? n.offsetLeft : null, h ? n.offsetTop : null, h ? n.offsetWidth : null, h ? n.offsetHeight : null,
            h && n.offsetParent && index.has(n.offsetParent) ? index.get(n.offsetParent) : -1,
            n.scrollLeft, n.scrollTop];
  });
})JS";
// Key names of the seven slots in each geometry row, in row order: offset left, top, width and
// height; offsetParent as a position in the same array (-1 when absent or outside it); then
// scrollLeft and scrollTop. Geometry finds a slot by searching this list, so for example "op" is
// slot 4.
constexpr const char* kGeometryKeys[] = {"ol", "ot", "ow", "oh", "op", "sl", "st"};

// The tree walker never returns the doctype, because it is neither an element nor a comment, so it
// is pushed first by hand. That puts the declaration at position 0 whenever the document has one,
// ahead of elements and comments in document order.
const char kAllFunction[] = R"JS((function() {
  const out = [];
  if (document.doctype) out.push(document.doctype);
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
  let n;
  while ((n = walker.nextNode())) out.push(n);
  return out;
})())JS";

// ---- Forward declarations ----------------------------------------------------------------------
class HtmlElement;
// Declared ahead so elements and collections can create each other before their definitions.
HRESULT MakeElement(const DomScope& s, const std::string& objectId, IHTMLElement** out);
HRESULT MakeCollection(const DomScope& s, const std::string& arrayObjectId, IHTMLElementCollection** out);
HRESULT MakeFrames(const DomScope& s, IHTMLFramesCollection2** out);

// ---- Element collection ------------------------------------------------------------------------
class HtmlCollection final : public NoTypeInfo<IHTMLElementCollection> {
 public:
  // `array` is the objectId of a page-side array of nodes. `firstItems` holds the snapshot records
  // of its leading positions, and `length` the count the page reported, which can exceed the
  // records held.
  HtmlCollection(DomScope s, std::string array, json firstItems, size_t length)
      : s_(std::move(s)), array_(std::move(array)), items_(std::move(firstItems)), length_(length) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IHTMLElementCollection*>(this), riid, object, {&IID_IDispatch, &IID_IHTMLElementCollection});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  // Reports the length currently known. This can drop after LoadRest when the page's array holds
  // fewer nodes than first reported.
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(length_);
    return S_OK;
  }
  HRESULT item(VARIANT name, VARIANT index, IDispatch** element) override;
  HRESULT tags(VARIANT tagName, IDispatch** elements) override;

  // The element at a position (also used for offsetParent links of the snapshot).
  HRESULT ItemAt(LONG i, IDispatch** element);
  // A layout number of the element at a position, read for every element at the first request;
  // null when there is none (the element's own live read answers then).
  json Geometry(LONG i, const char* key);

 private:
  // The destructor is private, so the object is deleted only through RefCount on the last Release.
  ~HtmlCollection() = default;
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  // Reads the records of the items past the first ones, all at once, on the first use of one of
  // them; the collection ends where the records end when they cannot be read.
  void LoadRest();

  DomScope s_;
  // The page-side array that positions index into. Elements are fetched from it by position, and
  // geometry and tag filters run over it.
  std::string array_;
  // Records are indexed by collection position; a record at position i describes the node at index
  // i of the page array.
  json items_;  // the records read so far: the first ones, or all
  // Stays at least items_.size(). It is larger only while the remaining records have not been
  // read.
  size_t length_ = 0;
  // After the first read this holds one row per node, or null for non-elements. It becomes an
  // empty array when the read fails, so the read is not retried.
  json geometry_;  // null until read
};

// ---- Element -----------------------------------------------------------------------------------
class HtmlElement final : public NoTypeInfo<IHTMLElement>,
                          public NoTypeInfo<IHTMLElement2>,
                          public NoTypeInfo<IHTMLBodyElement>,
                          public NoTypeInfo<IHTMLTextContainer>,
                          public NoTypeInfo<IHTMLFrameSetElement>,
                          public NoTypeInfo<IHTMLFrameBase>,
                          public NoTypeInfo<IHTMLFrameBase2>,
                          public NoTypeInfo<IHTMLFrameElement>,
                          public NoTypeInfo<IHTMLFrameElement2>,
                          public NoTypeInfo<IHTMLIFrameElement>,
                          public NoTypeInfo<IHTMLCommentElement>,
                          public NoTypeInfo<IHTMLMetaElement> {
 public:
  // From an object id (live reads) or from a collection position with its snapshot (cached reads).
  HtmlElement(DomScope s, std::string objectId, json info, ComPtr<HtmlCollection> owner = nullptr,
              std::string array = "", LONG position = -1)
      : s_(std::move(s)),
        objectId_(std::move(objectId)),
        info_(std::move(info)),
        owner_(std::move(owner)),
        array_(std::move(array)),
        position_(position) {
    // The tag comes from the snapshot record ("t", upper case, "!" for comments and the
    // declaration). It stays empty when the record has no tag.
    tag_ = info_.value("t", std::string());
    // Kind "c" covers both comments and the document type declaration, which share the comment
    // interface.
    comment_ = info_.value("k", std::string()) == "c";
  }

  // The interfaces answered depend on the record. A FRAME answers both frame-base interfaces and
  // both frame-element interfaces, an IFRAME the frame bases and IHTMLIFrameElement, BODY the body
  // and text-container interfaces. Comments answer IHTMLCommentElement but not IHTMLElement2.
  // IUnknown, IDispatch and IHTMLElement are answered for every kind.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLElement)
      *object = static_cast<IHTMLElement*>(this);
    else if (riid == IID_IHTMLElement2 && !comment_)
      *object = static_cast<IHTMLElement2*>(this);
    else if (riid == IID_IHTMLCommentElement && comment_)
      *object = static_cast<IHTMLCommentElement*>(this);
    else if (riid == IID_IHTMLBodyElement && tag_ == "BODY")
      *object = static_cast<IHTMLBodyElement*>(this);
    else if (riid == IID_IHTMLTextContainer && tag_ == "BODY")
      *object = static_cast<IHTMLTextContainer*>(this);
    else if (riid == IID_IHTMLFrameSetElement && tag_ == "FRAMESET")
      *object = static_cast<IHTMLFrameSetElement*>(this);
    else if (riid == IID_IHTMLFrameBase && (tag_ == "FRAME" || tag_ == "IFRAME"))
      *object = static_cast<IHTMLFrameBase*>(this);
    else if (riid == IID_IHTMLFrameBase2 && (tag_ == "FRAME" || tag_ == "IFRAME"))
      *object = static_cast<IHTMLFrameBase2*>(this);
    else if ((riid == IID_IHTMLFrameElement || riid == IID_IHTMLFrameElement2) && tag_ == "FRAME")
      *object = riid == IID_IHTMLFrameElement ? static_cast<void*>(static_cast<IHTMLFrameElement*>(this))
                                              : static_cast<void*>(static_cast<IHTMLFrameElement2*>(this));
    else if (riid == IID_IHTMLIFrameElement && tag_ == "IFRAME")
      *object = static_cast<IHTMLIFrameElement*>(this);
    else if (riid == IID_IHTMLMetaElement && tag_ == "META")
      *object = static_cast<IHTMLMetaElement*>(this);
    else
      return E_NOINTERFACE;
    // The reference is added only on success; every refusal above returns E_NOINTERFACE with
    // *object left null.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  // IHTMLElement
  HRESULT setAttribute(BSTR name, VARIANT value, LONG) override {
    return Guard("setAttribute", [&] {
      ScopedVariant text;
      // VariantChangeType first turns any value the conversion accepts (numbers, booleans) into
      // text. A value that cannot become a string fails with E_INVALIDARG before any page call.
      if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return E_INVALIDARG;
      // Goes through Live and so waits for the answer; an exception thrown by the page surfaces as
      // DISP_E_EXCEPTION through Guard.
      Live("function(n, v) { this.setAttribute(n, v); }", {BstrToUtf8(name), BstrToUtf8(text.Get().bstrVal)});
      return S_OK;
    });
  }
  HRESULT getAttribute(BSTR name, LONG, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    const std::string n = BstrToUtf8(name);
    return Guard("getAttribute", [&] {
      json v;
      // Only the exact spellings "href" and "HREF" use the snapshot, and only for elements whose
      // record carries "hr" (collection items). A null "hr" means the attribute is absent and
      // reads as VT_NULL with no page call.
      if ((n == "href" || n == "HREF") && info_.contains("hr")) {
        v = info_["hr"];
      } else {
        // The live read mirrors the snapshot's rule: null when the attribute is absent, the
        // resolved URL when the element has a string href property, otherwise the raw attribute
        // text.
        v = Live(
            "function(n) { const a = this.getAttribute(n); if (a === null) return null;"
            " if (n.toLowerCase() === 'href' && typeof this.href === 'string') return this.href; return a; }",
            {n});
      }
      if (v.is_string()) {
        value->vt = VT_BSTR;
        value->bstrVal = Utf8ToBstr(v.get<std::string>());
      } else {
        // Anything that is not a string, including an absent attribute, is reported as VT_NULL
        // rather than as an empty string.
        value->vt = VT_NULL;
      }
      return S_OK;
    });
  }
  // Collection items answer from the record's "id" ("" when the element has none). Elements made
  // elsewhere have no "id" key and read the property live.
  HRESULT get_id(BSTR* id) override { return Text(id, "id", "function() { return this.id || ''; }"); }
  // Answered from the record with no page call; comments and the declaration report "!".
  HRESULT get_tagName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = Utf8ToBstr(tag_);
    return S_OK;
  }
  HRESULT get_parentElement(IHTMLElement** parent) override {
    return Related(parent, "function() { return this.parentElement; }");
  }
  // The offset reads go through Number: the owning collection's geometry row first, then a live
  // property read.
  HRESULT get_offsetLeft(LONG* value) override { return Number(value, "ol", "offsetLeft"); }
  HRESULT get_offsetTop(LONG* value) override { return Number(value, "ot", "offsetTop"); }
  HRESULT get_offsetWidth(LONG* value) override { return Number(value, "ow", "offsetWidth"); }
  HRESULT get_offsetHeight(LONG* value) override { return Number(value, "oh", "offsetHeight"); }
  HRESULT get_offsetParent(IHTMLElement** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    // Only collection items have an owner. For them, "op" is the position of the offset parent in
    // the same collection, or -1.
    const json op = owner_ ? owner_->Geometry(position_, "op") : json();
    if (op.is_number()) {
      const LONG at = op.get<LONG>();
      // A position of -1 answers null without a page call, even when the live offsetParent is a
      // node outside this collection.
      if (at < 0) return S_OK;
      ComPtr<IDispatch> d;
      // The parent is built from the same collection, so it shares the record and geometry already
      // read.
      HRESULT hr = owner_->ItemAt(at, d.Put());
      if (FAILED(hr)) return hr;
      return d->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(parent));
    }
    // Reached when there is no owner, or the geometry row is null (a non-element or a failed
    // read). The offset parent is then fetched live and built as a stand-alone element.
    return Related(parent, "function() { return this.offsetParent; }");
  }
  HRESULT get_innerHTML(BSTR* html) override { return Text(html, "", "function() { return this.innerHTML; }"); }
  HRESULT get_innerText(BSTR* text) override { return Text(text, "", "function() { return this.innerText; }"); }
  HRESULT get_outerHTML(BSTR* html) override { return Text(html, "", "function() { return this.outerHTML; }"); }
  // The page's live HTMLCollection is copied into a fixed array, so the result lists the children
  // as they were at this call.
  HRESULT get_children(IDispatch** children) override {
    return List(children, "function() { return Array.from(this.children); }");
  }
  HRESULT get_all(IDispatch** all) override {
    // Every descendant element in document order. Unlike the document's collection, it holds no
    // comments and no declaration.
    return List(all, "function() { return Array.from(this.querySelectorAll('*')); }");
  }

  // IHTMLElement2 (scroll values are always read live: measurement scrolls between reads)
  HRESULT get_clientHeight(LONG* value) override { return LiveNumber(value, "clientHeight"); }
  HRESULT get_clientWidth(LONG* value) override { return LiveNumber(value, "clientWidth"); }
  // Sent through Tell and not awaited, so a failing assignment is not reported.
  HRESULT put_scrollTop(LONG value) override { return SetNumber("scrollTop", value); }
  // Goes through Number like the offset reads: an owned element answers from the collection's one
  // geometry read, and any other element reads live.
  HRESULT get_scrollTop(LONG* value) override { return Number(value, "st", "scrollTop"); }
  HRESULT put_scrollLeft(LONG value) override { return SetNumber("scrollLeft", value); }
  HRESULT get_scrollLeft(LONG* value) override { return Number(value, "sl", "scrollLeft"); }
  HRESULT get_scrollHeight(LONG* value) override { return LiveNumber(value, "scrollHeight"); }
  HRESULT get_scrollWidth(LONG* value) override { return LiveNumber(value, "scrollWidth"); }

  // IHTMLBodyElement
  HRESULT put_scroll(BSTR scroll) override {
    return Guard("put_scroll", [&] {
      // Sent without waiting, like the other fire-and-forget writes; only a missing page or a
      // vanished element is reported.
      Tell(s_, ObjectId(), "function(v) { this.setAttribute('scroll', v); }", {BstrToUtf8(scroll)});
      return S_OK;
    });
  }
  HRESULT get_scroll(BSTR* scroll) override {
    return Text(scroll, "", "function() { return this.getAttribute('scroll') || ''; }");
  }

  // IHTMLFrameSetElement
  HRESULT put_rows(BSTR rows) override { return SetText("rows", rows); }
  // An absent attribute makes the function return null, which PutBstr turns into a null BSTR with
  // S_OK.
  HRESULT get_rows(BSTR* rows) override { return Text(rows, "", "function() { return this.getAttribute('rows'); }"); }
  HRESULT put_cols(BSTR cols) override { return SetText("cols", cols); }
  HRESULT get_cols(BSTR* cols) override { return Text(cols, "", "function() { return this.getAttribute('cols'); }"); }

  // IHTMLFrameBase / IHTMLFrameBase2 / frame elements
  HRESULT get_src(BSTR* source) override { return Text(source, "", "function() { return this.src; }"); }
  // Only META records carry "nm" from the name property. For other tags, "nm" holds the attribute
  // text (or ""), so they read the name property live.
  HRESULT get_name(BSTR* name) override {
    if (tag_ == "META") return Text(name, "nm", "function() { return this.name; }");
    return Text(name, "", "function() { return this.name; }");
  }
  HRESULT get_scrolling(BSTR* scrolling) override {
    // An absent or empty attribute reads as "auto".
    return Text(scrolling, "", "function() { return this.getAttribute('scrolling') || 'auto'; }");
  }
  HRESULT get_contentWindow(IHTMLWindow2** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    return Guard("get_contentWindow", [&] {
      // For a frame owner element, the node description carries the frameId of the frame it holds.
      // The window is built from that frame, not from this element's frame.
      json node = s_.page->Call("DOM.describeNode", {{"objectId", ObjectId()}})["node"];
      const std::string frameId = node.value("frameId", std::string());
      // A node without a frameId (not a frame owner, or not yet attached) answers E_FAIL with a
      // null window.
      if (frameId.empty()) return E_FAIL;
      return CreateHtmlWindow(s_.control, frameId, window);
    });
  }
  HRESULT get_borderColor(VARIANT* color) override {
    // The answer is an empty VARIANT (VT_EMPTY): no colour is read.
    if (!color) return E_POINTER;
    VariantInit(color);
    return S_OK;
  }
  // Height and width are the live offset sizes, returned as VT_I4.
  HRESULT get_height(VARIANT* height) override { return LiveVariant(height, "offsetHeight"); }
  HRESULT get_width(VARIANT* width) override { return LiveVariant(width, "offsetWidth"); }
  // vspace and hspace answer 0 with no page call.
  HRESULT get_vspace(LONG* space) override { return PutLong(space, json(0)); }
  HRESULT get_hspace(LONG* space) override { return PutLong(space, json(0)); }

  // IHTMLCommentElement (the document type declaration is one too)
  HRESULT put_text(BSTR) override { return E_NOTIMPL; }
  HRESULT get_text(BSTR* text) override {
    if (!text) return E_POINTER;
    // The declaration's rebuilt text and a comment's text come from the record, copied in by
    // MakeElement or the collection. Otherwise the comment markup is rebuilt live from its data.
    if (info_.contains("x")) return PutBstr(text, info_["x"]);
    return Text(text, "", "function() { return '<!--' + this.data + '-->'; }");
  }

  // IHTMLMetaElement
  HRESULT get_httpEquiv(BSTR* value) override { return Text(value, "he", "function() { return this.httpEquiv; }"); }
  HRESULT get_content(BSTR* value) override { return Text(value, "co", "function() { return this.content; }"); }
  HRESULT get_url(BSTR* value) override { return Text(value, "", "function() { return this.getAttribute('url'); }"); }
  HRESULT get_charset(BSTR* value) override {
    return Text(value, "", "function() { return this.getAttribute('charset'); }");
  }

  // IDispatch of the element: the first base's (every base answers the same way).
  using NoTypeInfo<IHTMLElement>::GetTypeInfoCount;

 private:
  ~HtmlElement() = default;

  // Collection items start without an objectId. On the first live use, the node is fetched from
  // the page array by position and its id is kept for later calls. If that position now holds
  // nothing, the empty id throws and Guard reports DISP_E_EXCEPTION.
  const std::string& ObjectId() {
    if (objectId_.empty() && !array_.empty()) {
      json r = CallOn(s_, array_, "function(i) { return this[i]; }", json::array({position_}), false);
      objectId_ = ObjectIdOf(r);
    }
    if (objectId_.empty()) throw ScriptFailure("the element is gone");
    return objectId_;
  }
  json Live(const char* function, json args = json::array()) {
    // Returns null when the result carries no "value", as for undefined.
    return CallOn(s_, ObjectId(), function, std::move(args), true).value("value", json());
  }
  // An empty `cached` key means the value is always read live. A key present in the record, even
  // with a null value, is answered from the record without a page call.
  HRESULT Text(BSTR* out, const char* cached, const char* function) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (*cached && info_.contains(cached)) return PutBstr(out, info_[cached]);
    return Guard("text", [&] { return PutBstr(out, Live(function)); });
  }
  // *out is zeroed first, so a failed read leaves 0 in it.
  HRESULT Number(LONG* out, const char* cached, const char* property) {
    if (!out) return E_POINTER;
    *out = 0;
    if (owner_) {
      const json value = owner_->Geometry(position_, cached);
      // A non-number (no row, or a null slot for a non-HTML element) falls through to the live
      // read.
      if (value.is_number()) return PutLong(out, value);
    }
    return LiveNumber(out, property);
  }
  // The script is built from the property name, so `property` must be a plain property of the
  // element, for example "clientHeight".
  HRESULT LiveNumber(LONG* out, const char* property) {
    if (!out) return E_POINTER;
    *out = 0;
    return Guard(property, [&] {
      return PutLong(out, Live((std::string("function() { return this.") + property + "; }").c_str()));
    });
  }
  // The VARIANT is set to VT_I4 whatever the outcome. A failed read leaves 0 in it, and the
  // failure is carried only by the returned code.
  HRESULT LiveVariant(VARIANT* out, const char* property) {
    if (!out) return E_POINTER;
    VariantInit(out);
    LONG v = 0;
    HRESULT hr = LiveNumber(&v, property);
    out->vt = VT_I4;
    out->lVal = v;
    return hr;
  }
  HRESULT SetNumber(const char* property, LONG value) {
    // Removes a record key before the write: "st" for scrollTop, and "sl" for every other property
    // name.
    info_.erase(property == std::string("scrollTop") ? "st" : "sl");
    return Guard(property, [&] {
      // Sent through Tell, so the assignment is not awaited and its failures are not reported.
      Tell(s_, ObjectId(), std::string("function(v) { this.") + property + " = v; }", json::array({value}));
      return S_OK;
    });
  }
  // Waits for the answer through Live, so an exception thrown by setAttribute is reported.
  HRESULT SetText(const char* attribute, BSTR value) {
    return Guard(attribute, [&] {
      Live("function(n, v) { this.setAttribute(n, v); }", json::array({attribute, BstrToUtf8(value)}));
      return S_OK;
    });
  }
  HRESULT Related(IHTMLElement** out, const char* function) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guard("related element", [&] {
      // Read by reference so the related node comes back as a remote object. A null result has no
      // objectId and gives S_OK with a null element.
      json r = CallOn(s_, ObjectId(), function, json::array(), false);
      const std::string id = ObjectIdOf(r);
      if (id.empty()) return S_OK;
      // The related element is built as a stand-alone element, with no owner collection, so its
      // later reads are live.
      return MakeElement(s_, id, out);
    });
  }
  HRESULT List(IDispatch** out, const char* function) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guard("element list", [&] {
      json r = CallOn(s_, ObjectId(), function, json::array(), false);
      IHTMLElementCollection* c = nullptr;
      // An array without an objectId makes MakeCollection answer E_FAIL with a null collection.
      HRESULT hr = MakeCollection(s_, ObjectIdOf(r), &c);
      *out = c;
      return hr;
    });
  }

  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  DomScope s_;
  std::string objectId_;
  // Holds either a full snapshot record (collection items) or just kind, tag and declaration text
  // (MakeElement).
  json info_;
  // This counted reference keeps the collection alive as long as the element, for geometry and
  // offsetParent lookups.
  ComPtr<HtmlCollection> owner_;
  std::string array_;
  // Stays -1 for elements not made from a collection; Geometry answers null for any negative
  // position.
  LONG position_;
  std::string tag_;
  bool comment_ = false;
};

// Callers pass a non-null `out`. The snapshot function runs over the one-node array [this], so the
// element gets the same kind, tag and declaration text a collection would record.
HRESULT MakeElement(const DomScope& s, const std::string& objectId, IHTMLElement** out) {
  *out = nullptr;
  // One snapshot entry tells the kind and tag; reads of the element stay live.
  json snapshot = CallOn(s, objectId, std::string("function() { return (") + kSnapshotFunction + ").call([this]); }",
                         json::array(), true)
                      .value("value", json::array());
  // When no record comes back, the element defaults to kind "e" with an empty tag. It then answers
  // only the interfaces that need no tag match: IUnknown, IDispatch, IHTMLElement and
  // IHTMLElement2.
  json entry = snapshot.is_array() && !snapshot.empty() ? snapshot[0] : json::object();
  json kind = {{"k", entry.value("k", std::string("e"))}, {"t", entry.value("t", std::string())}};
  if (entry.contains("x")) kind["x"] = entry["x"];
  *out = static_cast<IHTMLElement*>(new HtmlElement(s, objectId, kind));
  return S_OK;
}

// Records of the items from a position on, at most a count of them, with the collection's length.
const std::string kSnapshotPartFunction = std::string("function(from, count) { return {n: this.length, items: (") +
                                          kSnapshotFunction + ").call(this.slice(from, from + count))}; }";

// The records a new collection reads at once. Most walks end within them (the document type
// declaration comes first); the rest are read when a walk goes further, so a 17,000-element page
// is not described three times a job for one declaration.
constexpr size_t kFirstItems = 64;

// Appends the records of at most `count` items from position `from` on to `items`; returns the
// collection's length as the page gives it (0 when it gives none).
size_t ReadRecords(const DomScope& s, const std::string& array, size_t from, size_t count, json& items) {
  // Array slice clamps to the array's end, so a start past the end yields no records. For example,
  // from 64 with count 100 on a 90-node array yields 26 records and n = 90.
  const json part = CallOn(s, array, kSnapshotPartFunction, json::array({from, count}), true).value("value", json());
  if (!part.is_object()) return 0;
  const json records = part.value("items", json());
  if (records.is_array())
    for (const json& record : records) items.push_back(record);
  const json length = part.value("n", json());
  // Only an unsigned integer is taken as the length; a missing, negative or fractional "n" counts
  // as 0.
  return length.is_number_unsigned() ? length.get<size_t>() : 0;
}

// Exceptions from ReadRecords are not caught here; the callers' Guard reports them.
HRESULT MakeCollection(const DomScope& s, const std::string& arrayObjectId, IHTMLElementCollection** out) {
  *out = nullptr;
  if (arrayObjectId.empty()) return E_FAIL;
  json items = json::array();
  const size_t given = ReadRecords(s, arrayObjectId, 0, kFirstItems, items);
  // The length is never below the records actually read. For example, a reply with 64 records but
  // no "n" still gives a length of 64.
  const size_t length = std::max(given, items.size());
  *out = new HtmlCollection(s, arrayObjectId, std::move(items), length);
  return S_OK;
}

void HtmlCollection::LoadRest() {
  // Once every record is held, no page call is made. After any earlier LoadRest, length_ already
  // equals items_.size().
  if (items_.size() >= length_) return;
  try {
    // The rest is read in a single call. A failure is logged rather than thrown, and the
    // collection keeps the records it has.
    ReadRecords(s_, array_, items_.size(), length_ - items_.size(), items_);
  } catch (const std::exception& e) {
    DEBUG_LOG("Error: Document call item failed: %s\n", e.what());
  }
  // A page that changed in between is what it is now: the collection ends where the records end.
  length_ = items_.size();
}

HRESULT HtmlCollection::ItemAt(LONG i, IDispatch** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // Only a position past the records held triggers LoadRest; positions already held cost no page
  // call.
  if (i >= 0 && static_cast<size_t>(i) >= items_.size()) LoadRest();
  // Unlike item(), a position out of range is an error here (E_INVALIDARG) rather than a null
  // result.
  if (i < 0 || static_cast<size_t>(i) >= items_.size()) return E_INVALIDARG;
  // The element starts with no objectId and the record for its position. Through the counted owner
  // it shares this collection's one geometry read.
  auto* e = new HtmlElement(s_, "", items_[static_cast<size_t>(i)], ComPtr<HtmlCollection>(this), array_, i);
  *element = static_cast<IHTMLElement*>(e);
  return S_OK;
}

json HtmlCollection::Geometry(LONG i, const char* key) {
  // On the first request, layout is read for every node of the array at once. Later requests, for
  // any element of the collection, are answered from that one read.
  if (geometry_.is_null()) {
    try {
      geometry_ = CallOn(s_, array_, kGeometryFunction, json::array(), true).value("value", json::array());
    } catch (const std::exception& e) {
      DEBUG_LOG("Error: Document call geometry failed: %s\n", e.what());
    }
    // A failed or malformed read leaves an empty array, so every later lookup answers null at once
    // and the caller reads live.
    if (!geometry_.is_array()) geometry_ = json::array();
  }
  // Positions outside the rows, or with a null row (comments and the declaration), answer null.
  if (i < 0 || static_cast<size_t>(i) >= geometry_.size() || !geometry_[static_cast<size_t>(i)].is_array()) return json();
  for (size_t k = 0; k < std::size(kGeometryKeys); k++)
    if (std::strcmp(kGeometryKeys[k], key) == 0) return geometry_[static_cast<size_t>(i)][k];
  return json();
}

// Callers receive S_OK with a null element when nothing matches, following the collection
// convention for missing items.
HRESULT HtmlCollection::item(VARIANT name, VARIANT index, IDispatch** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  const VARIANT* n = VariantDeref(&name);
  if (n->vt == VT_BSTR) {
    // By id or name; index picks among equal ones.
    const std::string wanted = BstrToUtf8(n->bstrVal);
    LONG skip = 0;
    const VARIANT* i = VariantDeref(&index);
    // Only a VT_I4 index is used to choose among matches. Any other type counts as 0, the first
    // match, and a negative index matches nothing.
    if (i->vt == VT_I4) skip = i->lVal;
    // Name lookup needs every record, so the rest is loaded before the search.
    LoadRest();
    for (size_t at = 0; at < items_.size(); at++) {
      const json& it = items_[at];
      // Matching is exact and case-sensitive against the record's id and "nm". For example, with
      // two items named "menu", an index of 1 returns the second.
      if (it.value("id", std::string()) == wanted || it.value("nm", std::string()) == wanted) {
        if (skip-- == 0) return ItemAt(static_cast<LONG>(at), element);
      }
    }
    return S_OK;
  }
  ScopedVariant position;
  // A non-string name is read as a position; a value that cannot become VT_I4 is E_INVALIDARG.
  if (FAILED(VariantChangeType(&position, n, 0, VT_I4))) return E_INVALIDARG;
  const LONG at = position.Get().lVal;
  if (at >= 0 && static_cast<size_t>(at) >= items_.size()) LoadRest();
  if (at < 0 || static_cast<size_t>(at) >= items_.size()) return S_OK;  // null, as for a missing item
  return ItemAt(at, element);
}

// The filter runs over the page-side array and produces a new collection. Its records are read
// from scratch, with its own geometry.
HRESULT HtmlCollection::tags(VARIANT tagName, IDispatch** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  const VARIANT* t = VariantDeref(&tagName);
  // Only a string tag name is accepted; comparison is case-insensitive because both sides are
  // upper-cased in the page.
  if (t->vt != VT_BSTR) return E_INVALIDARG;
  return Guard("tags", [&] {
    // Comments and the document type declaration go by "!", as their records do.
    json r = CallOn(s_, array_,
                    "function(t) { t = t.toUpperCase(); "
                    "return this.filter(n => (n.nodeType === 1 ? n.tagName.toUpperCase() : '!') === t); }",
                    json::array({BstrToUtf8(t->bstrVal)}), false);
    IHTMLElementCollection* c = nullptr;
    HRESULT hr = MakeCollection(s_, ObjectIdOf(r), &c);
    *elements = c;
    return hr;
  });
}

// ---- Frames collection -------------------------------------------------------------------------
// The frames of a document in document order of their frame and iframe elements.
class HtmlFrames final : public NoTypeInfo<IHTMLFramesCollection2> {
 public:
  // Holds no list of its own: each call queries the frame and iframe elements of the scope's
  // document again.
  explicit HtmlFrames(DomScope s) : s_(std::move(s)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IHTMLFramesCollection2*>(this), riid, object, {&IID_IDispatch, &IID_IHTMLFramesCollection2});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  // Counts frame and iframe elements live on every call; on failure the length stays 0.
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = 0;
    return Guard("frames length", [&] {
      *length = static_cast<LONG>(Evaluate(s_, "document.querySelectorAll('frame,iframe').length", true)
                                      .value("value", 0));
      return S_OK;
    });
  }
  HRESULT item(VARIANT* index, VARIANT* result) override {
    if (!index || !result) return E_POINTER;
    VariantInit(result);
    const VARIANT* i = VariantDeref(index);
    return Guard("frames item", [&] {
      // The list is rebuilt on each call and kept by reference, so both branches index the same
      // array in the page.
      json list = Evaluate(s_, "Array.from(document.querySelectorAll('frame,iframe'))", false);
      std::string element;
      // A string selects the first element whose name or id equals it exactly. Any other index is
      // converted to a position.
      if (i->vt == VT_BSTR) {
        json r = CallOn(s_, ObjectIdOf(list), "function(n) { return this.find(f => f.name === n || f.id === n); }",
                        json::array({BstrToUtf8(i->bstrVal)}), false);
        element = ObjectIdOf(r);
      } else {
        ScopedVariant position;
        if (FAILED(VariantChangeType(&position, i, 0, VT_I4))) return E_INVALIDARG;
        json r = CallOn(s_, ObjectIdOf(list), "function(i) { return this[i]; }",
                        json::array({position.Get().lVal}), false);
        element = ObjectIdOf(r);
      }
      // No matching element, or a position out of range, answers E_INVALIDARG.
      if (element.empty()) return E_INVALIDARG;
      // The frame element's node description gives the id of the frame it holds. The window
      // returned is for that frame.
      json node = s_.page->Call("DOM.describeNode", {{"objectId", element}})["node"];
      const std::string frameId = node.value("frameId", std::string());
      if (frameId.empty()) return E_FAIL;
      IHTMLWindow2* window = nullptr;
      HRESULT hr = CreateHtmlWindow(s_.control, frameId, &window);
      if (FAILED(hr)) return hr;
      result->vt = VT_DISPATCH;
      // The window travels as VT_DISPATCH; IHTMLWindow2 derives from IDispatch, so no separate
      // query is needed.
      result->pdispVal = window;
      return S_OK;
    });
  }

 private:
  ~HtmlFrames() = default;
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  DomScope s_;
};

// Callers pass a non-null `out`. Each call makes a new, stateless frames object over the same
// scope.
HRESULT MakeFrames(const DomScope& s, IHTMLFramesCollection2** out) {
  *out = new HtmlFrames(s);
  return S_OK;
}

// ---- Window ------------------------------------------------------------------------------------
class HtmlWindow final : public NoTypeInfo<IHTMLWindow2>,
                         public NoTypeInfo<IHTMLWindow4>,
                         public IServiceProvider,
                         public IConnectionPointContainer {
 public:
  explicit HtmlWindow(DomScope s) : s_(std::move(s)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A window answers IHTMLFramesCollection2 with its IHTMLWindow2 pointer. IHTMLWindow2 derives
    // from that interface, and item and get_length below implement it.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLWindow2 ||
        riid == IID_IHTMLFramesCollection2)
      *object = static_cast<IHTMLWindow2*>(this);
    else if (riid == IID_IHTMLWindow4)
      *object = static_cast<IHTMLWindow4*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  // IHTMLFramesCollection2 (a window is its own frames collection)
  HRESULT item(VARIANT* index, VARIANT* result) override {
    // Frame lookups are forwarded to a new frames collection each time; MakeFrames returns S_OK,
    // so `frames` is set before use.
    ComPtr<IHTMLFramesCollection2> frames;
    MakeFrames(s_, frames.Put());
    return frames->item(index, result);
  }
  HRESULT get_length(LONG* length) override {
    ComPtr<IHTMLFramesCollection2> frames;
    MakeFrames(s_, frames.Put());
    return frames->get_length(length);
  }
  // IHTMLWindow2
  HRESULT get_frames(IHTMLFramesCollection2** frames) override {
    if (!frames) return E_POINTER;
    return MakeFrames(s_, frames);
  }
  HRESULT get_name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = Utf8ToBstr(s_.control->FrameName(s_.frameId));
    return S_OK;
  }
  HRESULT get_parent(IHTMLWindow2** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    std::string parentId = ParentFrame();
    // A window with no known parent, meaning the top window or a failed frame-tree read, answers
    // with a window for its own frame.
    return CreateHtmlWindow(s_.control, parentId.empty() ? s_.frameId : parentId, parent);
  }
  HRESULT get_top(IHTMLWindow2** top) override {
    if (!top) return E_POINTER;
    // The top window is the main frame's window, whatever frame this window is for.
    return CreateHtmlWindow(s_.control, s_.page->MainFrameId(), top);
  }
  HRESULT get_document(IHTMLDocument2** document) override {
    if (!document) return E_POINTER;
    *document = nullptr;
    ComPtr<IDispatch> d;
    HRESULT hr = CreateHtmlDocument(s_.control, s_.frameId, d.Put());
    if (FAILED(hr)) return hr;
    // The document comes back as IDispatch and is narrowed to IHTMLDocument2 with a counted query;
    // `d` releases its own reference when it goes out of scope.
    return d->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(document));
  }
  HRESULT get_event(IHTMLEventObj** event) override {
    if (!event) return E_POINTER;
    *event = s_.control->CurrentEvent(s_.frameId).Detach();
    return S_OK;
  }
  HRESULT scrollTo(LONG x, LONG y) override {
    return Guard("scrollTo", [&] {
      // The coordinates are written into the script as decimal numbers. The call is not awaited,
      // so a failing scroll is not reported.
      TellScript(s_, "window.scrollTo(" + std::to_string(x) + ", " + std::to_string(y) + ")");
      return S_OK;
    });
  }
  HRESULT scrollBy(LONG x, LONG y) override {
    return Guard("scrollBy", [&] {
      TellScript(s_, "window.scrollBy(" + std::to_string(x) + ", " + std::to_string(y) + ")");
      return S_OK;
    });
  }
  HRESULT execScript(BSTR code, BSTR, VARIANT* result) override {
    // The result is left empty and the language argument is not read. Only a script exception or a
    // missing context is reported, as DISP_E_EXCEPTION.
    if (result) VariantInit(result);
    return Guard("execScript", [&] {
      Evaluate(s_, BstrToUtf8(code), true);
      return S_OK;
    });
  }
  // IHTMLWindow4
  HRESULT createPopup(VARIANT*, IDispatch** popup) override {
    if (popup) *popup = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_frameElement(IHTMLFrameBase** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    const std::string parentId = ParentFrame();
    // ParentFrame answers "" for the top window and also when the frame tree cannot be read; both
    // give S_OK with a null element.
    if (parentId.empty()) return S_OK;  // the top window has no frame element
    return Guard("get_frameElement", [&] {
      // The owner element lives in the parent document. Its node id is resolved in the parent's
      // context so that the objectId belongs to that document.
      json owner = s_.page->Call("DOM.getFrameOwner", {{"frameId", s_.frameId}});
      json params = {{"backendNodeId", owner.value("backendNodeId", 0)}};
      if (int context = s_.page->ContextOf(parentId)) params["executionContextId"] = context;
      json remote = s_.page->Call("DOM.resolveNode", params)["object"];
      DomScope parent = s_;
      // The element's scope is set to the parent frame, so every call the element makes runs in
      // the document that holds it.
      parent.frameId = parentId;
      ComPtr<IHTMLElement> e;
      HRESULT hr = MakeElement(parent, ObjectIdOf(remote), e.Put());
      if (FAILED(hr)) return hr;
      return e->QueryInterface(IID_IHTMLFrameBase, reinterpret_cast<void**>(element));
    });
  }
  // IServiceProvider: the frame's browser object.
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Three service ids are accepted, and each leads to this frame's browser object from the
    // control. Any other service is E_NOINTERFACE.
    if (service != SID_SWebBrowserApp && service != IID_IWebBrowserApp && service != IID_IWebBrowser2)
      return E_NOINTERFACE;
    ComPtr<IDispatch> browser = s_.control->BrowserOfFrame(s_.frameId);
    if (!browser) return E_NOINTERFACE;
    return browser->QueryInterface(riid, object);
  }
  // IConnectionPointContainer: HTMLWindowEvents2.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    // Only HTMLWindowEvents2 is offered. The point comes from the control and gets a reference
    // before it is handed out.
    if (iid != DIID_HTMLWindowEvents2) return CONNECT_E_NOCONNECTION;
    ConnectionPoint* p = s_.control->WindowEventPoint(s_.frameId);
    if (!p) return CONNECT_E_NOCONNECTION;
    p->AddRef();
    *point = p;
    return S_OK;
  }
  using NoTypeInfo<IHTMLWindow2>::GetTypeInfoCount;

 private:
  ~HtmlWindow() = default;
  std::string ParentFrame() {
    // The main frame has no parent, so it is answered without a page call.
    if (s_.frameId == s_.page->MainFrameId()) return "";
    try {
      // The frame tree is read with the short timeout. Any failure, like a frame that is not
      // found, answers "", which callers treat as the top window.
      json tree = s_.page->Call("Page.getFrameTree", json::object(), kPageQuickTimeout)["frameTree"];
      std::string found;
      // Walks the tree depth first, recording the id of the node above each match. The root is
      // walked with "" as its parent.
      std::function<void(const json&, const std::string&)> walk = [&](const json& node, const std::string& parent) {
        const std::string id = node["frame"].value("id", std::string());
        if (id == s_.frameId) found = parent;
        for (const json& child : node.value("childFrames", json::array())) walk(child, id);
      };
      walk(tree, "");
      return found;
    } catch (const std::exception&) {
      return "";
    }
  }
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  DomScope s_;
};

// ---- Document ----------------------------------------------------------------------------------
class HtmlDocument final : public NoTypeInfo<IHTMLDocument2>,
                           public NoTypeInfo<IHTMLDocument3>,
                           public IPersistFile,
                           public IOleWindow,
                           public IConnectionPointContainer,
                           public IViewObject {
 public:
  explicit HtmlDocument(DomScope s) : s_(std::move(s)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A document answers IHTMLDocument with its IHTMLDocument2 pointer, along with IUnknown and
    // IDispatch.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLDocument || riid == IID_IHTMLDocument2)
      *object = static_cast<IHTMLDocument2*>(this);
    else if (riid == IID_IHTMLDocument3)
      *object = static_cast<IHTMLDocument3*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistFile)
      *object = static_cast<IPersistFile*>(this);
    else if (riid == IID_IOleWindow)
      *object = static_cast<IOleWindow*>(this);
    else if (riid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IViewObject && s_.frameId == s_.page->MainFrameId())
      *object = static_cast<IViewObject*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  // IViewObject: the top document is drawn as the control shows it.
  HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, void* device, HDC targetDc, HDC hdcDraw, LPCRECTL bounds,
               LPCRECTL windowBounds, BOOL (*continueDrawing)(ULONG_PTR), ULONG_PTR value) override {
    ComPtr<IViewObject> view;
    // The control is asked for its own view object through the counted `hold`. When it has none,
    // the answer is OLE_E_BLANK.
    if (FAILED(s_.hold->QueryInterface(IID_IViewObject, view.PutVoid())) || !view) return OLE_E_BLANK;
    return view->Draw(aspect, index, aspectInfo, device, targetDc, hdcDraw, bounds, windowBounds, continueDrawing,
                      value);
  }
  HRESULT GetColorSet(DWORD, LONG, void*, void*, HDC, void**) override { return E_NOTIMPL; }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  // The sink is accepted and not kept, so no view changes are ever announced to it.
  HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
  HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }

  // IHTMLDocument2
  HRESULT get_Script(IDispatch** script) override {
    if (!script) return E_POINTER;
    IHTMLWindow2* window = nullptr;
    // The script object is the window of this document's frame. On failure it is null and the
    // failure code is returned.
    HRESULT hr = CreateHtmlWindow(s_.control, s_.frameId, &window);
    *script = window;
    return hr;
  }
  HRESULT get_all(IHTMLElementCollection** all) override {
    if (!all) return E_POINTER;
    *all = nullptr;
    // The expression is evaluated by reference, so the collection indexes the page-side array of
    // declaration, elements and comments.
    return Guard("get_all", [&] { return MakeCollection(s_, ObjectIdOf(Evaluate(s_, kAllFunction, false)), all); });
  }
  // A document without a body answers S_OK with a null element.
  HRESULT get_body(IHTMLElement** body) override { return Element(body, "document.body"); }
  // Every document text property is read live on each call, with the expression doubling as the
  // log label.
  HRESULT get_readyState(BSTR* state) override { return Text(state, "document.readyState"); }
  HRESULT get_frames(IHTMLFramesCollection2** frames) override {
    if (!frames) return E_POINTER;
    return MakeFrames(s_, frames);
  }
  HRESULT get_title(BSTR* title) override { return Text(title, "document.title"); }
  HRESULT get_URL(BSTR* url) override { return Text(url, "document.URL"); }
  HRESULT get_domain(BSTR* domain) override { return Text(domain, "document.domain"); }
  HRESULT get_cookie(BSTR* cookie) override { return Text(cookie, "document.cookie"); }
  HRESULT get_charset(BSTR* charset) override { return Text(charset, "document.characterSet"); }
  HRESULT get_parentWindow(IHTMLWindow2** window) override {
    if (!window) return E_POINTER;
    return CreateHtmlWindow(s_.control, s_.frameId, window);
  }
  // IHTMLDocument3
  HRESULT get_documentElement(IHTMLElement** root) override { return Element(root, "document.documentElement"); }
  HRESULT getElementById(BSTR id, IHTMLElement** element) override {
    // Encoding the id as a JSON string gives a valid JavaScript string literal. For example, an id
    // a"b becomes "a\"b" inside the call.
    json text = BstrToUtf8(id);
    return Element(element, "document.getElementById(" + text.dump() + ")");
  }
  HRESULT getElementsByTagName(BSTR name, IHTMLElementCollection** elements) override {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    json text = BstrToUtf8(name);
    return Guard("getElementsByTagName", [&] {
      // Array.from copies the live HTMLCollection, so the resulting collection holds the matches
      // found at this call.
      json r = Evaluate(s_, "Array.from(document.getElementsByTagName(" + text.dump() + "))", false);
      return MakeCollection(s_, ObjectIdOf(r), elements);
    });
  }
  // IPersistFile: the document as the browser serialises it, with its declaration, in UTF-8.
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
  HRESULT Save(LPCOLESTR fileName, BOOL) override {
    if (!fileName) return E_INVALIDARG;
    return Guard("Save", [&] {
      // The declaration is serialised, followed by a newline, and then the root element's outer
      // HTML. A document without a root element yields only the declaration, or an empty string.
      json r = Evaluate(s_,
                        "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\\n' : '')"
                        " + (document.documentElement ? document.documentElement.outerHTML : '')",
                        true);
      const std::string html = r.value("value", std::string());
      const std::string path = Utf16ToUtf8(std::u16string(fileName));
      // The file is opened in binary mode and truncated, so an existing file is overwritten with
      // the UTF-8 bytes.
      FILE* file = std::fopen(path.c_str(), "wb");
      if (!file) return E_ACCESSDENIED;
      const bool ok = std::fwrite(html.data(), 1, html.size(), file) == html.size();
      // Success requires that every byte was written and that the close succeeded; otherwise the
      // answer is E_FAIL.
      return std::fclose(file) == 0 && ok ? S_OK : E_FAIL;
    });
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* fileName) override {
    if (fileName) *fileName = nullptr;
    return E_NOTIMPL;
  }
  // IOleWindow: the control's window.
  HRESULT GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = s_.control->ControlWindow();
    // A control without a window answers E_FAIL with a null handle.
    return *window ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IConnectionPointContainer: HTMLDocumentEvents2.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    // Only HTMLDocumentEvents2 is offered. The point comes from the control for this frame and
    // gets a reference before it is handed out.
    if (iid != DIID_HTMLDocumentEvents2) return CONNECT_E_NOCONNECTION;
    ConnectionPoint* p = s_.control->DocumentEventPoint(s_.frameId);
    if (!p) return CONNECT_E_NOCONNECTION;
    p->AddRef();
    *point = p;
    return S_OK;
  }
  using NoTypeInfo<IHTMLDocument2>::GetTypeInfoCount;

 private:
  ~HtmlDocument() = default;
  HRESULT Text(BSTR* out, const std::string& expression) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A non-string result (null, a number) gives a null BSTR with S_OK, through PutBstr.
    return Guard(expression.c_str(), [&] { return PutBstr(out, Evaluate(s_, expression, true).value("value", json())); });
  }
  HRESULT Element(IHTMLElement** out, const std::string& expression) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guard(expression.c_str(), [&] {
      // Evaluated by reference so the node comes back as a remote object, and MakeElement reads
      // its kind and tag.
      const std::string id = ObjectIdOf(Evaluate(s_, expression, false));
      if (id.empty()) return S_OK;  // no such element: null
      return MakeElement(s_, id, out);
    });
  }
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  DomScope s_;
};

// ---- Script error event ------------------------------------------------------------------------
class ScriptErrorEvent final : public IHTMLEventObj {
 public:
  // Holds fixed values given at creation; no page call is ever made by this event.
  ScriptErrorEvent(LONG line, LONG character, LONG code, std::string message, std::string url)
      : line_(line), character_(character), code_(code), message_(std::move(message)), url_(std::move(url)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IHTMLEventObj*>(this), riid, object, {&IID_IDispatch, &IID_IHTMLEventObj});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    // The position in this list gives each name its DISPID: position + 1, so "errorline" is 1 and
    // "type" is 6.
    static const char16_t* const known[] = {u"errorline", u"errorcharacter", u"errorcode", u"errormessage",
                                            u"errorurl", u"type"};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; i++) {
      ids[i] = DISPID_UNKNOWN;
      std::u16string lower;
      // Only ASCII letters are folded to lower case, so "ErrorMessage" matches "errormessage" and
      // gets DISPID 4.
      for (const char16_t* p = names[i]; p && *p; p++) lower.push_back(*p < 128 ? std::tolower(*p) : *p);
      for (int k = 0; k < 6; k++)
        if (lower == known[k]) ids[i] = 1 + k;
      // Every name is answered, with DISPID_UNKNOWN for those not in the list, and the call then
      // reports DISP_E_UNKNOWNNAME as a whole.
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only property reads are answered; method calls and property writes get
    // DISP_E_MEMBERNOTFOUND, and arguments are not read.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_POINTER;
    VariantInit(result);
    switch (id) {
      case 1: result->vt = VT_I4; result->lVal = line_; return S_OK;
      case 2: result->vt = VT_I4; result->lVal = character_; return S_OK;
      case 3: result->vt = VT_I4; result->lVal = code_; return S_OK;
      case 4: result->vt = VT_BSTR; result->bstrVal = Utf8ToBstr(message_); return S_OK;
      case 5: result->vt = VT_BSTR; result->bstrVal = Utf8ToBstr(url_); return S_OK;
      case 6: result->vt = VT_BSTR; result->bstrVal = Utf8ToBstr("error"); return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT get_srcElement(IHTMLElement** element) override {
    // The error event has no source element: S_OK with null.
    if (element) *element = nullptr;
    return S_OK;
  }
  HRESULT get_returnValue(VARIANT* value) override {
    if (value) VariantInit(value);
    return S_OK;
  }
  HRESULT get_type(BSTR* type) override {
    if (!type) return E_POINTER;
    *type = Utf8ToBstr("error");
    return S_OK;
  }

 private:
  ~ScriptErrorEvent() = default;
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  LONG line_, character_, code_;
  std::string message_, url_;
};

}  // namespace

HRESULT CreateHtmlDocument(WebBrowserControl* control, const std::string& frameId, IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  // Without a control or a page, no document is made and the answer is E_FAIL.
  if (!control || !control->Page()) return E_FAIL;
  *document = static_cast<IHTMLDocument2*>(new HtmlDocument(DomScope::Of(control, frameId)));
  return S_OK;
}

HRESULT CreateHtmlWindow(WebBrowserControl* control, const std::string& frameId, IHTMLWindow2** window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  // Same rule as for documents: no control or no page gives E_FAIL with a null window.
  if (!control || !control->Page()) return E_FAIL;
  *window = static_cast<IHTMLWindow2*>(new HtmlWindow(DomScope::Of(control, frameId)));
  return S_OK;
}

ComPtr<IHTMLEventObj> CreateScriptErrorEvent(LONG line, LONG character, LONG code, const std::string& message,
                                             const std::string& url) {
  // The event holds copies of the arguments taken at this call, and each later read answers from
  // them.
  return ComPtr<IHTMLEventObj>::Adopt(new ScriptErrorEvent(line, character, code, message, url));
}

}  // namespace velloc
