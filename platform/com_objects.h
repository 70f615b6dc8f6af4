// Building blocks for the platform's own COM objects: a connection point that keeps its sinks and
// fires dispatch events at them, an argument list for such events, and an IDispatch base whose
// members answer "not implemented".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com_ole.h"
#include "str-convert.h"

namespace velloc {

// Arguments of one dispatch call, given in declaration order and stored last-first as DISPPARAMS wants.
// The list owns what it holds (strings, references); by-reference slots point into the list itself or
// at the caller's storage.
class DispatchArgs {
 public:
  DispatchArgs() = default;
  ~DispatchArgs();
  DispatchArgs(const DispatchArgs&) = delete;
  DispatchArgs& operator=(const DispatchArgs&) = delete;

  DispatchArgs& Dispatch(IDispatch* value);                 // VT_DISPATCH (AddRef'ed)
  DispatchArgs& Bstr(const std::u16string& text);           // VT_BSTR
  DispatchArgs& I4(LONG value);                             // VT_I4
  DispatchArgs& UI4(ULONG value);                           // VT_UI4
  DispatchArgs& Bool(bool value);                           // VT_BOOL
  DispatchArgs& BoolRef(VARIANT_BOOL* value);               // VT_BOOL|VT_BYREF
  DispatchArgs& DispatchRef(IDispatch** value);             // VT_DISPATCH|VT_BYREF
  // VT_VARIANT|VT_BYREF pointing at a variant the list owns; the inner variant takes `value`.
  DispatchArgs& VariantRef(const VARIANT& value);
  DispatchArgs& BstrRef(const std::u16string& text);
  DispatchArgs& I4Ref(LONG value);
  DispatchArgs& EmptyRef();

  DISPPARAMS* Params();

 private:
  std::vector<VARIANT*> declared_;  // owned, declaration order
  std::vector<VARIANT> reversed_;
  DISPPARAMS params_{};
};

// One connection point: Advise keeps an IDispatch of the sink, Unadvise drops it by cookie.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // Calls Invoke on every sink (in Advise order) with the arguments; result of the last one.
  HRESULT Fire(DISPID id, DISPPARAMS* params, VARIANT* result = nullptr);
  bool HasSinks() const;
  void Clear();
  // The container may go before the point; it clears itself here.
  void DetachContainer();

 private:
  ~ConnectionPoint();
  std::atomic<ULONG> refs_{1};
  IConnectionPointContainer* container_;  // not counted: the container owns the point
  IID iid_;
  mutable std::mutex mutex_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD nextCookie_ = 1;
};

// The reference count of an object that deletes itself on its last release:
//   ULONG AddRef() override { return refs_.Add(); }
//   ULONG Release() override { return refs_.Release(this); }
class RefCount {
 public:
  ULONG Add() { return ++count_; }
  template <class Owner>
  ULONG Release(Owner* owner) {
    const ULONG n = --count_;
    if (n == 0) delete owner;
    return n;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// IDispatch members of objects that have no type information: every name is unknown.
template <class Base>
class NoTypeInfo : public Base {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// BSTR <-> UTF-8 for the objects' texts.
std::string BstrToUtf8(BSTR text);
BSTR Utf8ToBstr(const std::string& text);

}  // namespace velloc
