// The browser and document object model the rendering control hands out: the browser object
// (IWebBrowser2), its event interface DWebBrowserEvents2, and the HTML documents, elements, windows
// and frames the engine reads. The browser interfaces carry every slot of the platform's; the HTML
// interfaces carry the members this system reads, in the platform's relative order.
//
// DWebBrowserEvents2 arguments as the control passes them to the sink's Invoke (rgvarg[0] is the last
// parameter). "ref" means VT_VARIANT|VT_BYREF pointing at a variant of the type given (VariantDeref
// reaches it); the browser objects are the control itself (top) or a frame's browser object.
//   BeforeNavigate2   (pDisp VT_DISPATCH, URL ref VT_BSTR, Flags ref VT_I4, TargetFrameName ref VT_BSTR
//                      or VT_EMPTY, PostData ref (ref VT_ARRAY|VT_UI1 or VT_EMPTY), Headers ref VT_BSTR,
//                      Cancel VT_BOOL|VT_BYREF)
//   NavigateComplete2 (pDisp VT_DISPATCH, URL ref VT_BSTR)
//   DocumentComplete  (pDisp VT_DISPATCH, URL ref VT_BSTR): frames first, the top last
//   NavigateError     (pDisp VT_DISPATCH, URL ref VT_BSTR, Frame ref: VT_EMPTY for the top document,
//                      VT_BSTR (the frame's name, maybe empty) for a frame, StatusCode ref VT_I4 (HTTP
//                      status, or an INET_E_* code), Cancel VT_BOOL|VT_BYREF)
//   StatusTextChange  (Text VT_BSTR)     TitleChange (Text VT_BSTR)
//   ProgressChange    (Progress VT_I4, ProgressMax VT_I4)
//   NewWindow3        (ppDisp VT_DISPATCH|VT_BYREF, Cancel VT_BOOL|VT_BYREF, dwFlags VT_UI4,
//                      bstrUrlContext VT_BSTR, bstrUrl VT_BSTR)
//   FileDownload      (ActiveDocument VT_BOOL, Cancel VT_BOOL|VT_BYREF)
//   PropertyChange    (szProperty VT_BSTR): raised while one of the control's own dialogs is open
// Window events (HTMLWindowEvents2): onerror 1002 (description VT_BSTR, url VT_BSTR, line VT_I4 as
// arguments; a VT_BOOL VARIANT_TRUE result means handled), onload 1003, onunload 1008.
#pragma once

#include "com_ole.h"

// ---- Ids ---------------------------------------------------------------------------------------
extern const CLSID CLSID_WebBrowser;
extern const IID IID_IWebBrowser;
extern const IID IID_IWebBrowserApp;
extern const IID IID_IWebBrowser2;
extern const IID DIID_DWebBrowserEvents;
extern const IID DIID_DWebBrowserEvents2;
extern const IID DIID_HTMLWindowEvents2;
extern const IID DIID_HTMLDocumentEvents2;
extern const GUID SID_SWebBrowserApp;
extern const IID IID_IHTMLDocument;
extern const IID IID_IHTMLDocument2;
extern const IID IID_IHTMLDocument3;
extern const IID IID_IHTMLElement;
extern const IID IID_IHTMLElement2;
extern const IID IID_IHTMLElementCollection;
extern const IID IID_IHTMLFramesCollection2;
extern const IID IID_IHTMLWindow2;
extern const IID IID_IHTMLWindow4;
extern const IID IID_IHTMLFrameBase;
extern const IID IID_IHTMLFrameBase2;
extern const IID IID_IHTMLFrameElement;
extern const IID IID_IHTMLFrameElement2;
extern const IID IID_IHTMLIFrameElement;
extern const IID IID_IHTMLFrameSetElement;
extern const IID IID_IHTMLBodyElement;
extern const IID IID_IHTMLTextContainer;
extern const IID IID_IHTMLCommentElement;
extern const IID IID_IHTMLMetaElement;
extern const IID IID_IHTMLEventObj;

// ---- Browser event DISPIDs ---------------------------------------------------------------------
#define DISPID_STATUSTEXTCHANGE 102
#define DISPID_DOWNLOADCOMPLETE 104
#define DISPID_COMMANDSTATECHANGE 105
#define DISPID_DOWNLOADBEGIN 106
#define DISPID_NEWWINDOW 107
#define DISPID_PROGRESSCHANGE 108
#define DISPID_PROPERTYCHANGE 112
#define DISPID_TITLECHANGE 113
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NEWWINDOW2 251
#define DISPID_NAVIGATECOMPLETE2 252
#define DISPID_ONQUIT 253
#define DISPID_DOCUMENTCOMPLETE 259
#define DISPID_FILEDOWNLOAD 270
#define DISPID_NAVIGATEERROR 271
#define DISPID_NEWWINDOW3 273

#define DISPID_HTMLWINDOWEVENTS2_ONERROR 1002
#define DISPID_HTMLWINDOWEVENTS2_ONLOAD 1003
#define DISPID_HTMLWINDOWEVENTS2_ONUNLOAD 1008
#define DISPID_HTMLDOCUMENTEVENTS2_ONREADYSTATECHANGE (-609)

// Navigate2 flags.
#define navOpenInNewWindow 0x1
#define navNoHistory 0x2
#define navNoReadFromCache 0x4
#define navNoWriteToCache 0x8
#define navAllowAutosearch 0x10
#define navBrowserBar 0x20
#define navHyperlink 0x40
#define navEnforceRestricted 0x80
#define navNewWindowsManaged 0x100
#define navUntrustedForDownload 0x200
#define navTrustedForActiveX 0x400

// NewWindow3 flags.
#define NWMF_UNLOADING 0x1
#define NWMF_USERINITED 0x2
#define NWMF_FIRST 0x4
#define NWMF_USERALLOWED 0x10

typedef LONG OLECMDF;
typedef LONG OLECMDEXECOPT;
typedef LONG OLECMDID;
typedef LONG SHANDLE_PTR;

// ---- Browser object ----------------------------------------------------------------------------
struct IWebBrowser : IDispatch {
  virtual HRESULT GoBack() = 0;
  virtual HRESULT GoForward() = 0;
  virtual HRESULT GoHome() = 0;
  virtual HRESULT GoSearch() = 0;
  virtual HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                           VARIANT* headers) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Refresh2(VARIANT* level) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT get_Application(IDispatch** application) = 0;
  virtual HRESULT get_Parent(IDispatch** parent) = 0;
  virtual HRESULT get_Container(IDispatch** container) = 0;
  virtual HRESULT get_Document(IDispatch** document) = 0;
  virtual HRESULT get_TopLevelContainer(VARIANT_BOOL* top) = 0;
  virtual HRESULT get_Type(BSTR* type) = 0;
  virtual HRESULT get_Left(LONG* left) = 0;
  virtual HRESULT put_Left(LONG left) = 0;
  virtual HRESULT get_Top(LONG* top) = 0;
  virtual HRESULT put_Top(LONG top) = 0;
  virtual HRESULT get_Width(LONG* width) = 0;
  virtual HRESULT put_Width(LONG width) = 0;
  virtual HRESULT get_Height(LONG* height) = 0;
  virtual HRESULT put_Height(LONG height) = 0;
  virtual HRESULT get_LocationName(BSTR* name) = 0;
  virtual HRESULT get_LocationURL(BSTR* url) = 0;
  virtual HRESULT get_Busy(VARIANT_BOOL* busy) = 0;
};

struct IWebBrowserApp : IWebBrowser {
  virtual HRESULT Quit() = 0;
  virtual HRESULT ClientToWindow(int* cx, int* cy) = 0;
  virtual HRESULT PutProperty(BSTR property, VARIANT value) = 0;
  virtual HRESULT GetProperty(BSTR property, VARIANT* value) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_HWND(SHANDLE_PTR* window) = 0;
  virtual HRESULT get_FullName(BSTR* name) = 0;
  virtual HRESULT get_Path(BSTR* path) = 0;
  virtual HRESULT get_Visible(VARIANT_BOOL* visible) = 0;
  virtual HRESULT put_Visible(VARIANT_BOOL visible) = 0;
  virtual HRESULT get_StatusBar(VARIANT_BOOL* bar) = 0;
  virtual HRESULT put_StatusBar(VARIANT_BOOL bar) = 0;
  virtual HRESULT get_StatusText(BSTR* text) = 0;
  virtual HRESULT put_StatusText(BSTR text) = 0;
  virtual HRESULT get_ToolBar(int* bar) = 0;
  virtual HRESULT put_ToolBar(int bar) = 0;
  virtual HRESULT get_MenuBar(VARIANT_BOOL* bar) = 0;
  virtual HRESULT put_MenuBar(VARIANT_BOOL bar) = 0;
  virtual HRESULT get_FullScreen(VARIANT_BOOL* full) = 0;
  virtual HRESULT put_FullScreen(VARIANT_BOOL full) = 0;
};

struct IWebBrowser2 : IWebBrowserApp {
  virtual HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                            VARIANT* headers) = 0;
  virtual HRESULT QueryStatusWB(OLECMDID command, OLECMDF* status) = 0;
  virtual HRESULT ExecWB(OLECMDID command, OLECMDEXECOPT options, VARIANT* in, VARIANT* out) = 0;
  virtual HRESULT ShowBrowserBar(VARIANT* clsid, VARIANT* show, VARIANT* size) = 0;
  virtual HRESULT get_ReadyState(READYSTATE* state) = 0;
  virtual HRESULT get_Offline(VARIANT_BOOL* offline) = 0;
  virtual HRESULT put_Offline(VARIANT_BOOL offline) = 0;
  virtual HRESULT get_Silent(VARIANT_BOOL* silent) = 0;
  virtual HRESULT put_Silent(VARIANT_BOOL silent) = 0;
  virtual HRESULT get_RegisterAsBrowser(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_RegisterAsBrowser(VARIANT_BOOL value) = 0;
  virtual HRESULT get_RegisterAsDropTarget(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;
  virtual HRESULT get_TheaterMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_TheaterMode(VARIANT_BOOL value) = 0;
  virtual HRESULT get_AddressBar(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_AddressBar(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Resizable(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Resizable(VARIANT_BOOL value) = 0;
};

// ---- HTML document object model ----------------------------------------------------------------
struct IHTMLElement;
struct IHTMLElementCollection;
struct IHTMLWindow2;
struct IHTMLEventObj;

struct IHTMLFramesCollection2 : IDispatch {
  // index: VT_I4 position or VT_BSTR name; result: VT_DISPATCH of the frame's window.
  virtual HRESULT item(VARIANT* index, VARIANT* result) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
};

struct IHTMLDocument2 : IDispatch {
  virtual HRESULT get_Script(IDispatch** script) = 0;
  virtual HRESULT get_all(IHTMLElementCollection** all) = 0;
  virtual HRESULT get_body(IHTMLElement** body) = 0;
  virtual HRESULT get_readyState(BSTR* state) = 0;
  virtual HRESULT get_frames(IHTMLFramesCollection2** frames) = 0;
  virtual HRESULT get_title(BSTR* title) = 0;
  virtual HRESULT get_URL(BSTR* url) = 0;
  virtual HRESULT get_domain(BSTR* domain) = 0;
  virtual HRESULT get_cookie(BSTR* cookie) = 0;
  virtual HRESULT get_charset(BSTR* charset) = 0;
  virtual HRESULT get_parentWindow(IHTMLWindow2** window) = 0;
};

struct IHTMLDocument3 : IDispatch {
  virtual HRESULT get_documentElement(IHTMLElement** root) = 0;
  virtual HRESULT getElementById(BSTR id, IHTMLElement** element) = 0;
  virtual HRESULT getElementsByTagName(BSTR name, IHTMLElementCollection** elements) = 0;
};

struct IHTMLElement : IDispatch {
  virtual HRESULT setAttribute(BSTR name, VARIANT value, LONG flags) = 0;
  virtual HRESULT getAttribute(BSTR name, LONG flags, VARIANT* value) = 0;
  virtual HRESULT get_id(BSTR* id) = 0;
  virtual HRESULT get_tagName(BSTR* name) = 0;
  virtual HRESULT get_parentElement(IHTMLElement** parent) = 0;
  virtual HRESULT get_offsetLeft(LONG* value) = 0;
  virtual HRESULT get_offsetTop(LONG* value) = 0;
  virtual HRESULT get_offsetWidth(LONG* value) = 0;
  virtual HRESULT get_offsetHeight(LONG* value) = 0;
  virtual HRESULT get_offsetParent(IHTMLElement** parent) = 0;
  virtual HRESULT get_innerHTML(BSTR* html) = 0;
  virtual HRESULT get_innerText(BSTR* text) = 0;
  virtual HRESULT get_outerHTML(BSTR* html) = 0;
  virtual HRESULT get_children(IDispatch** children) = 0;  // an IHTMLElementCollection
  virtual HRESULT get_all(IDispatch** all) = 0;            // an IHTMLElementCollection
};

struct IHTMLElement2 : IDispatch {
  virtual HRESULT get_clientHeight(LONG* value) = 0;
  virtual HRESULT get_clientWidth(LONG* value) = 0;
  virtual HRESULT put_scrollTop(LONG value) = 0;
  virtual HRESULT get_scrollTop(LONG* value) = 0;
  virtual HRESULT put_scrollLeft(LONG value) = 0;
  virtual HRESULT get_scrollLeft(LONG* value) = 0;
  virtual HRESULT get_scrollHeight(LONG* value) = 0;
  virtual HRESULT get_scrollWidth(LONG* value) = 0;
};

struct IHTMLElementCollection : IDispatch {
  virtual HRESULT get_length(LONG* length) = 0;
  // name: VT_I4 position (or VT_BSTR id/name); index: VT_EMPTY, or the position among equal names.
  virtual HRESULT item(VARIANT name, VARIANT index, IDispatch** element) = 0;
  virtual HRESULT tags(VARIANT tagName, IDispatch** elements) = 0;
};

struct IHTMLWindow2 : IHTMLFramesCollection2 {
  virtual HRESULT get_frames(IHTMLFramesCollection2** frames) = 0;
  virtual HRESULT get_name(BSTR* name) = 0;
  virtual HRESULT get_parent(IHTMLWindow2** parent) = 0;
  virtual HRESULT get_top(IHTMLWindow2** top) = 0;
  virtual HRESULT get_document(IHTMLDocument2** document) = 0;
  virtual HRESULT get_event(IHTMLEventObj** event) = 0;
  virtual HRESULT scrollTo(LONG x, LONG y) = 0;
  virtual HRESULT scrollBy(LONG x, LONG y) = 0;
  // Runs code in the window; fails (DISP_E_EXCEPTION) when the script throws.
  virtual HRESULT execScript(BSTR code, BSTR language, VARIANT* result) = 0;
};

struct IHTMLFrameBase;

struct IHTMLWindow4 : IDispatch {
  virtual HRESULT createPopup(VARIANT* arguments, IDispatch** popup) = 0;
  virtual HRESULT get_frameElement(IHTMLFrameBase** element) = 0;
};

struct IHTMLFrameBase : IDispatch {
  virtual HRESULT get_src(BSTR* source) = 0;
  virtual HRESULT get_name(BSTR* name) = 0;
  virtual HRESULT get_scrolling(BSTR* scrolling) = 0;
};

struct IHTMLFrameBase2 : IDispatch {
  virtual HRESULT get_contentWindow(IHTMLWindow2** window) = 0;
};

struct IHTMLFrameElement : IDispatch {
  virtual HRESULT get_borderColor(VARIANT* color) = 0;
};

struct IHTMLFrameElement2 : IDispatch {
  virtual HRESULT get_height(VARIANT* height) = 0;
  virtual HRESULT get_width(VARIANT* width) = 0;
};

struct IHTMLIFrameElement : IDispatch {
  virtual HRESULT get_vspace(LONG* space) = 0;
  virtual HRESULT get_hspace(LONG* space) = 0;
};

struct IHTMLFrameSetElement : IDispatch {
  virtual HRESULT put_rows(BSTR rows) = 0;
  virtual HRESULT get_rows(BSTR* rows) = 0;
  virtual HRESULT put_cols(BSTR cols) = 0;
  virtual HRESULT get_cols(BSTR* cols) = 0;
};

struct IHTMLBodyElement : IDispatch {
  virtual HRESULT put_scroll(BSTR scroll) = 0;
  virtual HRESULT get_scroll(BSTR* scroll) = 0;
};

struct IHTMLTextContainer : IDispatch {
  virtual HRESULT get_scrollHeight(LONG* value) = 0;
  virtual HRESULT get_scrollWidth(LONG* value) = 0;
  virtual HRESULT put_scrollTop(LONG value) = 0;
  virtual HRESULT get_scrollTop(LONG* value) = 0;
  virtual HRESULT put_scrollLeft(LONG value) = 0;
  virtual HRESULT get_scrollLeft(LONG* value) = 0;
};

struct IHTMLCommentElement : IDispatch {
  virtual HRESULT put_text(BSTR text) = 0;
  virtual HRESULT get_text(BSTR* text) = 0;
};

struct IHTMLMetaElement : IDispatch {
  virtual HRESULT get_httpEquiv(BSTR* value) = 0;
  virtual HRESULT get_content(BSTR* value) = 0;
  virtual HRESULT get_name(BSTR* value) = 0;
  virtual HRESULT get_url(BSTR* value) = 0;
  virtual HRESULT get_charset(BSTR* value) = 0;
};

// The event being handled (window.event). A script error event also answers the properties
// "errorLine", "errorCharacter", "errorCode" (VT_I4) and "errorMessage", "errorUrl" (VT_BSTR) by name
// through IDispatch.
struct IHTMLEventObj : IDispatch {
  virtual HRESULT get_srcElement(IHTMLElement** element) = 0;
  virtual HRESULT get_returnValue(VARIANT* value) = 0;
  virtual HRESULT get_type(BSTR* type) = 0;
};
