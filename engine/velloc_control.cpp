// The hosted rendering control of a job: creation inside the engine window with the instance's
// client site and storage, the event sink's connection, in-place activation, size, zoom, stop and
// close.
#include "host_objects.h"
#include "mshtml.h"
#include "velloc_browser.h"
#include "velloc_driver.h"

using velloc::ComPtr;

namespace {

// The control's DWebBrowserEvents2 connection point, or null.
ComPtr<IConnectionPoint> BrowserEventsPoint(IOleObject* ole) {
  // Any failure, including FindConnectionPoint's, whose result is not checked, leaves the returned
  // pointer empty.
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  if (SUCCEEDED(ole->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) && container) {
    container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put());
  }
  return point;
}

// Null when the instance has no client site; the control is then created and activated without
// one.
IOleClientSite* OleClientSite(VellocStruct* velloc) {
  IOleClientSite* site = nullptr;
  if (velloc->ClientSite != nullptr) {
    ClientSite_GetOleClientSite(velloc->ClientSite, &site);
  }
  return site;
}

IDispatch* EventSinkDispatch(VellocStruct* velloc) {
  IDispatch* sink = nullptr;
  if (velloc->EventSink != nullptr) {
    Events_GetDispatch(velloc->EventSink, &sink);
  }
  return sink;
}

}  // namespace

// The control is created, its events are connected, and it is marked contained, activated, queried
// and told to read its ambient properties. Only a failed creation or a failed event connection
// returns 0, and neither posts the ready message. Failed activation or a missing IWebBrowser2 only
// records an error, and the ready message is still posted.
int Velloc_CreateBrowser(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  IOleClientSite* site = OleClientSite(velloc);
  IStorage* storage = nullptr;
  if (velloc->Storage != nullptr) {
    Storage_GetStorage(velloc->Storage, &storage);
  }

  // OleCreate writes straight into the instance's field, so on failure the field is nulled again
  // for the checks of the other methods.
  HRESULT result = OleCreate(CLSID_WebBrowser, IID_IOleObject, OLERENDER_DRAW, nullptr, site, storage,
                             reinterpret_cast<void**>(&velloc->OleObject));
  if (FAILED(result) || velloc->OleObject == nullptr) {
    velloc->OleObject = nullptr;
    Velloc_SetError(velloc, u"Unable to create ole instance of web browser [%02X]", static_cast<unsigned>(result));
    return 0;
  }

  // The sink is reset before this control is connected to it.
  if (velloc->EventSink != nullptr) {
    Events_Reset(velloc->EventSink);
  }
  IDispatch* sink = EventSinkDispatch(velloc);
  ComPtr<IConnectionPoint> point = BrowserEventsPoint(velloc->OleObject);
  DWORD cookie = 0;
  // Without a sink or a connection point, Advise is never tried and the cookie stays 0.
  result = sink != nullptr && point ? point->Advise(sink, &cookie) : E_FAIL;
  velloc->EventsCookie = cookie;
  if (FAILED(result)) {
    Velloc_SetError(velloc, u"Unable to attach browser events [%02X]", velloc->EventsCookie);
    return 0;
  }

  OleSetContainedObject(velloc->OleObject, TRUE);

  RECT client{};
  // The control starts at the engine window's full client area; ProcessSize resizes it afterwards.
  GetClientRect(velloc->Window, &client);
  if (FAILED(velloc->OleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, velloc->Window, &client))) {
    Velloc_SetError(velloc, u"Cannot preform DoVerb on ole web browser");
  }
  // On failure WebBrowser stays null, so zoom, stop and close skip the browser part.
  if (FAILED(velloc->OleObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&velloc->WebBrowser)))) {
    velloc->WebBrowser = nullptr;
    Velloc_SetError(velloc, u"Unable to query interface for web browser");
  }

  // Let the control read the user agent and the download-control flags from the client site.
  ComPtr<IOleControl> control;
  if (SUCCEEDED(velloc->OleObject->QueryInterface(IID_IOleControl, control.PutVoid())) && control) {
    control->OnAmbientPropertyChange(DISPID_AMBIENT_USERAGENT);
    control->OnAmbientPropertyChange(DISPID_AMBIENT_DLCONTROL);
  }

  // The driver's ready check peeks for this message without removing it.
  PostMessageW(velloc->Window, WM_VELLOC_BROWSER_READY, 0, 0);
  return 1;
}

// The browser interface is released first. Events are then disconnected with the stored cookie
// while the OLE object can still be asked for its connection point, and only then is the object
// closed.
int Velloc_CloseBrowser(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser != nullptr) {
    velloc->WebBrowser->Quit();
    velloc->WebBrowser->Release();
    velloc->WebBrowser = nullptr;
  }
  if (velloc->OleObject != nullptr) {
    ComPtr<IConnectionPoint> point = BrowserEventsPoint(velloc->OleObject);
    if (point) {
      point->Unadvise(velloc->EventsCookie);
    }
    velloc->EventsCookie = 0;
    velloc->OleObject->Close(OLECLOSE_NOSAVE);
    // The reference OleCreate handed out; without it the closed control would never be freed.
    velloc->OleObject->Release();
    velloc->OleObject = nullptr;
  }
  // The site and the sink belong to the instance and outlive the control; only the references
  // the job took on them are given back.
  if (IOleClientSite* site = OleClientSite(velloc)) {
    site->Release();
  }
  if (IDispatch* sink = EventSinkDispatch(velloc)) {
    sink->Release();
  }
  return 1;
}

// Position and clipping are both set to the same rectangle, so the whole control is shown.
int Velloc_ResizeControl(VellocStruct* velloc, const RECT* rect) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(rect);
  if (velloc->OleObject == nullptr) {
    Velloc_SetError(velloc, u"Invalid browser object");
    return 0;
  }
  ComPtr<IOleInPlaceObject> inPlace;
  if (FAILED(velloc->OleObject->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid())) || !inPlace) {
    Velloc_SetError(velloc, u"Unable to resize control [%dx%d]", static_cast<int>(rect->right - rect->left),
                    static_cast<int>(rect->bottom - rect->top));
    return 0;
  }
  inPlace->SetObjectRects(rect, rect);
  return 1;
}

// With no browser interface this does nothing and still reports 1. The Exec result is ignored, and
// a zoom of 125.7 is sent as 125 percent.
int Velloc_SetZoom(VellocStruct* velloc, float zoom) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser == nullptr) {
    return 1;
  }
  ComPtr<IOleCommandTarget> target;
  if (SUCCEEDED(velloc->WebBrowser->QueryInterface(IID_IOleCommandTarget, target.PutVoid())) && target) {
    velloc::ScopedVariant percent;
    percent.Get().vt = VT_I4;
    percent.Get().lVal = static_cast<LONG>(zoom);  // truncated toward zero
    target->Exec(nullptr, OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DODEFAULT, &percent, nullptr);
  }
  return 1;
}

// The browser pointer is kept; Velloc_CloseBrowser releases it later.
int Velloc_StopBrowser(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->WebBrowser != nullptr) {
    velloc->WebBrowser->Stop();
    velloc->WebBrowser->Quit();
  }
  return 1;
}

// Returns 1 only when GetMemoryEnd returns exactly S_OK; another success code still gives 0.
int Velloc_GetPageMemoryEnd(VellocStruct* velloc, int64_t* usedBytes, int64_t* budgetBytes) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(usedBytes);
  TARN_CHECK_POINTER(budgetBytes);
  ComPtr<IPageCondition> memory;
  if (velloc->OleObject == nullptr ||
      FAILED(velloc->OleObject->QueryInterface(IID_IPageCondition, memory.PutVoid())) || !memory) {
    return 0;
  }
  return memory->GetMemoryEnd(usedBytes, budgetBytes) == S_OK ? 1 : 0;
}

// Velloc_CaptureImage uses this to word its time-out error.
int Velloc_GetPageStoppedAnswering(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  ComPtr<IPageCondition> condition;
  if (velloc->OleObject == nullptr ||
      FAILED(velloc->OleObject->QueryInterface(IID_IPageCondition, condition.PutVoid())) || !condition) {
    return 0;
  }
  return condition->GetStoppedAnswering() == S_OK ? 1 : 0;
}

// Succeeds at most once per job because PageStopped is cleared only by ClearJobResults.
// Velloc_OnDocumentComplete posts its renewed document wait only when this returns 1.
int Velloc_StopPageAsItStands(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->PageStopped || velloc->TopDispatch == nullptr || velloc->WebBrowser == nullptr) return 0;
  velloc->PageStopped = 1;
  velloc->WebBrowser->Stop();
  return 1;
}
