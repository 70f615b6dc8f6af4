// Dispatch type information built from an interface description, and the standard name lookup
// over it: what an automation object without a type library hands to its callers.
#pragma once

#include "com.h"

typedef LONG MEMBERID;

enum CALLCONV { CC_CDECL = 1, CC_PASCAL = 2, CC_STDCALL = 4 };

struct PARAMDATA {
  const OLECHAR* szName;
  VARTYPE vt;
};

struct METHODDATA {
  const OLECHAR* szName;
  const PARAMDATA* ppdata;
  DISPID dispid;
  UINT iMeth;  // position in the interface
  CALLCONV cc;
  UINT cArgs;
  WORD wFlags;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET...
  VARTYPE vtReturn;
};

struct INTERFACEDATA {
  const METHODDATA* pmethdata;
  UINT cMembers;
};

// Only the members this system calls, in the platform's order relative to each other.
struct ITypeInfo : IUnknown {
  // The member's name followed by its parameters' names; *count is how many were written.
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maximum, UINT* count) = 0;
  // names[0] is a member (its DISPID), names[1..] parameters of that member (their positions).
  // Names are compared without regard to ASCII case; an unknown one gets DISPID_UNKNOWN and makes the
  // result DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
};

// Copies the description into a new type information object with one reference.
HRESULT CreateDispTypeInfo(const INTERFACEDATA* data, LCID lcid, ITypeInfo** info);
// The platform's standard GetIDsOfNames over type information.
HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids);
