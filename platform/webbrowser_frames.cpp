// The frames of the rendering control's page: what the control knows of each (its browser object,
// ready state, URL and name), and the browser object a frame is given.
#include "mshtml_objects.h"
#include "webbrowser_control.h"

namespace velloc {

ComPtr<IDispatch> WebBrowserControl::BrowserOfFrame(const std::string& frameId) {
  if (page_ && frameId == page_->MainFrameId()) return ComPtr<IDispatch>(TopDispatch());
  auto it = frames_.find(frameId);
  if (it == frames_.end()) {
    FrameInfo info;
    it = frames_.emplace(frameId, std::move(info)).first;
  }
  if (!it->second.browser) it->second.browser = ComPtr<FrameBrowser>::Adopt(new FrameBrowser(this, frameId));
  return ComPtr<IDispatch>(it->second.browser.Get());
}

READYSTATE WebBrowserControl::FrameReadyState(const std::string& frameId) {
  if (page_ && frameId == page_->MainFrameId()) return readyState_;
  auto it = frames_.find(frameId);
  return it == frames_.end() ? READYSTATE_UNINITIALIZED : it->second.state;
}

std::string WebBrowserControl::FrameUrl(const std::string& frameId) {
  auto it = frames_.find(frameId);
  if (it != frames_.end() && !it->second.url.empty()) return it->second.url;
  if (page_ && frameId == page_->MainFrameId()) return topUrl_;
  return "";
}

std::string WebBrowserControl::FrameName(const std::string& frameId) {
  auto it = frames_.find(frameId);
  return it == frames_.end() ? "" : it->second.name;
}

// ---- Frame browser objects ---------------------------------------------------------------------
FrameBrowser::FrameBrowser(WebBrowserControl* control, std::string frameId)
    : control_(control), frameId_(std::move(frameId)) {}

HRESULT FrameBrowser::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IWebBrowser && riid != IID_IWebBrowserApp &&
      riid != IID_IWebBrowser2)
    return E_NOINTERFACE;
  *object = static_cast<IWebBrowser2*>(this);
  AddRef();
  return S_OK;
}

ULONG FrameBrowser::AddRef() { return ++refs_; }

ULONG FrameBrowser::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FrameBrowser::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!control_) return E_FAIL;
  return CreateHtmlDocument(control_, frameId_, document);
}

HRESULT FrameBrowser::get_ReadyState(READYSTATE* state) {
  if (!state) return E_POINTER;
  *state = control_ ? control_->FrameReadyState(frameId_) : READYSTATE_UNINITIALIZED;
  return S_OK;
}

HRESULT FrameBrowser::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = Utf8ToBstr(control_ ? control_->FrameUrl(frameId_) : "");
  return S_OK;
}

HRESULT FrameBrowser::get_LocationName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = Utf8ToBstr(control_ ? control_->FrameName(frameId_) : "");
  return S_OK;
}

HRESULT FrameBrowser::get_Parent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  if (!control_) return E_FAIL;
  *parent = control_->TopDispatch();
  (*parent)->AddRef();
  return S_OK;
}

HRESULT FrameBrowser::get_TopLevelContainer(VARIANT_BOOL* top) {
  if (!top) return E_POINTER;
  *top = VARIANT_FALSE;
  return S_OK;
}

}  // namespace velloc
