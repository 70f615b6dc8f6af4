// The COM runtime pieces: GUIDs, BSTR, VARIANT, SAFEARRAY, task memory and the class table.
#include "com.h"

#include "velloc.h"  // the BSTR and VARIANT functions a script host calls are exported

#include <sys/random.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---- GUIDs -------------------------------------------------------------------------------------
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Fills all 16 bytes from getrandom, then forces the version and variant bits; the bytes are
// copied over the struct as they stand, so Data1 to Data3 read them in host byte order.
HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps asking for the rest; any zero
  // or negative return, an interrupted call included, gives E_FAIL and leaves guid untouched.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (high nibble of Data3)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::memcpy(guid, bytes, sizeof bytes);
  return S_OK;
}

int StringFromGUID2(REFGUID g, LPOLESTR text, int size) {
  // The text is 38 characters plus the terminator, so a buffer under 39 characters gets nothing
  // and 0 is returned.
  if (!text || size < 39) return 0;
  char narrow[40];
  std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  // Copies the terminator too; every character the format produces is ASCII, so widening each char
  // keeps its value.
  for (int i = 0; i < 39; i++) text[i] = static_cast<OLECHAR>(narrow[i]);
  return 39;
}

namespace {

int HexValue(OLECHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly digits characters and moves p past them only when all are hex; a terminator stops
// the read early because 0 is no hex digit, so a short string is never read past its end.
bool ReadHex(LPCOLESTR& p, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; i++) {
    int h = HexValue(p[i]);
    if (h < 0) return false;
    value = value * 16 + static_cast<uint64_t>(h);
  }
  p += digits;
  return true;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  LPCOLESTR p = text;
  // With an opening brace a closing one is required; without it a trailing '}' is left over and
  // fails the end check below.
  bool braced = *p == '{';
  if (braced) p++;
  uint64_t v;
  GUID g{};
  // The short-circuit means a dash is only looked at after its field parsed; a missing or wrong
  // separator fails the whole parse.
  if (!ReadHex(p, 8, v) || *p++ != '-') return E_INVALIDARG;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(p, 4, v) || *p++ != '-') return E_INVALIDARG;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(p, 4, v) || *p++ != '-') return E_INVALIDARG;
  g.Data3 = static_cast<uint16_t>(v);
  // Data4 is read as two bytes, a dash, then six bytes: i runs 0 to 7 and the dash is checked only
  // before i == 2, matching the 8-4-4-4-12 layout.
  for (int i = 0; i < 8; i++) {
    if (i == 2 && *p++ != '-') return E_INVALIDARG;
    if (!ReadHex(p, 2, v)) return E_INVALIDARG;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  if (braced && *p++ != '}') return E_INVALIDARG;
  // Anything after the last digit or brace fails, so the whole text must be the GUID.
  if (*p != 0) return E_INVALIDARG;
  *clsid = g;
  return S_OK;
}

// An IID is the same struct as a CLSID, so the parse is shared.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return CLSIDFromString(text, iid); }

// ---- BSTR: a 32-bit byte count in front of the characters, a NUL after them ---------------------
namespace {

constexpr size_t kBstrPrefix = sizeof(uint32_t);

// Lays out the length prefix, the bytes, then sizeof(OLECHAR)+1 zero bytes, and returns the
// address just past the prefix; every other Sys* function steps back from that address.
BSTR AllocBstrBytes(const void* bytes, UINT byteLength) {
  // Terminated by a whole NUL character even for odd byte lengths.
  auto* block = static_cast<uint8_t*>(std::malloc(kBstrPrefix + byteLength + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  uint32_t length = byteLength;
  std::memcpy(block, &length, sizeof length);
  // A null source leaves the characters zero-filled instead of failing, which
  // SysAllocStringLen(nullptr, n) relies on.
  if (bytes)
    std::memcpy(block + kBstrPrefix, bytes, byteLength);
  else
    std::memset(block + kBstrPrefix, 0, byteLength);
  std::memset(block + kBstrPrefix + byteLength, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + kBstrPrefix);
}

// Counts char16_t units up to the first zero, so a surrogate pair counts as two.
size_t WideLength(const OLECHAR* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  // A null text gives a null BSTR, which the Sys* length functions read as length 0.
  return AllocBstrBytes(text, static_cast<UINT>(WideLength(text) * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocBstrBytes(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocBstrBytes(bytes, length); }

// Decodes UTF-8 into UTF-16: an invalid lead byte becomes U+FFFD and consumes one byte; a sequence
// cut short by a non-continuation byte becomes U+FFFD and leaves that byte to be read as the next
// lead.
BSTR SysAllocStringUtf8(const char* text) {
  if (!text) return nullptr;
  std::u16string wide;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    uint32_t cp;
    int extra;
    if (*s < 0x80) {
      cp = *s;
      extra = 0;
    } else if ((*s & 0xE0) == 0xC0) {
      cp = *s & 0x1F;
      extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      cp = *s & 0x0F;
      extra = 2;
    } else if ((*s & 0xF8) == 0xF0) {
      cp = *s & 0x07;
      extra = 3;
    } else {
      cp = 0xFFFD;
      extra = 0;
    }
    s++;
    for (int i = 0; i < extra; i++) {
      // The terminator fails this test too, so a sequence truncated at the end of the string stops
      // here instead of reading past it.
      if ((*s & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (*s++ & 0x3F);
    }
    // Code points above the BMP split into a surrogate pair: for U+1F600, cp - 0x10000 = 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  }
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void SysFreeString(BSTR text) {
  // The block began kBstrPrefix bytes before the BSTR pointer, so that is the address malloc
  // returned.
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - kBstrPrefix);
}

// Allocates first and frees the old string only once that worked, so on failure *target is left as
// it was; a null text makes *target null and still returns TRUE.
INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t length;
  // memcpy reads the prefix without assuming the pointer is aligned for uint32_t.
  std::memcpy(&length, reinterpret_cast<uint8_t*>(text) - kBstrPrefix, sizeof length);
  return length;
}

// Rounds down for an odd byte count: a 5-byte BSTR from SysAllocStringByteLen reports 2
// characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// ---- SAFEARRAY: the element type is kept in front of the descriptor -----------------------------
namespace {

// The element type sits just before the descriptor, so callers see an ordinary SAFEARRAY* while
// SafeArrayGetVartype and SafeArrayCopy can still recover the type.
struct ArrayBlock {
  VARTYPE type;
  SAFEARRAY array;
};

// Steps back from the descriptor to the start of its block; only valid for arrays made by
// SafeArrayCreateVector.
ArrayBlock* BlockOf(SAFEARRAY* a) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<uint8_t*>(a) - offsetof(ArrayBlock, array));
}

// A return of 0 marks a type the array code does not support, and SafeArrayCreateVector then
// refuses to create the array.
ULONG ElementSize(VARTYPE type) {
  switch (type) {
    case VT_UI1:
    case VT_I1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Releases what each element owns according to the FADF flags; plain numeric elements need
// nothing. Each slot is nulled as it goes, so clearing twice does no harm.
void ClearElements(SAFEARRAY* a) {
  if (!a->pvData) return;
  // Only the first bound is used, as SafeArrayCreateVector makes one-dimensional arrays only.
  ULONG n = a->rgsabound[0].cElements;
  if (a->fFeatures & FADF_BSTR) {
    auto* items = static_cast<BSTR*>(a->pvData);
    for (ULONG i = 0; i < n; i++) SysFreeString(std::exchange(items[i], nullptr));
  } else if (a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* items = static_cast<IUnknown**>(a->pvData);
    for (ULONG i = 0; i < n; i++)
      if (items[i]) std::exchange(items[i], nullptr)->Release();
  } else if (a->fFeatures & FADF_VARIANT) {
    auto* items = static_cast<VARIANT*>(a->pvData);
    for (ULONG i = 0; i < n; i++) VariantClear(&items[i]);
  }
}

// Copies one element with the ownership rules of its type into a zeroed or cleared slot.
HRESULT CopyElement(SAFEARRAY* a, const void* from, void* to) {
  // The copy is made by byte length, so embedded NULs and odd lengths survive; the old destination
  // string is freed only after the copy succeeded.
  if (a->fFeatures & FADF_BSTR) {
    BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = source ? SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source))
                       : nullptr;
    if (source && !copy) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(to));
    *static_cast<BSTR*>(to) = copy;
  } else if (a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* source = *static_cast<IUnknown* const*>(from);
    // AddRef before Release keeps the object alive when the slot already holds the same pointer.
    if (source) source->AddRef();
    IUnknown*& slot = *static_cast<IUnknown**>(to);
    if (slot) slot->Release();
    slot = source;
  } else if (a->fFeatures & FADF_VARIANT) {
    // VariantCopy clears the destination itself before writing the copy.
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    // Numeric elements are raw bytes, cbElements of them.
    std::memcpy(to, from, a->cbElements);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
  ULONG size = ElementSize(type);
  // Unsupported element types give null, the same as an allocation failure.
  if (size == 0) return nullptr;
  // calloc zeroes cLocks and the rest of the descriptor, so a new array starts unlocked.
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
  if (!block) return nullptr;
  block->type = type;
  SAFEARRAY* a = &block->array;
  a->cDims = 1;
  a->cbElements = size;
  a->fFeatures = FADF_HAVEVARTYPE;
  if (type == VT_BSTR) a->fFeatures |= FADF_BSTR;
  if (type == VT_UNKNOWN) a->fFeatures |= FADF_UNKNOWN;
  if (type == VT_DISPATCH) a->fFeatures |= FADF_DISPATCH;
  if (type == VT_VARIANT) a->fFeatures |= FADF_VARIANT;
  a->rgsabound[0].cElements = count;
  a->rgsabound[0].lLbound = lowerBound;
  // An empty array still gets one zeroed element of storage, so a null pvData means only that
  // allocation failed.
  a->pvData = std::calloc(count ? count : 1, size);
  if (!a->pvData) {
    std::free(block);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
  if (dimensions != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(type, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // A locked array is refused and left intact; VariantClear passes this error on.
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // Elements are cleared before the storage under them is freed, then the block holding the
  // descriptor goes last.
  ClearElements(a);
  std::free(a->pvData);
  std::free(BlockOf(a));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  // Each access adds a lock that SafeArrayUnaccessData must remove before SafeArrayDestroy will
  // succeed.
  a->cLocks++;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // An unbalanced unaccess is reported rather than wrapping the counter below zero.
  if (a->cLocks == 0) return E_UNEXPECTED;
  a->cLocks--;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dimension, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dimension, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = a->rgsabound[0].lLbound + static_cast<LONG>(a->rgsabound[0].cElements) - 1;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* type) {
  if (!a || !type) return E_INVALIDARG;
  *type = BlockOf(a)->type;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  // A null source is not an error: *copy stays null.
  if (!source) return S_OK;
  // The copy gets the source's type and bounds, then each element is copied under its type's
  // ownership rules.
  SAFEARRAY* a = SafeArrayCreateVector(BlockOf(source)->type, source->rgsabound[0].lLbound,
                                       source->rgsabound[0].cElements);
  if (!a) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < source->rgsabound[0].cElements; i++) {
    HRESULT hr = CopyElement(a, static_cast<uint8_t*>(source->pvData) + i * a->cbElements,
                             static_cast<uint8_t*>(a->pvData) + i * a->cbElements);
    // Destroying the partial copy also frees the elements copied so far; the rest are still
    // zeroed.
    if (FAILED(hr)) {
      SafeArrayDestroy(a);
      return hr;
    }
  }
  *copy = a;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* index, void* value) {
  if (!a || !index || !value) return E_INVALIDARG;
  // Indexes are relative to the lower bound: with lLbound 1, index 3 reads slot 2.
  LONG i = *index - a->rgsabound[0].lLbound;
  if (i < 0 || static_cast<ULONG>(i) >= a->rgsabound[0].cElements) return DISP_E_BADINDEX;
  const void* from = static_cast<uint8_t*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
  // The caller's slot is uninitialised memory by convention: start it empty.
  if (a->fFeatures & FADF_VARIANT)
    VariantInit(static_cast<VARIANT*>(value));
  else if (a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))
    *static_cast<void**>(value) = nullptr;
  // The caller receives its own copy, a fresh BSTR, an added reference or a copied VARIANT, and
  // must free it.
  return CopyElement(a, from, value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* index, void* value) {
  if (!a || !index) return E_INVALIDARG;
  LONG i = *index - a->rgsabound[0].lLbound;
  if (i < 0 || static_cast<ULONG>(i) >= a->rgsabound[0].cElements) return DISP_E_BADINDEX;
  void* to = static_cast<uint8_t*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
  // BSTR elements are given as the string itself, interfaces as the pointer itself.
  if (a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) return CopyElement(a, &value, to);
  // Other types need value to point at the element's data.
  if (!value) return E_INVALIDARG;
  return CopyElement(a, value, to);
}

// ---- VARIANT -----------------------------------------------------------------------------------
void VariantInit(VARIANTARG* v) {
  // Zeroes the whole variant, union and reserved words included, so no stale pointer survives.
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  // By-reference variants are only reset, since what they point to belongs to someone else.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        // Any VT_ARRAY variant owns its array whatever the element type; a failure such as a
        // locked array leaves the variant as it was.
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (!target || !source) return E_INVALIDARG;
  // Copying a variant onto itself is a no-op, which avoids clearing the source before it is read.
  if (target == source) return S_OK;
  // The copy is built completely before target is cleared, so a failure leaves target as it was;
  // by-reference and plain numeric values are copied bit for bit.
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                           SysStringByteLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  VariantClear(target);
  *target = copy;
  return S_OK;
}

const VARIANT* VariantDeref(const VARIANT* v) {
  while (v && v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  return v;
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source) {
  if (!target || !source) return E_INVALIDARG;
  source = VariantDeref(source);
  // After following any VT_VARIANT|VT_BYREF chain, a value that is no longer by reference is
  // copied directly.
  if (!(source->vt & VT_BYREF)) return VariantCopy(target, source);
  if (!source->byref) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  // Removing VT_BYREF gives the type of the pointed-to value: VT_I4|VT_BYREF becomes VT_I4 and
  // reads *plVal.
  VARTYPE base = static_cast<VARTYPE>(source->vt & ~VT_BYREF);
  if (base & VT_ARRAY) {
    value.vt = base;
    value.parray = *source->pparray;
  } else {
    switch (base) {
      case VT_UI1:
      case VT_I1:
        value.bVal = *source->pbVal;
        break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL:
        value.iVal = *source->piVal;
        break;
      case VT_I4:
      case VT_UI4:
      case VT_R4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR:
        value.lVal = *source->plVal;
        break;
      case VT_R8:
      case VT_I8:
      case VT_UI8:
      case VT_DATE:
        // The 8 bytes move as one integer; llVal shares the union with dblVal, ullVal and date, so
        // doubles and dates come through unchanged.
        value.llVal = *reinterpret_cast<const LONGLONG*>(source->byref);
        break;
      case VT_BSTR:
        value.bstrVal = *source->pbstrVal;
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        value.punkVal = *source->ppunkVal;
        break;
      // Other by-reference types, VT_DECIMAL and VT_CY among them, are refused.
      default:
        return DISP_E_BADVARTYPE;
    }
    value.vt = base;
  }
  // value now borrows the pointed-to data; VariantCopy makes the owned copy.
  return VariantCopy(target, &value);
}

namespace {

// Gives a numeric view of v and returns false for types with none, such as VT_NULL, VT_DISPATCH or
// arrays. VT_BOOL true becomes -1, and VT_DATE is read as its double.
bool ToDouble(const VARIANT& v, double& d) {
  switch (v.vt) {
    case VT_EMPTY: d = 0; return true;
    case VT_I1: d = static_cast<signed char>(v.cVal); return true;
    case VT_UI1: d = v.bVal; return true;
    case VT_I2: d = v.iVal; return true;
    case VT_UI2: d = v.uiVal; return true;
    case VT_I4: case VT_INT: d = v.lVal; return true;
    case VT_UI4: case VT_UINT: d = v.ulVal; return true;
    case VT_I8: d = static_cast<double>(v.llVal); return true;
    case VT_UI8: d = static_cast<double>(v.ullVal); return true;
    case VT_R4: d = v.fltVal; return true;
    case VT_R8: case VT_DATE: d = v.dblVal; return true;
    case VT_BOOL: d = v.boolVal ? -1 : 0; return true;
    case VT_BSTR: {
      if (!v.bstrVal) {
        d = 0;
        return true;
      }
      std::string narrow;
      for (UINT i = 0; i < SysStringLen(v.bstrVal); i++) {
        // Only ASCII text is parsed; any other character fails the conversion.
        if (v.bstrVal[i] > 0x7F) return false;
        narrow.push_back(static_cast<char>(v.bstrVal[i]));
      }
      char* end = nullptr;
      // strtod skips leading whitespace and trailing spaces and tabs are allowed next, so " 42 "
      // gives 42 while "4x" and "" fail.
      d = std::strtod(narrow.c_str(), &end);
      while (end && (*end == ' ' || *end == '\t')) end++;
      return !narrow.empty() && end && *end == 0;
    }
    default:
      return false;
  }
}

// Whole numbers below 1e15 in magnitude print without a fraction, 3.0 as "3"; others use 15
// significant digits, 0.1 as "0.1". NaN fails the first test and infinity the second.
BSTR NumberText(double d) {
  char text[64];
  if (d == std::floor(d) && std::fabs(d) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", d);
  else
    std::snprintf(text, sizeof text, "%.15g", d);
  return SysAllocStringUtf8(text);
}

}  // namespace

// Works on a by-value copy of source, so by-reference input is followed and target may be source
// itself: target is cleared only at the end, once out holds the result, and is left unchanged on
// any failure.
HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT, VARTYPE type) {
  if (!target || !source) return E_INVALIDARG;
  VARIANT plain;
  VariantInit(&plain);
  HRESULT hr = VariantCopyInd(&plain, source);
  if (FAILED(hr)) return hr;
  VARIANT out;
  VariantInit(&out);
  // Same type: the copy is moved into out and plain reset, so the final clear does not free what
  // out now holds.
  if (plain.vt == type) {
    out = plain;
    VariantInit(&plain);
  } else if (type == VT_BSTR) {
    double d;
    // Booleans become "True" or "False" rather than "-1" or "0".
    if (plain.vt == VT_BOOL) {
      out.bstrVal = SysAllocStringUtf8(plain.boolVal ? "True" : "False");
    } else if (ToDouble(plain, d)) {
      out.bstrVal = NumberText(d);
    } else {
      VariantClear(&plain);
      return DISP_E_TYPEMISMATCH;
    }
    out.vt = VT_BSTR;
  } else {
    double d;
    if (!ToDouble(plain, d)) {
      VariantClear(&plain);
      return DISP_E_TYPEMISMATCH;
    }
    // The range is checked on the unrounded value and the result rounded with nearbyint, which
    // under the default rounding mode sends halves to even: 126.5 gives 126 for VT_I1, while 127.6
    // overflows.
    auto inRange = [&](double lo, double hi) { return d >= lo && d <= hi; };
    double r = std::nearbyint(d);
    out.vt = type;
    switch (type) {
      case VT_I1: if (!inRange(-128, 127)) hr = DISP_E_OVERFLOW; else out.cVal = static_cast<char>(r); break;
      case VT_UI1: if (!inRange(0, 255)) hr = DISP_E_OVERFLOW; else out.bVal = static_cast<BYTE>(r); break;
      case VT_I2: if (!inRange(-32768, 32767)) hr = DISP_E_OVERFLOW; else out.iVal = static_cast<SHORT>(r); break;
      case VT_UI2: if (!inRange(0, 65535)) hr = DISP_E_OVERFLOW; else out.uiVal = static_cast<USHORT>(r); break;
      case VT_I4: case VT_INT:
        if (!inRange(-2147483648.0, 2147483647.0)) hr = DISP_E_OVERFLOW; else out.lVal = static_cast<LONG>(r);
        break;
      case VT_UI4: case VT_UINT:
        if (!inRange(0, 4294967295.0)) hr = DISP_E_OVERFLOW; else out.ulVal = static_cast<ULONG>(r);
        break;
      // VT_I8 has no range check; VT_R4 and VT_R8 keep the unrounded value.
      case VT_I8: out.llVal = static_cast<LONGLONG>(r); break;
      case VT_UI8: if (d < 0) hr = DISP_E_OVERFLOW; else out.ullVal = static_cast<ULONGLONG>(r); break;
      case VT_R4: out.fltVal = static_cast<float>(d); break;
      case VT_R8: out.dblVal = d; break;
      case VT_BOOL: out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
      // Target types outside the list, VT_DATE and VT_NULL among them, give DISP_E_BADVARTYPE.
      default: hr = DISP_E_BADVARTYPE; break;
    }
    if (FAILED(hr)) {
      VariantClear(&plain);
      return hr;
    }
  }
  VariantClear(&plain);
  VariantClear(target);
  *target = out;
  return S_OK;
}

// ---- Task memory -------------------------------------------------------------------------------
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
// A size of 0 is raised to 1, so the block shrinks to one byte instead of being freed;
// CoTaskMemAlloc does the same, so success always yields a non-null pointer.
void* CoTaskMemRealloc(void* memory, size_t size) { return std::realloc(memory, size ? size : 1); }
void CoTaskMemFree(void* memory) { std::free(memory); }

// ---- Runtime start -----------------------------------------------------------------------------
namespace {
// Each thread counts its own starts; nothing else is set up, so the counts only decide S_OK versus
// S_FALSE.
thread_local int comStarts = 0;
thread_local int oleStarts = 0;
}  // namespace

HRESULT CoInitialize(void*) { return comStarts++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitializeEx(void*, DWORD) { return CoInitialize(nullptr); }
void CoUninitialize() {
  // Extra uninitialize calls stop at zero instead of going negative.
  if (comStarts > 0) comStarts--;
}
HRESULT OleInitialize(void*) {
  // Each OLE start also counts as a COM start, which OleUninitialize undoes.
  CoInitialize(nullptr);
  return oleStarts++ == 0 ? S_OK : S_FALSE;
}
void OleUninitialize() {
  if (oleStarts > 0) oleStarts--;
  CoUninitialize();
}
// Accepts any arguments and does nothing.
HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) { return S_OK; }

// ---- Class table -------------------------------------------------------------------------------
namespace {

// factory holds a reference taken at registration and released when its cookie is revoked.
struct ClassEntry {
  CLSID clsid;
  IUnknown* factory;
  DWORD cookie;
};

struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;
  // Cookies are handed out in increasing order starting at 1.
  DWORD nextCookie = 1;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // lives to process end: modules may revoke late
  return *table;
}

}  // namespace

// context and flags are ignored; registering the same CLSID again adds another entry rather than
// replacing the first.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  ClassTable& t = Classes();
  std::lock_guard<std::mutex> hold(t.lock);
  factory->AddRef();
  *cookie = t.nextCookie++;
  t.entries.push_back({clsid, factory, *cookie});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* factory = nullptr;
  {
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
      if (it->cookie == cookie) {
        factory = it->factory;
        // erase invalidates it, so the loop stops right after.
        t.entries.erase(it);
        break;
      }
    }
  }
  // An unknown or already revoked cookie gives E_INVALIDARG.
  if (!factory) return E_INVALIDARG;
  // Released outside the lock, so a factory whose release reaches back into the table does not
  // lock the non-recursive mutex twice.
  factory->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IUnknown* factory = nullptr;
  {
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> hold(t.lock);
    // The latest registration wins, as a module registering over another expects.
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it) {
      if (it->clsid == clsid) {
        factory = it->factory;
        // The reference is taken under the lock, so a concurrent revoke cannot free the factory
        // before QueryInterface runs.
        factory->AddRef();
        break;
      }
    }
  }
  // context and server are ignored; only the class table is searched.
  if (!factory) return REGDB_E_CLASSNOTREG;
  HRESULT hr = factory->QueryInterface(riid, object);
  // Drops only the reference taken above; the object handed out holds its own from QueryInterface.
  factory->Release();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  // The factory must answer IClassFactory; a failure, REGDB_E_CLASSNOTREG for an unknown class
  // included, is passed on as is.
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return hr;
}
