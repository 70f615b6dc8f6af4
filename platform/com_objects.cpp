// Connection points, event argument lists and BSTR text conversion for the platform's COM objects.
#include "com_objects.h"

namespace velloc {

// ---- Text --------------------------------------------------------------------------------------
std::string BstrToUtf8(BSTR text) { return text ? Utf16ToUtf8(text, SysStringLen(text)) : std::string(); }
BSTR Utf8ToBstr(const std::string& text) { return SysAllocStringUtf8(text.c_str()); }

// ---- Dispatch arguments ------------------------------------------------------------------------
DispatchArgs::~DispatchArgs() {
  // Each slot was allocated by NewVariant and is owned here. For BSTR and dispatch values,
  // VariantClear frees the string or releases the reference. By-reference slots from BoolRef and
  // DispatchRef point at caller storage, which clearing the slot leaves alone.
  for (VARIANT* v : declared_) {
    // Only VariantRef builds this exact type. Its inner variant is the list's own heap copy, so it
    // is cleared and deleted here as well.
    if (v->vt == (VT_VARIANT | VT_BYREF)) {
      VariantClear(v->pvarVal);
      delete v->pvarVal;
    } else {
      VariantClear(v);
    }
    delete v;
  }
}

namespace {
// VariantInit leaves the slot VT_EMPTY, so clearing it later is harmless even if no value was set.
VARIANT* NewVariant() {
  auto* v = new VARIANT;
  VariantInit(v);
  return v;
}
}  // namespace

DispatchArgs& DispatchArgs::Dispatch(IDispatch* value) {
  VARIANT* v = NewVariant();
  v->vt = VT_DISPATCH;
  v->pdispVal = value;
  // The list takes its own reference, which the destructor's VariantClear gives back. Null is
  // stored as is.
  if (value) value->AddRef();
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::Bstr(const std::u16string& text) {
  VARIANT* v = NewVariant();
  v->vt = VT_BSTR;
  // The length is passed explicitly, so embedded null characters survive and an empty text gives a
  // zero-length BSTR.
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::I4(LONG value) {
  VARIANT* v = NewVariant();
  v->vt = VT_I4;
  v->lVal = value;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::UI4(ULONG value) {
  VARIANT* v = NewVariant();
  v->vt = VT_UI4;
  v->ulVal = value;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::Bool(bool value) {
  VARIANT* v = NewVariant();
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::BoolRef(VARIANT_BOOL* value) {
  VARIANT* v = NewVariant();
  v->vt = VT_BOOL | VT_BYREF;
  v->pboolVal = value;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::DispatchRef(IDispatch** value) {
  VARIANT* v = NewVariant();
  v->vt = VT_DISPATCH | VT_BYREF;
  v->ppdispVal = value;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::VariantRef(const VARIANT& value) {
  VARIANT* inner = NewVariant();
  // VariantCopy duplicates strings and adds references, so the caller's variant stays its own. The
  // callee may overwrite the inner copy through the reference.
  VariantCopy(inner, &value);
  VARIANT* v = NewVariant();
  v->vt = VT_VARIANT | VT_BYREF;
  v->pvarVal = inner;
  declared_.push_back(v);
  return *this;
}

DispatchArgs& DispatchArgs::BstrRef(const std::u16string& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  VariantRef(value);
  // VariantRef has already copied the string, so the temporary is freed here to avoid holding it
  // twice.
  VariantClear(&value);
  return *this;
}

DispatchArgs& DispatchArgs::I4Ref(LONG number) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  return VariantRef(value);
}

DispatchArgs& DispatchArgs::EmptyRef() {
  VARIANT value;
  VariantInit(&value);
  return VariantRef(value);
}

// Rebuilt on every call, so arguments added later appear only after calling Params again.
DISPPARAMS* DispatchArgs::Params() {
  reversed_.clear();
  // These are shallow copies: they share strings and inner variants with declared_. The result is
  // valid only while the list lives. Example: I4(1).Bstr(s) gives rgvarg[0] = the BSTR and
  // rgvarg[1] = 1.
  for (auto it = declared_.rbegin(); it != declared_.rend(); ++it) reversed_.push_back(**it);
  params_.rgvarg = reversed_.empty() ? nullptr : reversed_.data();
  params_.cArgs = static_cast<UINT>(reversed_.size());
  params_.rgdispidNamedArgs = nullptr;
  params_.cNamedArgs = 0;
  return &params_;
}

// ---- Connection point --------------------------------------------------------------------------
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() { Clear(); }

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  // refs_ starts at 1 for the creator, and Release deletes the point when the count reaches 0.
  AddRef();
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return ++refs_; }

ULONG ConnectionPoint::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *container = container_;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  IDispatch* dispatch = nullptr;
  // The event interface itself is a dispatch interface: either answer will do.
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&dispatch))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, dispatch);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IDispatch* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        gone = it->second;
        sinks_.erase(it);
        break;
      }
    }
  }
  if (!gone) return CONNECT_E_NOCONNECTION;
  // Released after the lock is dropped, so code run by the sink's Release can call back into this
  // point without blocking on mutex_.
  gone->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

HRESULT ConnectionPoint::Fire(DISPID id, DISPPARAMS* params, VARIANT* result) {
  // A snapshot of the sinks, each with an extra reference, taken under the lock. Invoke then runs
  // unlocked, so sinks may Advise or Unadvise during the call.
  std::vector<IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& entry : sinks_) {
      entry.second->AddRef();
      sinks.push_back(entry.second);
    }
  }
  HRESULT hr = S_OK;
  for (IDispatch* sink : sinks) {
    // Clears the previous sink's result, so only the last sink's result is left. With no sinks,
    // S_OK is returned and result is untouched.
    if (result) VariantClear(result);
    hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, result, nullptr, nullptr);
    sink->Release();
  }
  return hr;
}

bool ConnectionPoint::HasSinks() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !sinks_.empty();
}

void ConnectionPoint::Clear() {
  std::vector<std::pair<DWORD, IDispatch*>> sinks;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Empties sinks_ under the lock, then releases the sinks outside it, as Unadvise does.
    sinks.swap(sinks_);
  }
  for (auto& entry : sinks) entry.second->Release();
}

void ConnectionPoint::DetachContainer() {
  std::lock_guard<std::mutex> hold(mutex_);
  container_ = nullptr;
}

}  // namespace velloc
