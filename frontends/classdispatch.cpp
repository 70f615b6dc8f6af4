// The automation object. It holds no state of its own: every method takes an engine handle first
// (except the process start and stop and "Create") and runs the engine operation of its row in the
// method table. Arguments are checked before anything runs: a wrong count, a wrong type or a handle
// that names no live engine of this thread is refused with E_INVALIDARG.
#include "classdispatch.h"

#include <optional>
#include <string>
#include <vector>

#include "classdispatch_handles.h"
#include "classdispatch_methods.h"
#include "com_objects.h"
#include "oleauto.h"
#include "tarn-core.h"
#include "vellocdll.h"
#include "window.h"

namespace {

// The object is apartment-threaded: calls from another thread than its creator's are refused, as the
// platform refuses an unmarshalled call into another apartment.
const HRESULT kWrongThread = HR(0x8001010E);  // RPC_E_WRONG_THREAD

// Room for the longest text an engine getter writes into a buffer.
constexpr int kTextRoom = 8192;

// One argument after its type check.
struct Argument {
  int32_t integer = 0;
  float number = 0;
  const char16_t* text = nullptr;  // null for a null BSTR
};

// Checks an argument against its declared type: integers and texts must come as exactly VT_I4 and
// VT_BSTR, numbers (VT_R4, VT_DECIMAL) as VT_R4, VT_R8 (narrowed) or VT_I4.
std::optional<Argument> Convert(const VARIANT& value, VARTYPE declared) {
  Argument argument;
  switch (declared) {
    case VT_I4:
      if (value.vt != VT_I4) return std::nullopt;
      argument.integer = value.lVal;
      return argument;
    case VT_BSTR:
      if (value.vt != VT_BSTR) return std::nullopt;
      argument.text = value.bstrVal;
      return argument;
    default:
      if (value.vt == VT_R4) {
        argument.number = value.fltVal;
      } else if (value.vt == VT_R8) {
        argument.number = static_cast<float>(value.dblVal);
      } else if (value.vt == VT_I4) {
        argument.number = static_cast<float>(value.lVal);
      } else {
        return std::nullopt;
      }
      return argument;
  }
}

// A null BSTR is the empty text.
const char16_t* Text(const Argument& argument) { return argument.text != nullptr ? argument.text : u""; }

void SetInteger(VARIANT* result, int32_t value) {
  if (result == nullptr) return;
  VariantInit(result);
  result->vt = VT_I4;
  result->lVal = value;
}

void SetText(VARIANT* result, const char16_t* text) {
  if (result == nullptr) return;
  VariantInit(result);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(text != nullptr ? text : u"");
}

// The process start of a script: OLE and COM security on this thread, then the library.
int StartForScript(const char16_t* debugPath, int32_t debugFlags) {
  constexpr DWORD kDefaultLevel = 0;  // RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_DEFAULT
  constexpr DWORD kApplicationId = 0x8;  // EOAC_APPID: the descriptor is the application's id
  OleInitialize(nullptr);
  CoInitializeSecurity(const_cast<CLSID*>(&CLSID_Velloc), -1, nullptr, nullptr, kDefaultLevel, kDefaultLevel,
                       nullptr, kApplicationId, nullptr);
  return Velloc_DllInit(debugPath, static_cast<uint32_t>(debugFlags));
}

int StopForScript() {
  const int result = Velloc_DllUninit();
  OleUninitialize();
  return result;
}

class ClassDispatch final : public IDispatch {
 public:
  ClassDispatch() : thread_(GetCurrentThreadId()) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return velloc::QuerySingleInterface<IDispatch>(this, riid, object, {&IID_IDispatch});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }

  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    return SUCCEEDED(CreateDispTypeInfo(&automation::InterfaceData(), LOCALE_SYSTEM_DEFAULT, info)) ? S_OK
                                                                                                    : E_NOTIMPL;
  }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_INVALIDARG;
    if (!typeInfo_ && FAILED(CreateDispTypeInfo(&automation::InterfaceData(), LOCALE_SYSTEM_DEFAULT,
                                                typeInfo_.Put()))) {
      return E_NOTIMPL;
    }
    return DispGetIDsOfNames(typeInfo_.Get(), names, count, ids);
  }

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argumentError) override {
    if (GetCurrentThreadId() != thread_) return kWrongThread;
    const automation::Method* method = automation::FindMethod(id);
    if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != method->parameters.size()) return E_INVALIDARG;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;

    // Arguments arrive last first.
    std::vector<Argument> arguments;
    for (UINT i = 0; i < params->cArgs; i++) {
      const UINT position = params->cArgs - 1 - i;
      std::optional<Argument> argument = Convert(params->rgvarg[position], method->parameters[i].vt);
      if (!argument) {
        if (argumentError != nullptr) *argumentError = position;
        return E_INVALIDARG;
      }
      arguments.push_back(*argument);
    }
    return Run(*method, arguments, result);
  }

 private:
  ~ClassDispatch() = default;
  friend class ::ModuleCountedRefs;  // deletes the object on its last release

  HRESULT Run(const automation::Method& method, const std::vector<Argument>& arguments, VARIANT* result) {
    using namespace automation;
    if (const Special* special = std::get_if<Special>(&method.operation)) {
      return RunSpecial(*special, arguments, result);
    }
    // Every other method works on the engine named by its first argument.
    VellocStruct* velloc = HandleTable_Find(arguments[0].integer);
    if (velloc == nullptr) return E_INVALIDARG;
    const Argument* value = arguments.size() > 1 ? &arguments[1] : nullptr;
    std::visit(
        [&](auto operation) {
          using T = decltype(operation);
          if constexpr (std::is_same_v<T, Action>) {
            SetInteger(result, operation(velloc));
          } else if constexpr (std::is_same_v<T, TextGetter>) {
            std::u16string buffer(kTextRoom, u'\0');
            operation(velloc, buffer.data(), kTextRoom);
            SetText(result, buffer.c_str());
          } else if constexpr (std::is_same_v<T, TextPointer>) {
            const char16_t* text = nullptr;
            operation(velloc, &text);
            SetText(result, text);
          } else if constexpr (std::is_same_v<T, TextSetter>) {
            SetInteger(result, operation(velloc, Text(*value)));
          } else if constexpr (std::is_same_v<T, IntGetter>) {
            int32_t number = 0;
            operation(velloc, &number);
            SetInteger(result, number);
          } else if constexpr (std::is_same_v<T, IntSetter>) {
            SetInteger(result, operation(velloc, value->integer));
          } else if constexpr (std::is_same_v<T, FloatSetter>) {
            SetInteger(result, operation(velloc, value->number));
          } else if constexpr (std::is_same_v<T, FloatPairSetter>) {
            SetInteger(result, operation(velloc, arguments[1].number, arguments[2].number));
          }
        },
        method.operation);
    return S_OK;
  }

  HRESULT RunSpecial(automation::Special special, const std::vector<Argument>& arguments, VARIANT* result) {
    using automation::Special;
    switch (special) {
      case Special::DllInit:
        SetInteger(result, StartForScript(Text(arguments[0]), arguments[1].integer));
        return S_OK;
      case Special::DllUninit:
        SetInteger(result, StopForScript());
        return S_OK;
      case Special::Create: {
        VellocStruct* velloc = nullptr;
        const int32_t handle = Velloc_Create(&velloc) && velloc != nullptr ? HandleTable_Add(velloc) : 0;
        SetInteger(result, handle);
        return S_OK;
      }
      case Special::ValidHandle:
        SetInteger(result, HandleTable_Find(arguments[0].integer) != nullptr ? 1 : 0);
        return S_OK;
      default:
        break;
    }
    VellocStruct* velloc = HandleTable_Find(arguments[0].integer);
    if (velloc == nullptr) return E_INVALIDARG;
    if (special == Special::Open) {
      // A null URL runs the job on the URL already set.
      SetInteger(result, Velloc_Open(velloc, arguments[1].text));
      return S_OK;
    }
    // Destroy: the result is the cleared handle variable.
    HandleTable_Remove(arguments[0].integer);
    Velloc_Destroy(&velloc);
    SetInteger(result, 0);
    return S_OK;
  }

  ModuleCountedRefs refs_{0};
  const DWORD thread_;
  velloc::ComPtr<ITypeInfo> typeInfo_;
};

}  // namespace

IDispatch* ClassDispatch_New() { return new ClassDispatch(); }
