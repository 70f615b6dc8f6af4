// Type information made from an interface description (CreateDispTypeInfo) and the name lookup over
// it (DispGetIDsOfNames).
#include <string>
#include <vector>

#include "com_objects.h"
#include "oleauto.h"

namespace {

// Compares case-insensitively for ASCII letters only: adding 32 folds A–Z to a–z, and every other
// character must match exactly. It is true only when both strings end together, so "Foo" matches
// u"fOO" but not u"Foob".
bool SameName(const OLECHAR* a, const std::u16string& b) {
  size_t i = 0;
  for (; a[i] != 0 && i < b.size(); i++) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

// One described method: its name, its parameter names in argument order, and the DISPID that both
// lookups report.
struct Member {
  std::u16string name;
  std::vector<std::u16string> parameters;
  DISPID id;
};

class DispTypeInfo final : public ITypeInfo {
 public:
  // Copies every name out of the description, so the object keeps no pointer into the caller's
  // INTERFACEDATA; a null name becomes an empty string. It indexes pmethdata and ppdata freely
  // because CreateDispTypeInfo has already checked them.
  explicit DispTypeInfo(const INTERFACEDATA& data) {
    for (UINT i = 0; i < data.cMembers; i++) {
      const METHODDATA& method = data.pmethdata[i];
      Member member{method.szName ? method.szName : u"", {}, method.dispid};
      for (UINT p = 0; p < method.cArgs; p++) {
        const OLECHAR* name = method.ppdata[p].szName;
        member.parameters.emplace_back(name ? name : u"");
      }
      members_.push_back(std::move(member));
    }
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return velloc::QuerySingleInterface<ITypeInfo>(this, riid, object, {&IID_ITypeInfo});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  // Writes at most `maximum` strings: the member's name first, then its parameters in order, and
  // *count says how many. For a member with two parameters and maximum 2, this gives the name and
  // the first parameter. A maximum of 0 writes nothing and still returns S_OK.
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT maximum, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    *count = 0;
    const Member* member = Find(id);
    if (member == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    if (maximum > 0) names[(*count)++] = SysAllocString(member->name.c_str());
    for (const std::u16string& parameter : member->parameters) {
      if (*count >= maximum) break;
      names[(*count)++] = SysAllocString(parameter.c_str());
    }
    return S_OK;
  }

  // names[0] is a member name and the rest are that member's parameters. Every id starts as
  // DISPID_UNKNOWN, so each unmatched entry, or all of them for an unknown member, stays that way.
  // The first member in description order wins.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr) return E_INVALIDARG;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; i++) ids[i] = DISPID_UNKNOWN;
    const Member* found = nullptr;
    for (const Member& member : members_) {
      if (names[0] != nullptr && SameName(names[0], member.name)) {
        found = &member;
        break;
      }
    }
    if (found == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT result = S_OK;
    // A parameter id is its position, so for parameters (a, b) the names {"m", "B"} give {m's
    // dispid, 1}. The inner loop does not stop, so with repeated names the last position wins. One
    // unmatched parameter fails the call, but the matched ids are still filled in.
    for (UINT i = 1; i < count; i++) {
      for (size_t p = 0; p < found->parameters.size(); p++) {
        if (names[i] != nullptr && SameName(names[i], found->parameters[p])) ids[i] = static_cast<MEMBERID>(p);
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

 private:
  // The destructor is private, so the object goes away only through Release, with RefCount as a
  // friend.
  ~DispTypeInfo() = default;
  friend class velloc::RefCount;

  // A linear search; with duplicate ids the earlier member is found.
  const Member* Find(MEMBERID id) const {
    for (const Member& member : members_) {
      if (member.id == id) return &member;
    }
    return nullptr;
  }

  velloc::RefCount refs_;
  std::vector<Member> members_;
};

}  // namespace

// The locale is ignored. *info is cleared before the checks, so any failure leaves it null.
// Validating here lets the constructor index without checks.
HRESULT CreateDispTypeInfo(const INTERFACEDATA* data, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (data == nullptr || (data->cMembers > 0 && data->pmethdata == nullptr)) return E_INVALIDARG;
  for (UINT i = 0; i < data->cMembers; i++) {
    if (data->pmethdata[i].cArgs > 0 && data->pmethdata[i].ppdata == nullptr) return E_INVALIDARG;
  }
  *info = new DispTypeInfo(*data);
  return S_OK;
}

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (info == nullptr) return E_INVALIDARG;
  return info->GetIDsOfNames(names, count, ids);
}
