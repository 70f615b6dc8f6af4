// OLE embedding and the container interfaces a hosted rendering control talks to: client site,
// in-place site and frame, command target, services, connection points, storage, persistence, the
// document host hooks, and the drawing of an object into pixel memory. Methods stand in the slot
// order of the platform interfaces they replace.
#pragma once

#include <vector>

#include "com.h"
#include "window.h"

#include "gdi.h"

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, SIZEL;
typedef RECT RECTL;
typedef const RECT* LPCRECT;
typedef const RECTL* LPCRECTL;
typedef void* HACCEL;
typedef void* HOLEMENU;
typedef intptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t HANDLE_PTR;

struct IOleInPlaceActiveObject;  // never handed out here
struct IMoniker;
struct IDataObject;
struct IAdviseSink;
struct IOleContainer;
struct IStream;
struct IEnumSTATSTG;
struct IEnumConnections;
struct IEnumConnectionPoints;

// ---- Constants ---------------------------------------------------------------------------------
#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)

#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

#define OLERENDER_NONE 0
#define OLERENDER_DRAW 1

#define DVASPECT_CONTENT 1

#define READYSTATE_UNINITIALIZED 0
#define READYSTATE_LOADING 1
#define READYSTATE_LOADED 2
#define READYSTATE_INTERACTIVE 3
#define READYSTATE_COMPLETE 4
typedef LONG READYSTATE;

// Command target ids and options.
#define OLECMDID_PRINT 6
#define OLECMDID_ZOOM 19
#define OLECMDID_STOP 23
#define OLECMDID_SHOWSCRIPTERROR 40
#define OLECMDID_SHOWMESSAGE 41
#define OLECMDID_PRINT2 49
#define OLECMDID_OPTICAL_ZOOM 63
#define OLECMDID_OPTICAL_GETZOOMRANGE 64
#define OLECMDEXECOPT_DODEFAULT 0
#define OLECMDEXECOPT_PROMPTUSER 1
#define OLECMDEXECOPT_DONTPROMPTUSER 2
#define OLECMDF_SUPPORTED 0x1
#define OLECMDF_ENABLED 0x2

// Ambient properties the control reads from its site.
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_SILENT (-5502)
#define DISPID_AMBIENT_DLCONTROL (-5512)
#define DISPID_AMBIENT_USERAGENT (-5513)
// The page's memory budget in MB (VT_I4; 0 or absent: no limit). This control's own ambient.
#define DISPID_AMBIENT_VELLOC_PAGEMEMORY (-5600)

// Download-control flags (the DLCONTROL ambient).
#define DLCTL_DLIMAGES 0x00000010
#define DLCTL_VIDEOS 0x00000020
#define DLCTL_BGSOUNDS 0x00000040
#define DLCTL_NO_SCRIPTS 0x00000080
#define DLCTL_NO_JAVA 0x00000100
#define DLCTL_NO_RUNACTIVEXCTLS 0x00000200
#define DLCTL_NO_DLACTIVEXCTLS 0x00000400
#define DLCTL_DOWNLOADONLY 0x00000800
#define DLCTL_NO_FRAMEDOWNLOAD 0x00001000
#define DLCTL_RESYNCHRONIZE 0x00002000
#define DLCTL_PRAGMA_NO_CACHE 0x00004000
#define DLCTL_NO_BEHAVIORS 0x00008000
#define DLCTL_NO_METACHARSET 0x00010000
#define DLCTL_URL_ENCODING_DISABLE_UTF8 0x00020000
#define DLCTL_URL_ENCODING_ENABLE_UTF8 0x00040000
#define DLCTL_NOFRAMES 0x00080000
#define DLCTL_FORCEOFFLINE 0x10000000
#define DLCTL_NO_CLIENTPULL 0x20000000
#define DLCTL_SILENT 0x40000000
#define DLCTL_OFFLINE 0x80000000

// Document host flags.
#define DOCHOSTUIFLAG_DIALOG 0x00000001
#define DOCHOSTUIFLAG_DISABLE_HELP_MENU 0x00000002
#define DOCHOSTUIFLAG_NO3DBORDER 0x00000004
#define DOCHOSTUIFLAG_SCROLL_NO 0x00000008
#define DOCHOSTUIFLAG_NO3DOUTERBORDER 0x00200000
#define DOCHOSTUIFLAG_ENABLE_REDIRECT_NOTIFICATION 0x04000000
#define DOCHOSTUIDBLCLK_DEFAULT 0

// Message box types and answers (ShowMessage).
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_CANCELTRYCONTINUE 0x00000006
#define MB_TYPEMASK 0x0000000F
#define MB_ICONHAND 0x00000010
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONWARNING 0x00000030
#define MB_ICONASTERISK 0x00000040
#ifndef IDCLOSE
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
#endif

#define FRAMEOPTIONS_SCROLL_AUTO 0x4

// ---- Records -----------------------------------------------------------------------------------
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};

struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};

struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
};

struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};

struct OLECMDTEXT {
  DWORD cmdtextf;
  ULONG cwActual;
  ULONG cwBuf;
  OLECHAR rgwz[1];
};

struct STATSTG;
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef OLECHAR** SNB;

// ---- Interfaces --------------------------------------------------------------------------------
struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;
};

struct IOleInPlaceUIWindow : IOleWindow {
  virtual HRESULT GetBorder(RECT* border) = 0;
  virtual HRESULT RequestBorderSpace(LPCRECT widths) = 0;
  virtual HRESULT SetBorderSpace(LPCRECT widths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  virtual HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT RemoveMenus(HMENU shared) = 0;
  virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT TranslateAccelerator(MSG* message, WORD id) = 0;
};

struct IOleInPlaceSite : IOleWindow {
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                   RECT* clip, OLEINPLACEFRAMEINFO* frameInfo) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(LPCRECT position) = 0;
};

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  virtual HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;
};

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  virtual HRESULT DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                         LPCRECT position) = 0;
  virtual HRESULT EnumVerbs(IUnknown** verbs) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT Unadvise(DWORD connection) = 0;
  virtual HRESULT EnumAdvise(IUnknown** advise) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(void* palette) = 0;
};

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(void* info) = 0;
  virtual HRESULT OnMnemonic(MSG* message) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;
};

struct IOleCommandTarget : IUnknown {
  virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) = 0;
  virtual HRESULT Exec(const GUID* group, DWORD id, DWORD options, VARIANT* in, VARIANT* out) = 0;
};

struct IServiceProvider : IUnknown {
  virtual HRESULT QueryService(REFGUID service, REFIID riid, void** object) = 0;
};

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                               IStream** stream) = 0;
  virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                             IStream** stream) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                IStorage** storage) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                              DWORD reserved, IStorage** storage) = 0;
  virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, SNB excludeNames, IStorage* target) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                                DWORD flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** items) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  virtual HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                                  const FILETIME* modified) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
  virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR fileName) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;
};

// What OleDraw asks of an object. Only DVASPECT_CONTENT is drawn; bounds are in pixels of hdcDraw.
struct IViewObject : IUnknown {
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, void* targetDevice, HDC targetDc, HDC hdcDraw,
                       LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*continueDrawing)(ULONG_PTR),
                       ULONG_PTR continueValue) = 0;
  virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, void* targetDevice, HDC targetDc,
                              void** colorSet) = 0;
  virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
  virtual HRESULT Unfreeze(DWORD freeze) = 0;
  virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;
};

// The page as PNG pictures straight from the browser, for a caller that needs no pixels of its own
// (nothing to crop, mark, gray or scale): S_OK with the PNG files of consecutive horizontal bands
// that together cover the bounds (which start at 0,0), top to bottom, each exactly as wide as the
// bounds; S_FALSE when the browser cannot give that area as it is (draw it then), or Draw's failure.
struct IPagePicture : IUnknown {
  virtual HRESULT DrawPng(LPCRECT bounds, std::vector<std::vector<uint8_t>>* bands) = 0;
};

// What the page still loads once its document is complete: the images and frames it marks to load
// lazily (loaded now), the web fonts it uses and its images, frames of the same origin included. S_OK
// when all of them are there (or have failed), S_FALSE when the time given ran out first, a failure
// when the page cannot be asked.
struct IPageContent : IUnknown {
  virtual HRESULT WaitForContent(DWORD milliseconds) = 0;
};

// How the page is shown for its picture, beyond what a browser window offers.
struct IPagePresentation : IUnknown {
  // The media features the page sees from now on: a colour scheme ("light", "dark", or empty for the
  // browser's own) and whether the user prefers reduced motion.
  virtual HRESULT SetMediaFeatures(const char16_t* colorScheme, BOOL reducedMotion) = 0;
  // Ends the page's CSS animations and transitions in their end state and hides the text caret, for
  // good: later ones end at once too.
  virtual HRESULT FreezeMotion() = 0;
  // Scrolls the page one view at a time to its end, waiting for what each view loads, then back to
  // its top, within the time given; S_FALSE when the time ran out first.
  virtual HRESULT ScrollThrough(DWORD milliseconds) = 0;
  // Lets the pane that scrolls inside the page and fills most of its view grow to its content (its
  // ancestors grow with it); S_FALSE when the page has no such pane.
  virtual HRESULT ExpandPane() = 0;
  // The page rectangle (left, top, right, bottom) of the first element that the CSS selector matches,
  // in the top document or a frame of the same origin: S_OK; S_FALSE when none matches;
  // E_INVALIDARG when the text is not a selector.
  virtual HRESULT FindElement(const char16_t* selector, RECT* rect) = 0;
  // Where pictures of the page start: drawing puts this page point at the bounds' corner.
  virtual HRESULT SetPictureOrigin(LONG x, LONG y) = 0;
  // Pixels of the picture per pixel of the page (1 to 4): the page keeps its layout and is drawn that
  // much sharper; drawing bounds are then in pixels of the picture.
  virtual HRESULT SetPictureScale(float scale) = 0;
};

// How the control's page is. GetMemoryEnd: S_OK with the numbers when its renderer was ended for
// going past the page memory budget (DISPID_AMBIENT_VELLOC_PAGEMEMORY), S_FALSE otherwise.
// GetStoppedAnswering: S_OK when the page, stopped by its container, then let a call run out.
struct IPageCondition : IUnknown {
  virtual HRESULT GetMemoryEnd(int64_t* usedBytes, int64_t* budgetBytes) = 0;
  virtual HRESULT GetStoppedAnswering() = 0;
};

struct IDocHostUIHandler : IUnknown {
  virtual HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) = 0;
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT ShowUI(DWORD id, IOleInPlaceActiveObject* activeObject, IOleCommandTarget* commandTarget,
                         IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT HideUI() = 0;
  virtual HRESULT UpdateUI() = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT TranslateAccelerator(MSG* message, const GUID* group, DWORD id) = 0;
  virtual HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT GetDropTarget(IUnknown* dropTarget, IUnknown** replacement) = 0;
  virtual HRESULT GetExternal(IDispatch** external) = 0;
  virtual HRESULT TranslateUrl(DWORD translate, LPOLESTR url, LPOLESTR* translated) = 0;
  virtual HRESULT FilterDataObject(IDataObject* object, IDataObject** filtered) = 0;
};

struct IDocHostUIHandler2 : IDocHostUIHandler {
  virtual HRESULT GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) = 0;
};

struct IDocHostShowUI : IUnknown {
  // result receives the button pressed (IDOK, IDCANCEL, ...). E_NOTIMPL: the control shows its own box.
  virtual HRESULT ShowMessage(HWND window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                              DWORD helpContext, LRESULT* result) = 0;
  virtual HRESULT ShowHelp(HWND window, LPOLESTR helpFile, UINT command, DWORD data, POINT mouse,
                           IDispatch* object) = 0;
};

struct INewWindowManager : IUnknown {
  virtual HRESULT EvaluateNewWindow(LPCOLESTR url, LPCOLESTR name, LPCOLESTR urlContext, LPCOLESTR features,
                                    BOOL replace, DWORD flags, DWORD userActionTime) = 0;
};

struct IWindowForBindingUI : IUnknown {
  virtual HRESULT GetWindow(REFGUID reason, HWND* window) = 0;
};

struct IHttpSecurity : IWindowForBindingUI {
  virtual HRESULT OnSecurityProblem(DWORD problem) = 0;
};

struct IAuthenticate : IUnknown {
  // userName and password come back as CoTaskMemAlloc text owned by the caller.
  virtual HRESULT Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* password) = 0;
};

struct IProtectFocus : IUnknown {
  virtual HRESULT AllowFocusChange(BOOL* allow) = 0;
};

struct ITargetFrame2 : IUnknown {
  virtual HRESULT SetFrameName(LPCOLESTR name) = 0;
  virtual HRESULT GetFrameName(LPOLESTR* name) = 0;
  virtual HRESULT GetParentFrame(IUnknown** parent) = 0;
  virtual HRESULT SetFrameSrc(LPCOLESTR source) = 0;
  virtual HRESULT GetFrameSrc(LPOLESTR* source) = 0;
  virtual HRESULT GetFramesContainer(IOleContainer** container) = 0;
  virtual HRESULT SetFrameOptions(DWORD options) = 0;
  virtual HRESULT GetFrameOptions(DWORD* options) = 0;
  virtual HRESULT SetFrameMargins(DWORD width, DWORD height) = 0;
  virtual HRESULT GetFrameMargins(DWORD* width, DWORD* height) = 0;
  virtual HRESULT FindFrame(LPCOLESTR target, DWORD flags, IUnknown** frame) = 0;
  virtual HRESULT GetTargetAlias(LPCOLESTR target, LPOLESTR* alias) = 0;
};

// ---- Interface ids -----------------------------------------------------------------------------
extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceUIWindow;
extern const IID IID_IOleInPlaceFrame;
extern const IID IID_IOleInPlaceSite;
extern const IID IID_IOleInPlaceSiteEx;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleControl;
extern const IID IID_IOleCommandTarget;
extern const IID IID_IServiceProvider;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IStorage;
extern const IID IID_IPersist;
extern const IID IID_IPersistFile;
extern const IID IID_IViewObject;
extern const IID IID_IPagePicture;
extern const IID IID_IPageContent;
extern const IID IID_IPagePresentation;
extern const IID IID_IPageCondition;
extern const IID IID_IDocHostUIHandler;
extern const IID IID_IDocHostUIHandler2;
extern const IID IID_IDocHostShowUI;
extern const IID IID_INewWindowManager;
extern const IID IID_IWindowForBindingUI;
extern const IID IID_IHttpSecurity;
extern const IID IID_IAuthenticate;
extern const IID IID_IProtectFocus;
extern const IID IID_ITargetFrame2;

// ---- OLE functions -----------------------------------------------------------------------------
// Creates an embedded object of a registered class (the rendering control for CLSID_WebBrowser),
// hands it the client site and returns riid of it.
HRESULT OleCreate(REFCLSID clsid, REFIID riid, DWORD render, void* format, IOleClientSite* site,
                  IStorage* storage, void** object);
HRESULT OleSetContainedObject(IUnknown* object, BOOL contained);
// Draws the object (its IViewObject) into the pixel memory of hdc, within bounds.
HRESULT OleDraw(IUnknown* object, DWORD aspect, HDC hdc, LPCRECT bounds);
