// A small COM of our own: the status codes, GUIDs, IUnknown and IDispatch, VARIANT, BSTR,
// SAFEARRAY and task memory that the engine, the host objects and the rendering control pass to each
// other. Interfaces are C++ abstract classes whose virtual methods stand in the slot order of the
// platform they replace; an object answers QueryInterface with the address of the matching base.
//
// Values (HRESULTs, VARTYPEs, DISPATCH_* flags) are those of the Windows platform, so that tables
// keyed by them read the same.  BSTRs are length-prefixed UTF-16 (char16_t), NUL-terminated,
// allocated and freed only through the Sys* functions below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <utility>

#include "win_types.h"

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef double DATE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// ---- Status codes ------------------------------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HR(value) ((HRESULT)(uint32_t)(value))

#define S_OK HR(0x00000000)
#define S_FALSE HR(0x00000001)
#define E_UNEXPECTED HR(0x8000FFFF)
#define E_NOTIMPL HR(0x80004001)
#define E_NOINTERFACE HR(0x80004002)
#define E_POINTER HR(0x80004003)
#define E_ABORT HR(0x80004004)
#define E_FAIL HR(0x80004005)
#define E_PENDING HR(0x8000000A)
#define E_ACCESSDENIED HR(0x80070005)
#define E_HANDLE HR(0x80070006)
#define E_OUTOFMEMORY HR(0x8007000E)
#define E_INVALIDARG HR(0x80070057)

#define DISP_E_UNKNOWNINTERFACE HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND HR(0x80020003)
#define DISP_E_PARAMNOTFOUND HR(0x80020004)
#define DISP_E_TYPEMISMATCH HR(0x80020005)
#define DISP_E_UNKNOWNNAME HR(0x80020006)
#define DISP_E_NONAMEDARGS HR(0x80020007)
#define DISP_E_BADVARTYPE HR(0x80020008)
#define DISP_E_EXCEPTION HR(0x80020009)
#define DISP_E_OVERFLOW HR(0x8002000A)
#define DISP_E_BADINDEX HR(0x8002000B)
#define DISP_E_UNKNOWNLCID HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL HR(0x8002000F)
#define TYPE_E_ELEMENTNOTFOUND HR(0x8002802B)

#define RPC_E_RETRY HR(0x80010109)
#define RPC_E_CHANGED_MODE HR(0x80010106)
#define OLE_E_NOTRUNNING HR(0x80040005)
#define OLE_E_BLANK HR(0x80040007)
#define OLECMDERR_E_NOTSUPPORTED HR(0x80040100)
#define OLECMDERR_E_DISABLED HR(0x80040101)
#define OLECMDERR_E_CANCELED HR(0x80040103)
#define OLECMDERR_E_UNKNOWNGROUP HR(0x80040104)
#define CLASS_E_NOAGGREGATION HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE HR(0x80040111)
#define VIEW_E_DRAW HR(0x80040140)
#define REGDB_E_CLASSNOTREG HR(0x80040154)
#define CONNECT_E_NOCONNECTION HR(0x80040200)
#define CONNECT_E_ADVISELIMIT HR(0x80040201)
#define CONNECT_E_CANNOTCONNECT HR(0x80040202)
#define CO_E_NOTINITIALIZED HR(0x800401F0)

// URL moniker codes.
#define INET_E_INVALID_URL HR(0x800C0002)
#define INET_E_NO_SESSION HR(0x800C0003)
#define INET_E_CANNOT_CONNECT HR(0x800C0004)
#define INET_E_RESOURCE_NOT_FOUND HR(0x800C0005)
#define INET_E_OBJECT_NOT_FOUND HR(0x800C0006)
#define INET_E_DATA_NOT_AVAILABLE HR(0x800C0007)
#define INET_E_DOWNLOAD_FAILURE HR(0x800C0008)
#define INET_E_AUTHENTICATION_REQUIRED HR(0x800C0009)
#define INET_E_NO_VALID_MEDIA HR(0x800C000A)
#define INET_E_CONNECTION_TIMEOUT HR(0x800C000B)
#define INET_E_INVALID_REQUEST HR(0x800C000C)
#define INET_E_UNKNOWN_PROTOCOL HR(0x800C000D)
#define INET_E_SECURITY_PROBLEM HR(0x800C000E)
#define INET_E_CANNOT_LOAD_DATA HR(0x800C000F)
#define INET_E_CANNOT_INSTANTIATE_OBJECT HR(0x800C0010)
#define INET_E_DEFAULT_ACTION HR(0x800C0011)
// The control's own navigation error codes for a page whose browser went away under it.
#define VELLOC_E_RENDERER_CRASHED HR(0x800C0F01)
#define VELLOC_E_BROWSER_LOST HR(0x800C0F02)
#define VELLOC_E_REMOTE_BROWSER_LOST HR(0x800C0F04)  // its connection ended
#define VELLOC_E_PAGE_MEMORY HR(0x800C0F03)
#define INET_E_USE_DEFAULT_PROTOCOLHANDLER HR(0x800C0011)
#define INET_E_QUERYOPTION_UNKNOWN HR(0x800C0013)
#define INET_E_REDIRECT_FAILED HR(0x800C0014)
#define INET_E_REDIRECT_TO_DIR HR(0x800C0015)
#define INET_E_CANNOT_LOCK_REQUEST HR(0x800C0016)
#define INET_E_USE_EXTEND_BINDING HR(0x800C0017)
#define INET_E_TERMINATED_BIND HR(0x800C0018)
#define INET_E_INVALID_CERTIFICATE HR(0x800C0019)
#define INET_E_CODE_DOWNLOAD_DECLINED HR(0x800C0100)
#define INET_E_RESULT_DISPATCHED HR(0x800C0200)
#define INET_E_CANNOT_REPLACE_SFP_FILE HR(0x800C0300)
#define INET_E_CODE_INSTALL_SUPPRESSED HR(0x800C0400)
#define INET_E_CODE_INSTALL_BLOCKED_BY_HASH_POLICY HR(0x800C0500)

// ---- GUIDs -------------------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; i++)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern const GUID GUID_NULL;
extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IDispatchEx;
extern const IID IID_IClassFactory;
extern const IID IID_IEnumVARIANT;
extern const IID IID_ITypeInfo;

// A fresh random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into text (39 characters with the terminator); returns
// the characters written including the terminator, 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// Parses the braced form (braces optional, hex digits in either case).
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// ---- IUnknown, IDispatch -----------------------------------------------------------------------
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct ITypeInfo;

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct IDispatch;

struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE bVal;
    char cVal;
    SHORT iVal;
    USHORT uiVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    ULONG* pulVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};
typedef VARIANT VARIANTARG;

struct DISPPARAMS {
  VARIANTARG* rgvarg;      // arguments, last declared parameter first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) = 0;
};

struct IServiceProvider;

struct IDispatchEx : IDispatch {
  virtual HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) = 0;
  virtual HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, IServiceProvider* caller) = 0;
  virtual HRESULT DeleteMemberByName(BSTR name, DWORD flags) = 0;
  virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
  virtual HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) = 0;
  virtual HRESULT GetMemberName(DISPID id, BSTR* name) = 0;
  virtual HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) = 0;
  virtual HRESULT GetNameSpaceParent(IUnknown** parent) = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IEnumVARIANT : IUnknown {
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;
};

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

// ---- VARIANT types -----------------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// The variant and BSTR functions have the platform's own C names inside the library; a script host
// reaches them under the library's prefix (Velloc_SysAllocString...), never by these names.
extern "C" {
void VariantInit(VARIANTARG* variant);
// Frees what the variant owns (BSTR, interface reference, array) and leaves it VT_EMPTY. By-reference
// variants own nothing.
HRESULT VariantClear(VARIANTARG* variant);
// Deep copy: BSTRs and arrays are duplicated, interfaces AddRef'ed. target is cleared first.
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);
// Follows VT_BYREF to a plain value (a by-reference variant becomes a copy of what it points to).
HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source);
// Converts between the scalar types, VT_BOOL and VT_BSTR (decimal text), following VT_BYREF.
// flags is unused.
HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE type);

// The value a variant argument stands for, through any chain of VT_VARIANT|VT_BYREF: event
// arguments often arrive wrapped that way. Never null for a non-null argument.
const VARIANT* VariantDeref(const VARIANT* variant);

// ---- BSTR --------------------------------------------------------------------------------------
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);   // text may be null: zero-filled
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// UTF-8 in, BSTR out (our convenience; the platform has none).
BSTR SysAllocStringUtf8(const char* text);
INT SysReAllocString(BSTR* target, const OLECHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);       // characters; 0 for null
UINT SysStringByteLen(BSTR text);   // bytes; 0 for null

}  // extern "C"

// ---- SAFEARRAY (one-dimensional) ---------------------------------------------------------------
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// Element types: VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_R8, VT_BOOL, VT_BSTR,
// VT_VARIANT, VT_UNKNOWN, VT_DISPATCH. Elements start zeroed.
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds);  // 1 dimension only
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);

// ---- Task memory -------------------------------------------------------------------------------
void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* memory, size_t size);
void CoTaskMemFree(void* memory);

// ---- Runtime start and class objects -----------------------------------------------------------
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL 0x17
#define CLSCTX_INPROC 0x3
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1

// Counted per thread; S_FALSE when the thread had already started it. Nothing else to do here.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
HRESULT CoInitializeSecurity(void* descriptor, LONG count, void* services, void* reserved1, DWORD level,
                             DWORD impersonation, void* authList, DWORD capabilities, void* reserved3);

// The process's class table: the rendering control, the platform's http/https handlers and any
// class a module registers. CoGetClassObject asks the registered factory for riid.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server, REFIID riid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);

// ---- C++ helpers for our own objects -----------------------------------------------------------
namespace velloc {

// Owns one reference; Attach takes a reference without AddRef, Get/As hand out.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and gives the slot.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Detach() { return std::exchange(p_, nullptr); }
  // QueryInterface into another smart pointer.
  template <class U>
  HRESULT As(REFIID riid, ComPtr<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(riid, out.PutVoid());
  }
  // The same, for callers that only need the answer: null when refused.
  template <class U>
  ComPtr<U> As(REFIID riid) const {
    ComPtr<U> out;
    As(riid, out);
    return out;
  }

 private:
  T* p_ = nullptr;
};

// QueryInterface of an object (or of one part of a composite object) that answers a single interface:
// IUnknown and the IIDs that name that interface give `self`, with a reference added; anything else
// (GUID_NULL included) E_NOINTERFACE.
template <class Interface>
HRESULT QuerySingleInterface(Interface* self, REFIID riid, void** object, std::initializer_list<const IID*> iids) {
  if (!object) return E_POINTER;
  *object = nullptr;
  bool known = riid == IID_IUnknown;
  for (const IID* iid : iids) known = known || riid == *iid;
  if (!known) return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

// A VARIANT that clears itself.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&v_); }
  ~ScopedVariant() { VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* operator&() { return &v_; }
  VARIANT& Get() { return v_; }
  const VARIANT& Get() const { return v_; }

 private:
  VARIANT v_;
};

// A BSTR that frees itself.
class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(const OLECHAR* text) : b_(SysAllocString(text)) {}
  ~ScopedBstr() { SysFreeString(b_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR Get() const { return b_; }
  BSTR* Put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  BSTR Detach() { return std::exchange(b_, nullptr); }

 private:
  BSTR b_ = nullptr;
};

}  // namespace velloc
