// The BSTR and VARIANT helpers a script host calls to exchange values with the automation object,
// under the library's prefix. The platform's own functions keep their well-known names inside the
// library only, so another library of the process that defines the same names never meets them.
#include "com.h"
#include "velloc.h"

extern "C" {

VELLOC_API void Velloc_VariantInit(struct VARIANT* variant) { VariantInit(variant); }

VELLOC_API int32_t Velloc_VariantClear(struct VARIANT* variant) { return VariantClear(variant); }

VELLOC_API char16_t* Velloc_SysAllocString(const char16_t* text) { return SysAllocString(text); }

VELLOC_API void Velloc_SysFreeString(char16_t* text) { SysFreeString(text); }

VELLOC_API uint32_t Velloc_SysStringLen(char16_t* text) { return SysStringLen(text); }

}  // extern "C"
