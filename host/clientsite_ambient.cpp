// The ambient dispatch part: the properties the control reads from its site. The user agent and
// the download-control flags carry the engine's settings; every other ambient keeps the control's
// own default.
#include "clientsite_record.h"

namespace {

struct AmbientName {
  DISPID id;
  const char* name;
};

// Names of the ambients the control is known to ask for, for the verbose log.
const AmbientName kAmbientNames[] = {
    {-5514, "Security domain"},  {-5513, "Ambient user agent"}, {-5512, "Ambient download control"},
    {-5511, "Security control object"}, {-5508, "Navigator object"}, {-5507, "History object"},
    {-5506, "Location object"},  {-5500, "Window object"},      {-709, "Ambient user mode"},
};

const char* AmbientNameOf(DISPID id) {
  for (const AmbientName& entry : kAmbientNames) {
    if (entry.id == id) return entry.name;
  }
  return nullptr;
}

// Silent, with images and videos; scripts and ActiveX controls off when the engine asks for it.
LONG DownloadControlFlags(VellocStruct* engine) {
  int32_t disableScripts = 0;
  int32_t disableActiveX = 0;
  Velloc_GetDisableScripts(engine, &disableScripts);
  Velloc_GetDisableActiveX(engine, &disableActiveX);
  DWORD flags = DLCTL_SILENT | DLCTL_VIDEOS | DLCTL_DLIMAGES;
  if (disableActiveX == 1) flags |= DLCTL_NO_RUNACTIVEXCTLS;
  if (disableScripts == 1) flags |= DLCTL_NO_SCRIPTS;
  return static_cast<LONG>(flags);
}

}  // namespace

HRESULT AmbientDispatchPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IDispatchEx*>(this), riid, object,
                                      {&IID_IDispatch, &IID_IDispatchEx});
}

HRESULT AmbientDispatchPart::GetTypeInfoCount(UINT* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}

HRESULT AmbientDispatchPart::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return S_OK;
}

HRESULT AmbientDispatchPart::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return S_OK;
}

HRESULT AmbientDispatchPart::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                    UINT*) {
  VellocStruct* engine = Engine();
  if (engine == nullptr) return DISP_E_UNKNOWNLCID;

  int32_t verbose = 0;
  Velloc_GetVerbose(engine, &verbose);
  const char* name = AmbientNameOf(id);
  if (verbose == 1 && name != nullptr) DEBUG_LOG("Dispatch event: %s\n", name);

  switch (id) {
    case DISPID_AMBIENT_USERAGENT: {
      const char16_t* userAgent = nullptr;
      Velloc_GetUserAgentPtr(engine, &userAgent);
      // No user agent of ours: the control keeps its own.
      if (userAgent == nullptr || userAgent[0] == 0) return S_OK;
      if (result == nullptr) return E_POINTER;
      BSTR copy = SysAllocString(userAgent);
      if (copy == nullptr) return E_OUTOFMEMORY;
      result->vt = VT_BSTR;
      result->bstrVal = copy;
      return S_OK;
    }
    case DISPID_AMBIENT_DLCONTROL:
      if (result == nullptr) return E_POINTER;
      result->vt = VT_I4;
      result->lVal = DownloadControlFlags(engine);
      return S_OK;
    case DISPID_AMBIENT_VELLOC_PAGEMEMORY: {
      if (result == nullptr) return E_POINTER;
      int32_t megabytes = 0;
      Velloc_GetPageMemory(engine, &megabytes);
      result->vt = VT_I4;
      result->lVal = megabytes;
      return S_OK;
    }
    default:
      return S_OK;
  }
}

HRESULT AmbientDispatchPart::GetDispID(BSTR, DWORD, DISPID*) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::DeleteMemberByName(BSTR, DWORD) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::DeleteMemberByDispID(DISPID) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::GetMemberProperties(DISPID, DWORD, DWORD*) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::GetMemberName(DISPID, BSTR*) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::GetNextDispID(DWORD, DISPID, DISPID*) {
  return E_NOTIMPL;
}

HRESULT AmbientDispatchPart::GetNameSpaceParent(IUnknown**) {
  return E_NOTIMPL;
}
