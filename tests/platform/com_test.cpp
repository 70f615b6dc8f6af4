// The COM core: BSTR layout, VARIANT ownership and conversion, byte arrays, GUID text, class table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>

#include "com.h"

using velloc::ComPtr;

namespace {

// Copies exactly SysStringLen units, so embedded NULs are kept; a null BSTR gives an empty string.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// A counted object whose life the tests can watch.
class Counted final : public IDispatch {
 public:
  // The constructor and destructor move the shared alive counter, so a test can see the moment
  // Release deletes the object.
  explicit Counted(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~Counted() { --*alive_; }
  // Answers only IUnknown and IDispatch, sets *out to null on refusal, and adds a reference for
  // the caller on success.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  // Deletes the object when the count reaches zero. Since count_ starts at 1, the creator owns one
  // reference from the start.
  ULONG Release() override {
    ULONG n = --count_;
    if (n == 0) delete this;
    return n;
  }
  // The dispatch methods all return E_NOTIMPL; these tests only watch references and lifetime.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<int>* alive_;
  std::atomic<ULONG> count_{1};
};

}  // namespace

// The HRESULT constants are compared with their fixed numeric values; S_FALSE counts as success
// even though it is not S_OK.
TEST(ComStatus, CodesHaveTheirPlatformValues) {
  EXPECT_EQ(static_cast<uint32_t>(E_NOTIMPL), 0x80004001u);
  EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(E_ACCESSDENIED), 0x80070005u);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_MEMBERNOTFOUND), 0x80020003u);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_UNKNOWNLCID), 0x8002000Cu);
  EXPECT_EQ(static_cast<uint32_t>(INET_E_CANNOT_CONNECT), 0x800C0004u);
  EXPECT_EQ(static_cast<uint32_t>(INET_E_REDIRECT_FAILED), 0x800C0014u);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(ComBstr, IsLengthPrefixedAndTerminated) {
  // "héllo" is 5 UTF-16 units, which makes 10 bytes. The 4-byte prefix just before the pointer
  // holds the byte count (10), not the unit count, and b[5] is the terminating NUL.
  BSTR b = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 10u);
  EXPECT_EQ(b[5], 0);
  SysFreeString(b);

  // Embedded NULs survive, the length counts them.
  const char16_t withNul[] = {u'a', 0, u'b'};
  b = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[2], u'b');
  SysFreeString(b);

  // UTF-8 input is decoded to UTF-16: é becomes one unit and the emoji becomes a surrogate pair.
  b = SysAllocStringUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(Text(b), u"caf\u00e9 \U0001F600");
  // SysReAllocString replaces the string through the pointer, so b now refers to the new text.
  EXPECT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(Text(b), u"x");
  SysFreeString(b);

  // A null source gives a null BSTR, a null BSTR has length 0, and freeing null is accepted.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComVariant, CopyAndClearOwnWhatTheyHold) {
  std::atomic<int> alive{0};
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_DISPATCH;
  a.pdispVal = new Counted(&alive);
  // Copying a VT_DISPATCH variant shares the pointer and adds a reference. Counting from 1, the
  // copy makes it 2, clearing a makes it 1, and clearing b makes it 0 and deletes the object.
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.pdispVal, a.pdispVal);
  VariantClear(&a);
  EXPECT_EQ(alive, 1);  // b still holds it
  VariantClear(&b);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(b.vt, VT_EMPTY);

  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Copying a BSTR variant allocates a separate string with the same text.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(Text(b.bstrVal), u"text");
  VariantClear(&a);
  VariantClear(&b);

  // A by-reference variant owns nothing: clearing it leaves the referenced value alone.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  a.vt = VT_BOOL | VT_BYREF;
  a.pboolVal = &cancel;
  VariantClear(&a);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(ComVariant, DerefFollowsByReferenceWrappers) {
  VARIANT inner, outer, outer2;
  VariantInit(&inner);
  inner.vt = VT_I4;
  inner.lVal = 404;
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = &inner;
  outer2.vt = VT_VARIANT | VT_BYREF;
  outer2.pvarVal = &outer;
  // VariantDeref follows nested VT_VARIANT|VT_BYREF wrappers down to the first variant that is not
  // a reference; a plain variant returns itself.
  EXPECT_EQ(VariantDeref(&outer2), &inner);
  EXPECT_EQ(VariantDeref(&inner), &inner);

  VARIANT copy;
  VariantInit(&copy);
  LONG value = 7;
  VARIANT ref;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &value;
  // VariantCopyInd copies the referenced value and drops VT_BYREF, so the copy holds VT_I4 with
  // the value 7.
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, 7);
}

TEST(ComVariant, ChangeTypeTable) {
  struct Case {
    VARTYPE from;
    double number;
    const char16_t* text;
    VARTYPE to;
    HRESULT result;
    double expectNumber;
    const char16_t* expectText;
  };
  // From the table: 150.7 rounds to 151, and a leading space is accepted when parsing " 1.25".
  // 1e12 does not fit in I4 and 300 does not fit in UI1, so both overflow. 5 converts to VT_BOOL
  // as -1.
  const Case cases[] = {
      {VT_I4, 150, nullptr, VT_BSTR, S_OK, 0, u"150"},
      {VT_R8, 150.7, nullptr, VT_I4, S_OK, 151, nullptr},
      {VT_R8, 2.5, nullptr, VT_BSTR, S_OK, 0, u"2.5"},
      {VT_BSTR, 0, u"42", VT_I4, S_OK, 42, nullptr},
      {VT_BSTR, 0, u" 1.25", VT_R8, S_OK, 1.25, nullptr},
      {VT_BSTR, 0, u"abc", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_R8, 1e12, nullptr, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, 300, nullptr, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, 5, nullptr, VT_BOOL, S_OK, -1, nullptr},
      {VT_I4, 3, nullptr, VT_R4, S_OK, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to << " value " << c.number);
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = c.from;
    // Only the field belonging to the source type is filled; number carries the value for the two
    // numeric types.
    if (c.from == VT_I4) in.lVal = static_cast<LONG>(c.number);
    if (c.from == VT_R8) in.dblVal = c.number;
    if (c.from == VT_BSTR) in.bstrVal = SysAllocString(c.text);
    EXPECT_EQ(VariantChangeType(&out, &in, 0, c.to), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(out.vt, c.to);
      if (c.expectText) {
        EXPECT_EQ(Text(out.bstrVal), c.expectText);
      }
      if (c.to == VT_I4) {
        EXPECT_EQ(out.lVal, c.expectNumber);
      }
      if (c.to == VT_R8) {
        EXPECT_EQ(out.dblVal, c.expectNumber);
      }
      if (c.to == VT_R4) {
        EXPECT_EQ(out.fltVal, c.expectNumber);
      }
      if (c.to == VT_BOOL) {
        EXPECT_EQ(out.boolVal, c.expectNumber);
      }
    }
    // Clearing frees the BSTR allocated for a text source and any BSTR result.
    VariantClear(&in);
    VariantClear(&out);
  }
}

TEST(ComSafeArray, ByteVectorHoldsPostBody) {
  const char body[] = "a=1&b=%C3%A9";
  // The vector uses lower bound 0 and sizeof body - 1 elements, leaving out the literal's NUL.
  // That gives 12 bytes, so the upper bound is 11.
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, sizeof body - 1);
  ASSERT_NE(a, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, body, sizeof body - 1);
  // A locked array cannot go away under its reader.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  // The data must be unlocked before the array can be destroyed or copied.
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(a, 1, &lower);
  SafeArrayGetUBound(a, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, static_cast<LONG>(sizeof body - 2));
  VARTYPE type = VT_EMPTY;
  SafeArrayGetVartype(a, &type);
  EXPECT_EQ(type, VT_UI1);

  VARIANT v, copy;
  VariantInit(&v);
  VariantInit(&copy);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = a;
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  // Copying an array variant duplicates the array, so each variant's clear destroys its own copy.
  ASSERT_NE(copy.parray, a);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, body, sizeof body - 1), 0);
  VariantClear(&v);
  VariantClear(&copy);
}

TEST(ComSafeArray, StringElementsAreCopiedAndFreed) {
  // With lower bound 1 and 2 elements, only indices 1 and 2 are valid, so index 3 gives
  // DISP_E_BADINDEX.
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 2);
  LONG i = 2;
  BSTR s = SysAllocString(u"two");
  ASSERT_EQ(SafeArrayPutElement(a, &i, s), S_OK);
  SysFreeString(s);  // the array keeps its own copy
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a, &i, &got), S_OK);
  EXPECT_EQ(Text(got), u"two");
  SysFreeString(got);
  i = 3;
  EXPECT_EQ(SafeArrayGetElement(a, &i, &got), DISP_E_BADINDEX);
  SafeArrayDestroy(a);
}

TEST(ComGuid, TextRoundTripAndFreshGuids) {
  const GUID web = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
  OLECHAR text[39];
  // The text is 38 characters in braces plus a NUL, so it needs 39 units and the returned count
  // includes the terminator; a 38-unit buffer gives 0. Parsing ignores case, and text one hex
  // digit short is refused.
  ASSERT_EQ(StringFromGUID2(web, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{8856F961-340A-11D0-A96B-00C04FD705A2}");
  GUID back;
  ASSERT_EQ(CLSIDFromString(u"{8856f961-340a-11d0-a96b-00c04fd705a2}", &back), S_OK);
  EXPECT_EQ(back, web);
  EXPECT_EQ(CLSIDFromString(u"{8856F961-340A-11D0-A96B-00C04FD705A}", &back), E_INVALIDARG);
  EXPECT_EQ(StringFromGUID2(web, text, 38), 0);

  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the version, which must be 4.
  EXPECT_EQ(a.Data3 >> 12, 4);  // version 4
}

TEST(ComClassTable, RegisteredFactoryAnswersAndIsReleasedOnRevoke) {
  std::atomic<int> alive{0};
  const CLSID clsid = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto* object = new Counted(&alive);
  DWORD cookie = 0;
  // Registration takes its own reference, so after the creator's Release the table keeps the
  // object alive.
  ASSERT_EQ(CoRegisterClassObject(clsid, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  object->Release();  // the table holds it now
  EXPECT_EQ(alive, 1);
  ComPtr<IDispatch> got;
  // The lookup hands back the registered object itself. Resetting got before the revoke leaves the
  // table's reference as the last one, and the revoke drops it.
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IDispatch, got.PutVoid()), S_OK);
  EXPECT_EQ(got.Get(), object);
  got.Reset();
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(alive, 0);
  // After the revoke, the class is no longer found and the same cookie cannot be revoked again.
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IDispatch, got.PutVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}
