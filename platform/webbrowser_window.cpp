// The rendering control's window and view: the message window that takes the page's events and the
// timer on the control's thread, in-place activation inside the container's window, and the view's
// size, position and layout.
#include <algorithm>
#include <cmath>

#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

constexpr UINT kWakeMessage = WM_APP + 0x7E1;
constexpr UINT_PTR kTimerId = 0x7E1;
constexpr UINT kTimerInterval = 250;
const char16_t kControlClass[] = u"Shell Embedding";

}  // namespace

LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<WebBrowserControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (control) {
    if (message == kWakeMessage) {
      control->OnWake();
      return 0;
    }
    if (message == WM_TIMER && wParam == kTimerId) {
      control->OnTimer();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {
void RegisterControlClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ControlWindowProc;
    wc.lpszClassName = kControlClass;
    RegisterClassExW(&wc);
  });
}
}  // namespace

bool WebBrowserControl::OpenWindow() {
  RegisterControlClass();
  // A hidden top-level window until DoVerb puts it inside its container's.
  window_ = CreateWindowExW(0, kControlClass, u"", WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!window_) return false;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetTimer(window_, kTimerId, kTimerInterval, nullptr);
  return true;
}

void WebBrowserControl::WakeOnEvents() {
  HWND window = window_;
  page_->SetWake([window] { PostMessageW(window, kWakeMessage, 0, 0); });
}

void WebBrowserControl::CloseWindow() {
  if (!window_) return;
  KillTimer(window_, kTimerId);
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (std::this_thread::get_id() == thread_) DestroyWindow(window_);
  window_ = nullptr;
}

// ---- In-place activation and size --------------------------------------------------------------
HRESULT WebBrowserControl::DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND parent, LPCRECT position) {
  if (site && site != site_.Get()) SetClientSite(site);
  if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_UIACTIVATE &&
      verb != OLEIVERB_PRIMARY && verb != OLEIVERB_HIDE)
    return E_NOTIMPL;
  if (closed_) return E_UNEXPECTED;
  // In place, the control's window lives inside its container's (the request interception finds the
  // engine window as its parent).
  if (parent && window_ && GetParent(window_) != parent) SetParent(window_, parent);
  if (site_) {
    ComPtr<IOleInPlaceSite> inPlace;
    if (SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, inPlace.PutVoid())) && inPlace) {
      inPlace->CanInPlaceActivate();
      inPlace->OnInPlaceActivate();
    }
  }
  if (position) SetObjectRects(position, position);
  return S_OK;
}

HRESULT WebBrowserControl::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT WebBrowserControl::InPlaceDeactivate() {
  if (site_) {
    ComPtr<IOleInPlaceSite> inPlace;
    if (SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, inPlace.PutVoid())) && inPlace)
      inPlace->OnInPlaceDeactivate();
  }
  return S_OK;
}

// The largest view the page is laid out in, each way.
constexpr LONG kMaxLayoutSize = 32767;

HRESULT WebBrowserControl::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_INVALIDARG;
  position_ = *position;
  LONG width = std::max<LONG>(1, position->right - position->left);
  LONG height = std::max<LONG>(1, position->bottom - position->top);
  if (window_) SetWindowPos(window_, HWND_TOP, position->left, position->top, width, height, SWP_NOZORDER);
  width_ = width;
  height_ = height;
  // The width is the page's to follow (a fixed browser width lays the page out at that width); the
  // height is only drawn, unless the page is a frame set.
  const LONG layoutHeight = layoutHeld_ && !TopIsFrameSet() ? layoutHeight_ : height;
  if (width == layoutWidth_ && layoutHeight == layoutHeight_) return S_OK;
  layoutWidth_ = width;
  layoutHeight_ = layoutHeight;
  ApplyViewSize();
  return S_OK;
}

bool WebBrowserControl::TopIsFrameSet() {
  if (topIsFrameSet_ >= 0) return topIsFrameSet_ == 1;
  if (!page_ || closed_) return false;
  const int context = page_->ContextOf(page_->MainFrameId());
  json params = {{"expression", "!!(document.body && document.body.tagName === 'FRAMESET')"}, {"returnByValue", true}};
  if (context != 0) params["contextId"] = context;
  try {
    const json reply = page_->Call("Runtime.evaluate", params, kPageQuickTimeout);
    // Only a document that has its body yet gives a lasting answer.
    const bool frameSet = reply.value("result", json::object()).value("value", false);
    if (frameSet || readyState_ == READYSTATE_COMPLETE) topIsFrameSet_ = frameSet ? 1 : 0;
    return frameSet;
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot ask whether the page is a frame set: %s\n", e.what());
    return false;
  }
}

void WebBrowserControl::ApplyViewSize() {
  if (!page_ || closed_) return;
  // The browser lays out and rasters the whole view: a view of millions of rows would take its
  // memory for nothing, so the view stops at kMaxLayoutSize (what is drawn may still be larger).
  const LONG width = std::min<LONG>(layoutWidth_, kMaxLayoutSize);
  const LONG height = std::min<LONG>(layoutHeight_, kMaxLayoutSize);
  if (width != layoutWidth_ || height != layoutHeight_) {
    DEBUG_LOG("Error: The browser view is bounded to %ldx%ld, not %ldx%ld\n", static_cast<long>(width),
              static_cast<long>(height), static_cast<long>(layoutWidth_), static_cast<long>(layoutHeight_));
  }
  // Zoom as the user's: the layout width shrinks by the factor and every CSS pixel grows by it.
  const double z = zoom_ / 100.0;
  json metrics = {{"width", std::max<int64_t>(1, std::llround(width / z))},
                  {"height", std::max<int64_t>(1, std::llround(height / z))},
                  {"deviceScaleFactor", z * scale_},
                  {"mobile", false}};
  try {
    page_->Call("Emulation.setDeviceMetricsOverride", metrics, kPageQuickTimeout);
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot size the browser view [%ldx%ld]: %s\n", static_cast<long>(layoutWidth_),
              static_cast<long>(layoutHeight_), e.what());
  }
}

HRESULT WebBrowserControl::SetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  RECT r{position_.left, position_.top, position_.left + size->cx, position_.top + size->cy};
  return SetObjectRects(&r, &r);
}

HRESULT WebBrowserControl::GetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  size->cx = width_;
  size->cy = height_;
  return S_OK;
}

HRESULT WebBrowserControl::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = 0;
  return S_OK;
}

HRESULT WebBrowserControl::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WebBrowser;
  return S_OK;
}

HRESULT WebBrowserControl::get_Left(LONG* value) {
  if (!value) return E_POINTER;
  *value = position_.left;
  return S_OK;
}
HRESULT WebBrowserControl::put_Left(LONG value) {
  position_.right += value - position_.left;
  position_.left = value;
  return S_OK;
}
HRESULT WebBrowserControl::get_Top(LONG* value) {
  if (!value) return E_POINTER;
  *value = position_.top;
  return S_OK;
}
HRESULT WebBrowserControl::put_Top(LONG value) {
  position_.bottom += value - position_.top;
  position_.top = value;
  return S_OK;
}
HRESULT WebBrowserControl::get_Width(LONG* value) {
  if (!value) return E_POINTER;
  *value = width_;
  return S_OK;
}
HRESULT WebBrowserControl::put_Width(LONG value) {
  // 0 leaves the size as it is, as the container's own size stays in force then.
  if (value <= 0) return S_OK;
  RECT r{position_.left, position_.top, position_.left + value, position_.top + height_};
  return SetObjectRects(&r, &r);
}
HRESULT WebBrowserControl::get_Height(LONG* value) {
  if (!value) return E_POINTER;
  *value = height_;
  return S_OK;
}
HRESULT WebBrowserControl::put_Height(LONG value) {
  if (value <= 0) return S_OK;
  RECT r{position_.left, position_.top, position_.left + width_, position_.top + value};
  return SetObjectRects(&r, &r);
}
HRESULT WebBrowserControl::get_Silent(VARIANT_BOOL* silent) {
  if (!silent) return E_POINTER;
  *silent = silent_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowserControl::put_Silent(VARIANT_BOOL silent) {
  silent_ = silent != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowserControl::get_HWND(SHANDLE_PTR* window) {
  if (!window) return E_POINTER;
  *window = 0;
  return E_FAIL;  // a control has no frame window of its own
}
HRESULT WebBrowserControl::get_TopLevelContainer(VARIANT_BOOL* top) {
  if (!top) return E_POINTER;
  *top = VARIANT_TRUE;
  return S_OK;
}
HRESULT WebBrowserControl::get_Parent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(parent));
}
HRESULT WebBrowserControl::get_Application(IDispatch** application) { return get_Parent(application); }

}  // namespace velloc
