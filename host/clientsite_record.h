// The client site record inside the host folder: one object that carries every container interface
// the rendering control asks for, each as a part of its own, with one reference count and one owner.
//
// Each part is a base class of the record: its interface table sits at the front of the record in
// the order of SiteField, and the part finds the record again by a fixed downcast from its own
// address. The record keeps no other state than the security manager, the count, the engine and the
// tag, which follow the parts.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host_objects.h"
#include "messagebox_job_rules.h"
#include "urlmon.h"

extern const char* const CLIENTSITE_TAG;

// The fields of the record, in order. A part's number names it in the lookup table.
enum class SiteField : int {
  ClientSite = 0,
  InPlaceFrame = 1,
  InPlaceSite = 2,
  CommandTarget = 3,
  AmbientDispatch = 4,
  MessageBoxHook = 5,
  UiHandler = 6,
  ServiceProvider = 7,
  NewWindowManager = 8,
  BindingWindow = 9,
  SecurityManager = 10,  // a reference to the platform's manager, not a part of this object
  TargetFrame = 11,
  FocusGuard = 12,
  HttpSecurity = 13,
  Authentication = 14,
};

struct ClientSiteStruct;

// What every part shares: AddRef and Release on the record's count, and the way back to the record.
template <class Part, class Interface>
class SitePart : public Interface {
 public:
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  // The record this part belongs to.
  ClientSiteStruct* Site();
  // The live engine behind the record; null when the record or a live engine cannot be reached.
  VellocStruct* Engine();
};

class OleClientSitePart : public SitePart<OleClientSitePart, IOleClientSite> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT GetContainer(IOleContainer** container) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL show) override;
  HRESULT RequestNewObjectLayout() override;
};

class InPlaceFramePart : public SitePart<InPlaceFramePart, IOleInPlaceFrame> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL enterMode) override;
  HRESULT GetBorder(RECT* border) override;
  HRESULT RequestBorderSpace(LPCRECT widths) override;
  HRESULT SetBorderSpace(LPCRECT widths) override;
  HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) override;
  HRESULT SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) override;
  HRESULT RemoveMenus(HMENU shared) override;
  HRESULT SetStatusText(LPCOLESTR text) override;
  HRESULT EnableModeless(BOOL enable) override;
  HRESULT TranslateAccelerator(MSG* message, WORD id) override;
};

class InPlaceSitePart : public SitePart<InPlaceSitePart, IOleInPlaceSiteEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL enterMode) override;
  HRESULT CanInPlaceActivate() override;
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override;
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position, RECT* clip,
                           OLEINPLACEFRAMEINFO* frameInfo) override;
  HRESULT Scroll(SIZE extent) override;
  HRESULT OnUIDeactivate(BOOL undoable) override;
  HRESULT OnInPlaceDeactivate() override;
  HRESULT DiscardUndoState() override;
  HRESULT DeactivateAndUndo() override;
  HRESULT OnPosRectChange(LPCRECT position) override;
  HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override;
  HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) override;
  HRESULT RequestUIActivate() override;
};

class CommandTargetPart : public SitePart<CommandTargetPart, IOleCommandTarget> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
  HRESULT Exec(const GUID* group, DWORD id, DWORD options, VARIANT* in, VARIANT* out) override;
};

class AmbientDispatchPart : public SitePart<AmbientDispatchPart, IDispatchEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;
  HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   IServiceProvider* caller) override;
  HRESULT DeleteMemberByName(BSTR name, DWORD flags) override;
  HRESULT DeleteMemberByDispID(DISPID id) override;
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  HRESULT GetNameSpaceParent(IUnknown** parent) override;
};

class MessageBoxHookPart : public SitePart<MessageBoxHookPart, IDocHostShowUI> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT ShowMessage(HWND window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                      DWORD helpContext, LRESULT* result) override;
  HRESULT ShowHelp(HWND window, LPOLESTR helpFile, UINT command, DWORD data, POINT mouse,
                   IDispatch* object) override;

 private:
  // The rule file as the engine's current job read it.
  messagebox_rules::JobRules& RulesOfThisJob(const std::u16string& path);
};

class UiHandlerPart : public SitePart<UiHandlerPart, IDocHostUIHandler2> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT ShowUI(DWORD id, IOleInPlaceActiveObject* activeObject, IOleCommandTarget* commandTarget,
                 IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) override;
  HRESULT HideUI() override;
  HRESULT UpdateUI() override;
  HRESULT EnableModeless(BOOL enable) override;
  HRESULT OnDocWindowActivate(BOOL activate) override;
  HRESULT OnFrameWindowActivate(BOOL activate) override;
  HRESULT ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  HRESULT TranslateAccelerator(MSG* message, const GUID* group, DWORD id) override;
  HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
  HRESULT GetDropTarget(IUnknown* dropTarget, IUnknown** replacement) override;
  HRESULT GetExternal(IDispatch** external) override;
  HRESULT TranslateUrl(DWORD translate, LPOLESTR url, LPOLESTR* translated) override;
  HRESULT FilterDataObject(IDataObject* object, IDataObject** filtered) override;
  HRESULT GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) override;
};

class ServiceProviderPart : public SitePart<ServiceProviderPart, IServiceProvider> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override;
};

class NewWindowManagerPart : public SitePart<NewWindowManagerPart, INewWindowManager> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT EvaluateNewWindow(LPCOLESTR url, LPCOLESTR name, LPCOLESTR urlContext, LPCOLESTR features, BOOL replace,
                            DWORD flags, DWORD userActionTime) override;
};

class BindingWindowPart : public SitePart<BindingWindowPart, IWindowForBindingUI> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetWindow(REFGUID reason, HWND* window) override;
};

class TargetFramePart : public SitePart<TargetFramePart, ITargetFrame2> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT SetFrameName(LPCOLESTR name) override;
  HRESULT GetFrameName(LPOLESTR* name) override;
  HRESULT GetParentFrame(IUnknown** parent) override;
  HRESULT SetFrameSrc(LPCOLESTR source) override;
  HRESULT GetFrameSrc(LPOLESTR* source) override;
  HRESULT GetFramesContainer(IOleContainer** container) override;
  HRESULT SetFrameOptions(DWORD options) override;
  HRESULT GetFrameOptions(DWORD* options) override;
  HRESULT SetFrameMargins(DWORD width, DWORD height) override;
  HRESULT GetFrameMargins(DWORD* width, DWORD* height) override;
  HRESULT FindFrame(LPCOLESTR target, DWORD flags, IUnknown** frame) override;
  HRESULT GetTargetAlias(LPCOLESTR target, LPOLESTR* alias) override;
};

class FocusGuardPart : public SitePart<FocusGuardPart, IProtectFocus> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT AllowFocusChange(BOOL* allow) override;
};

class HttpSecurityPart : public SitePart<HttpSecurityPart, IHttpSecurity> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetWindow(REFGUID reason, HWND* window) override;
  HRESULT OnSecurityProblem(DWORD problem) override;
};

class AuthenticationPart : public SitePart<AuthenticationPart, IAuthenticate> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Authenticate(HWND* window, LPOLESTR* userName, LPOLESTR* password) override;
};

// The record: the parts in field order, then the data. Built in tracked memory by ClientSite_Create.
struct ClientSiteStruct final : OleClientSitePart,
                                InPlaceFramePart,
                                InPlaceSitePart,
                                CommandTargetPart,
                                AmbientDispatchPart,
                                MessageBoxHookPart,
                                UiHandlerPart,
                                ServiceProviderPart,
                                NewWindowManagerPart,
                                BindingWindowPart,
                                TargetFramePart,
                                FocusGuardPart,
                                HttpSecurityPart,
                                AuthenticationPart {
  IInternetSecurityManager* SecurityManager = nullptr;  // the platform's, created over this site
  std::atomic<int32_t> ReferenceCount{1};
  VellocStruct* Owner = nullptr;
  // The message box rules of the engine's current job (its JobNumber), read at its first box.
  std::unique_ptr<messagebox_rules::JobRules> JobRules;
  uint32_t JobRulesJob = 0;
  const char* Tag = CLIENTSITE_TAG;
};

// ---- The record's shared operations (clientsite.cpp) ---------------------------------------------
// Record to part: the interface that answers riid (a part, or the held security manager), with a
// reference added. E_FAIL, with a null out pointer, when no field answers it.
HRESULT ClientSite_FindPart(ClientSiteStruct* site, REFIID riid, void** object);
// The client site part's own QueryInterface: itself for IUnknown and IOleClientSite, and the parts
// the table lets the site hand out; E_NOINTERFACE for the rest.
HRESULT ClientSite_AnswerAsSite(ClientSiteStruct* site, REFIID riid, void** object);
// The record's one count. Release never frees and stops at 0.
ULONG ClientSite_AddRefRecord(ClientSiteStruct* site);
ULONG ClientSite_ReleaseRecord(ClientSiteStruct* site);
// The owner when the record carries its tag and the owner is a live engine; else null. Never asserts.
VellocStruct* ClientSite_ReachEngine(ClientSiteStruct* site);

// ---- Part to record ----------------------------------------------------------------------------
template <class Part, class Interface>
ClientSiteStruct* SitePart<Part, Interface>::Site() {
  return static_cast<ClientSiteStruct*>(static_cast<Part*>(this));
}

template <class Part, class Interface>
VellocStruct* SitePart<Part, Interface>::Engine() {
  return ClientSite_ReachEngine(Site());
}

template <class Part, class Interface>
ULONG SitePart<Part, Interface>::AddRef() {
  return ClientSite_AddRefRecord(Site());
}

template <class Part, class Interface>
ULONG SitePart<Part, Interface>::Release() {
  return ClientSite_ReleaseRecord(Site());
}
