// OLE embedding entry points: creating the rendering control, and drawing an object into pixel memory.
#include "com_ole.h"

#include "mshtml.h"
#include "webbrowser.h"

HRESULT OleCreate(REFCLSID clsid, REFIID riid, DWORD, void*, IOleClientSite* site, IStorage*, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_WebBrowser) return WebBrowser_CreateInstance(site, riid, object);
  // Any other class comes from the class table and is given the site afterwards.
  IOleObject* created = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, reinterpret_cast<void**>(&created));
  if (FAILED(hr)) return hr;
  if (site) created->SetClientSite(site);
  hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

HRESULT OleSetContainedObject(IUnknown* object, BOOL) { return object ? S_OK : E_INVALIDARG; }

HRESULT OleDraw(IUnknown* object, DWORD aspect, HDC hdc, LPCRECT bounds) {
  if (!object || !hdc) return E_INVALIDARG;
  IViewObject* view = nullptr;
  if (FAILED(object->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view))) || !view) return OLE_E_BLANK;
  HRESULT hr = view->Draw(aspect, -1, nullptr, nullptr, nullptr, hdc, bounds, nullptr, nullptr, 0);
  view->Release();
  return hr;
}
