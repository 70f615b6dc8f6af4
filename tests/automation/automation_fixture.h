// Helpers for the automation object's tests: a scratch configuration folder so that registration
// never touches the user's registry, the library started once, and calls into an IDispatch by DISPID
// with arguments given in declaration order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "com_objects.h"
#include "tarn-core.h"
#include "velloc.h"

namespace automation_test {

// Points XDG_CONFIG_HOME at a fresh folder for the whole program and starts the library.
class AutomationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/velloc-automation-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    log_ = folder_ + "/debug.log";
    ASSERT_EQ(Velloc_DllInit(velloc::Utf8ToUtf16(log_).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT), 1);
  }
  void TearDown() override {
    Velloc_DllUninit();
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
  std::string log_;
};

// One argument of a call, in declaration order.
struct Arg {
  VARIANT value;
  static Arg I4(int32_t v) {
    Arg a;
    VariantInit(&a.value);
    a.value.vt = VT_I4;
    a.value.lVal = v;
    return a;
  }
  static Arg R8(double v) {
    Arg a;
    VariantInit(&a.value);
    a.value.vt = VT_R8;
    a.value.dblVal = v;
    return a;
  }
  static Arg R4(float v) {
    Arg a;
    VariantInit(&a.value);
    a.value.vt = VT_R4;
    a.value.fltVal = v;
    return a;
  }
  static Arg Text(const char16_t* v) {  // the BSTR is freed by Call
    Arg a;
    VariantInit(&a.value);
    a.value.vt = VT_BSTR;
    a.value.bstrVal = v != nullptr ? SysAllocString(v) : nullptr;
    return a;
  }
};

struct CallResult {
  HRESULT status = E_FAIL;
  VARIANT value{};
  UINT argumentError = 0xFFFFFFFF;
  int32_t Int() const { return value.vt == VT_I4 ? value.lVal : -999999; }
  std::u16string Text() const {
    return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                                : u"<not text>";
  }
};

// Invokes id with the arguments (declaration order); frees the argument texts and the result's.
inline CallResult Call(IDispatch* object, DISPID id, std::vector<Arg> arguments) {
  std::vector<VARIANT> reversed;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(it->value);
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  CallResult result;
  VariantInit(&result.value);
  result.status = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, &result.value,
                                 nullptr, &result.argumentError);
  for (VARIANT& v : reversed) VariantClear(&v);
  return result;
}

// The result's text (and frees it).
inline std::u16string TakeText(CallResult result) {
  std::u16string text = result.Text();
  VariantClear(&result.value);
  return text;
}

}  // namespace automation_test
