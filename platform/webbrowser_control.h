// The rendering control: the object OleCreate returns for CLSID_WebBrowser. It answers the browser,
// OLE embedding, command target, connection point and view interfaces, drives one page of headless
// Chromium through its PageSession, and turns the page's events into DWebBrowserEvents2 calls on the
// thread that created it (the engine thread), through a message window of its own.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "com_objects.h"
#include "webbrowser_base.h"
#include "webbrowser_page.h"

namespace velloc {

class FrameBrowser;

// Evaluates an expression in the page's top document, awaiting a promise, and returns its value
// (null when it has none); throws CdpError, also when the expression throws.
nlohmann::json EvaluateInTop(PageSession& page, const std::string& expression, std::chrono::milliseconds timeout);

// A VARIANT's value as a LONG; `fallback` when it is empty or has none.
LONG VariantLong(VARIANT* value, LONG fallback);

// What the next top-level document request carries besides its URL (Navigate2's header block and
// POST body); applied by the request-stage handler on the reader thread.
struct TopRequestOverride {
  bool pending = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string postBody;  // bytes; empty for GET
  bool noCache = false;
};

class WebBrowserControl final : public WebBrowserBase,
                                public IOleObject,
                                public IOleInPlaceObject,
                                public IOleControl,
                                public IOleCommandTarget,
                                public IConnectionPointContainer,
                                public IViewObject,
                                public IPagePicture,
                                public IPageContent,
                                public IPagePresentation,
                                public IPageCondition,
                                public IServiceProvider {
 public:
  static HRESULT Create(IOleClientSite* site, REFIID riid, void** object);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IWebBrowser2 (what the control gives a body)
  HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* target, VARIANT* postData, VARIANT* headers) override;
  HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData, VARIANT* headers) override;
  HRESULT Stop() override;
  HRESULT Refresh() override;
  HRESULT Quit() override;
  HRESULT get_Document(IDispatch** document) override;
  HRESULT get_ReadyState(READYSTATE* state) override;
  HRESULT get_Busy(VARIANT_BOOL* busy) override;
  HRESULT get_LocationURL(BSTR* url) override;
  HRESULT get_LocationName(BSTR* name) override;
  HRESULT get_Left(LONG* value) override;
  HRESULT put_Left(LONG value) override;
  HRESULT get_Top(LONG* value) override;
  HRESULT put_Top(LONG value) override;
  HRESULT get_Width(LONG* value) override;
  HRESULT put_Width(LONG value) override;
  HRESULT get_Height(LONG* value) override;
  HRESULT put_Height(LONG value) override;
  HRESULT get_Silent(VARIANT_BOOL* silent) override;
  HRESULT put_Silent(VARIANT_BOOL silent) override;
  HRESULT get_HWND(SHANDLE_PTR* window) override;
  HRESULT get_TopLevelContainer(VARIANT_BOOL* top) override;
  HRESULT get_Parent(IDispatch** parent) override;
  HRESULT get_Application(IDispatch** application) override;
  HRESULT ExecWB(OLECMDID command, OLECMDEXECOPT options, VARIANT* in, VARIANT* out) override;

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD saveOption) override;
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                 LPCRECT position) override;
  HRESULT EnumVerbs(IUnknown**) override { return E_NOTIMPL; }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD* status) override;
  HRESULT SetColorScheme(void*) override { return E_NOTIMPL; }

  // IOleWindow / IOleInPlaceObject
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

  // IOleControl
  HRESULT GetControlInfo(void*) override { return E_NOTIMPL; }
  HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(BOOL) override { return S_OK; }

  // IOleCommandTarget
  HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
  HRESULT Exec(const GUID* group, DWORD id, DWORD options, VARIANT* in, VARIANT* out) override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // IViewObject
  HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, void* targetDevice, HDC targetDc, HDC hdcDraw,
               LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*continueDrawing)(ULONG_PTR),
               ULONG_PTR continueValue) override;
  HRESULT GetColorSet(DWORD, LONG, void*, void*, HDC, void**) override { return E_NOTIMPL; }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
  HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }

  // IPagePicture
  HRESULT DrawPng(LPCRECT bounds, std::vector<std::vector<uint8_t>>* bands) override;

  // IPageContent
  HRESULT WaitForContent(DWORD milliseconds) override;

  // IPagePresentation
  HRESULT SetMediaFeatures(const char16_t* colorScheme, BOOL reducedMotion) override;
  HRESULT FreezeMotion() override;
  HRESULT ScrollThrough(DWORD milliseconds) override;
  HRESULT ExpandPane() override;
  HRESULT FindElement(const char16_t* selector, RECT* rect) override;
  HRESULT SetPictureOrigin(LONG x, LONG y) override;
  HRESULT SetPictureScale(float scale) override;
  // IPageCondition
  HRESULT GetMemoryEnd(int64_t* usedBytes, int64_t* budgetBytes) override;
  HRESULT GetStoppedAnswering() override;

  // IServiceProvider
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override;

  // ---- For the document objects and the request interception --------------------------------
  std::shared_ptr<PageSession> Page() const { return page_; }
  HWND ControlWindow() const { return window_; }
  IDispatch* TopDispatch() { return static_cast<IWebBrowser2*>(this); }
  // The browser object of a frame (the control itself for the main frame); null for unknown frames.
  ComPtr<IDispatch> BrowserOfFrame(const std::string& frameId);
  READYSTATE FrameReadyState(const std::string& frameId);
  std::string FrameUrl(const std::string& frameId);
  std::string FrameName(const std::string& frameId);
  // The event being handled in a frame's window (a script error), or null.
  ComPtr<IHTMLEventObj> CurrentEvent(const std::string& frameId);
  // The window and document event points of the main frame's current document (null for frames).
  ConnectionPoint* WindowEventPoint(const std::string& frameId);
  ConnectionPoint* DocumentEventPoint(const std::string& frameId);
  // Client site service lookups (any thread).
  HRESULT SiteService(REFIID riid, void** object);
  // Failure text when the page cannot be used ("" when it can).
  std::string PageError() const;
  // The main frame's URL as the page's requests see it; used to find the top-level request.
  bool NavigationsHeld() const { return navigationsHeld_; }
  bool TakeTopRequestOverride(TopRequestOverride& out);

  // Number of live controls in the process (for tests).
  static int LiveCount();

 private:
  WebBrowserControl();
  ~WebBrowserControl();

  friend class FrameBrowser;
  friend LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Creation and ambient settings.
  HRESULT EnsurePage();
  // The window (webbrowser_window.cpp): made with the control, woken by the page's events.
  bool OpenWindow();
  void WakeOnEvents();
  void CloseWindow();
  bool ContainerGivesCredentials();
  HRESULT ReopenInOwnContext();
  void ReadAmbients();
  void ApplyViewSize();
  bool TopIsFrameSet();
  void EnableInterception();
  // Events (webbrowser_events.cpp), on the control's thread.
  void OnWake();
  void ProcessEvent(const std::string& method, nlohmann::json& params);
  void ProcessNotice(const PageNotice& notice);
  void OnFrameNavigated(const nlohmann::json& frame);
  void OnDocumentRequest(const nlohmann::json& params);
  void OnResponse(const nlohmann::json& params);
  void OnLoadingDone(const nlohmann::json& params, bool failed);
  void OnTopLoaded();
  void OnScriptException(const nlohmann::json& params);
  void OnWindowOpen(const nlohmann::json& params);
  void OnDownload(const nlohmann::json& params);
  void OnTimer();
  void ReportAbortedTopLoad();
  void CheckAlive();
  void RequestTitle();
  HRESULT FireEvent(DISPID id, DispatchArgs& args);
  void FireNavigateError(const std::string& frameId, const std::string& url, LONG code);
  void FireStatus(const std::u16string& text);
  void FireProgress();
  void ClosePopups();
  // Dialogs (webbrowser_dialogs.cpp).
  void HandleDialog(bool inline_);
  // One dialog; true when it was answered here (a burst may go on with the next).
  bool HandleOneDialog(bool inlineCall);
  void AnswerDialog(uint64_t serial, bool accept, const std::string& promptText);
  void CloseDialogWindow();
  friend LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Drawing (webbrowser_draw.cpp).
  HRESULT DrawInto(HDC hdc, const RECT& bounds);
  // One screenshot of a part of the page, drawn beyond the view; the PNG's bytes.
  HRESULT Screenshot(int top, int width, int rows, std::vector<uint8_t>& png);
  // The page's screenshots band by band, each handed to `take` (S_OK goes on), drawn again once
  // when the layout moved meanwhile.
  HRESULT ShootBands(int width, int height,
                     const std::function<HRESULT(int band, int rows, std::vector<uint8_t>& png)>& take);
  std::string LayoutSignature();

  struct FrameInfo {
    std::string parentId;
    std::string name;
    std::string url;
    READYSTATE state = READYSTATE_UNINITIALIZED;
    ComPtr<FrameBrowser> browser;
  };
  struct RequestInfo {
    std::string frameId;
    std::string url;
    std::string type;
    bool done = false;
  };

  std::atomic<ULONG> refs_{1};
  std::thread::id thread_;
  ComPtr<IOleClientSite> site_;
  mutable std::mutex siteMutex_;  // the download threads read site_ too
  HWND window_ = nullptr;
  std::shared_ptr<PageSession> page_;
  std::string pageError_;
  bool interception_ = false;
  bool ownContext_ = false;  // the page keeps what it is given in a browser context of its own
  bool closed_ = false;

  // View. width_ x height_ is the size the container gave the control, which is what it reports and
  // draws; layoutWidth_ x layoutHeight_ is the view the page is laid out in. Once the top document
  // has arrived the layout height stays as it was, so that a control grown to show the whole page
  // does not make the page grow with it (elements sized by the view's height, fixed positions); only
  // a frame set, whose frames are laid out in the view, gets a layout view of the grown height.
  RECT position_{0, 0, 0, 0};
  LONG width_ = 0, height_ = 0;
  LONG layoutWidth_ = 0, layoutHeight_ = 0;
  bool layoutHeld_ = false;
  int topIsFrameSet_ = -1;  // -1 not asked yet for the current top document
  int zoom_ = 100;
  // The media features the page is to see (Emulation.setEmulatedMedia's), and their sending.
  nlohmann::json mediaFeatures_ = nlohmann::json::array();
  HRESULT ApplyMediaFeatures();
  // Where pictures of the page start (page pixels): 0,0 but for the picture of one element.
  LONG originX_ = 0, originY_ = 0;
  // Pixels of the picture per pixel of the control (the device scale beyond the zoom).
  double scale_ = 1.0;
  // A length of the control in pixels of the picture.
  LONG PictureExtent(LONG controlPixels) const;
  bool silent_ = false;
  std::string userAgent_;
  int64_t memoryBudget_ = 0;  // bytes; 0: none
  bool scriptsOff_ = false;

  // Document state.
  READYSTATE readyState_ = READYSTATE_UNINITIALIZED;
  std::string topUrl_;
  std::u16string title_;
  bool skipTopBeforeNavigate_ = false;
  bool topComplete_ = false;
  bool scriptsStoppedByHost_ = false;
  std::map<std::string, FrameInfo> frames_;
  std::map<std::string, RequestInfo> requests_;
  LONG progressSeen_ = 0, progressDone_ = 0;
  std::u16string lastStatus_;
  bool lostReported_ = false;
  bool refusedCertificate_ = false;
  bool refusedAuth_ = false;
  // A top document load the browser aborted with no other load taking its place (a 204 answer, an
  // unknown scheme, a download): reported as a navigation error once no newer load followed.
  std::string abortedTopUrl_;
  // Since Stop: the page's own top-level navigations are refused at their request (read on the
  // reader thread) and cancelled should one get further.
  std::atomic<bool> navigationsHeld_{false};
  bool topCommitted_ = false;  // a top-level document of the current navigation has been shown
  DWORD abortedTopAt_ = 0;

  // Event points.
  ConnectionPoint* browserEvents_ = nullptr;
  ConnectionPoint* windowEvents_ = nullptr;
  ConnectionPoint* documentEvents_ = nullptr;
  ComPtr<IHTMLEventObj> currentEvent_;

  // Dialogs.
  HWND dialogWindow_ = nullptr;
  uint64_t dialogSerial_ = 0;
  uint64_t answeredSerial_ = 0;
  std::string dialogType_;
  std::string dialogDefault_;
  DWORD dialogOpenedAt_ = 0;

  // Shared with the reader thread.
  std::mutex overrideMutex_;
  TopRequestOverride topOverride_;
};

// The browser object of one frame: answers get_Document, get_ReadyState and get_LocationURL.
class FrameBrowser final : public WebBrowserBase {
 public:
  FrameBrowser(WebBrowserControl* control, std::string frameId);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT get_Document(IDispatch** document) override;
  HRESULT get_ReadyState(READYSTATE* state) override;
  HRESULT get_LocationURL(BSTR* url) override;
  HRESULT get_LocationName(BSTR* name) override;
  HRESULT get_Parent(IDispatch** parent) override;
  HRESULT get_TopLevelContainer(VARIANT_BOOL* top) override;
  // Forgets the control (when it closes) so the object answers E_FAIL from then on.
  void Detach() { control_ = nullptr; }

 private:
  ~FrameBrowser() = default;
  std::atomic<ULONG> refs_{1};
  WebBrowserControl* control_;  // not counted: the control owns its frames' objects
  std::string frameId_;
};

// Interception of http/https requests switched on process-wide by the URL moniker layer.
bool Urlmon_InterceptionEnabled();
// Hands a paused request of a control's page to the download threads (urlmon_intercept.cpp).
void Urlmon_OnFetchEvent(WebBrowserControl* control, const std::shared_ptr<PageSession>& page,
                         const std::string& method, nlohmann::json&& params);
// Cookies given to InternetSetCookieW, applied before every navigation.
void Urlmon_ApplyCookies(PageSession& page);
// Runs work on one of the platform's download threads.
void Urlmon_PostWork(std::function<void()> work);

}  // namespace velloc
