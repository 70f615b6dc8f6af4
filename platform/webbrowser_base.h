// A browser object whose members answer "not implemented" until a subclass gives them a body: the
// rendering control and the frames' browser objects share it.
#pragma once

#include "com_objects.h"
#include "mshtml.h"

namespace velloc {

// Each IWebBrowser2 member listed here answers E_NOTIMPL, so a subclass overrides only what it
// supports. WebBrowserControl and FrameBrowser each declare their own QueryInterface, AddRef and
// Release, and a call to any member they leave alone ends here.
class WebBrowserBase : public NoTypeInfo<IWebBrowser2> {
 public:
  // No out-parameter is written before E_NOTIMPL returns. A caller must not read its outputs
  // afterwards, and a null pointer passed here is never touched.
  HRESULT GoBack() override { return E_NOTIMPL; }
  HRESULT GoForward() override { return E_NOTIMPL; }
  HRESULT GoHome() override { return E_NOTIMPL; }
  HRESULT GoSearch() override { return E_NOTIMPL; }
  // WebBrowserControl overrides Navigate, Navigate2, Stop and Refresh. FrameBrowser overrides none
  // of them, so a frame's browser object cannot navigate or stop.
  HRESULT Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT Refresh() override { return E_NOTIMPL; }
  HRESULT Refresh2(VARIANT*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  // FrameBrowser overrides get_Parent but not get_Application. The control overrides both.
  HRESULT get_Application(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Container(IDispatch**) override { return E_NOTIMPL; }
  // Both subclasses override get_Document, get_ReadyState, get_LocationURL, get_LocationName and
  // get_TopLevelContainer.
  HRESULT get_Document(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_TopLevelContainer(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_Type(BSTR*) override { return E_NOTIMPL; }
  // The control answers Left, Top, Width and Height with the size its container gave it. A frame's
  // browser object answers E_NOTIMPL for all of them.
  HRESULT get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Left(LONG) override { return E_NOTIMPL; }
  HRESULT get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Top(LONG) override { return E_NOTIMPL; }
  HRESULT get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Width(LONG) override { return E_NOTIMPL; }
  HRESULT get_Height(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Height(LONG) override { return E_NOTIMPL; }
  HRESULT get_LocationName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_LocationURL(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Busy(VARIANT_BOOL*) override { return E_NOTIMPL; }
  // The control overrides Quit, and its Close calls Quit before marking itself closed.
  HRESULT Quit() override { return E_NOTIMPL; }
  HRESULT ClientToWindow(int*, int*) override { return E_NOTIMPL; }
  HRESULT PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  // Only the control overrides get_HWND.
  HRESULT get_HWND(SHANDLE_PTR*) override { return E_NOTIMPL; }
  HRESULT get_FullName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Path(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_StatusBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_StatusText(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_StatusText(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ToolBar(int*) override { return E_NOTIMPL; }
  HRESULT put_ToolBar(int) override { return E_NOTIMPL; }
  HRESULT get_MenuBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_FullScreen(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryStatusWB(OLECMDID, OLECMDF*) override { return E_NOTIMPL; }
  // The control's ExecWB forwards to Exec with no command group, which supports optical zoom, the
  // zoom range and stop.
  HRESULT ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
  HRESULT get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The control overrides get_Silent and put_Silent. The other bar, mode and registration
  // properties stay unimplemented in both subclasses.
  HRESULT get_Silent(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_RegisterAsBrowser(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_RegisterAsDropTarget(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_TheaterMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_AddressBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Resizable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }
};

}  // namespace velloc
