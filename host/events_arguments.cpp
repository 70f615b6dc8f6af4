// Reading the arguments of a browser event as the control passes them: last declared first, plain
// or by reference, and tolerant of a missing argument.
#include "events_record.h"

// Arguments arrive last-declared first. For NewWindow3 (ppDisp, Cancel, dwFlags, bstrUrlContext,
// bstrUrl), fromLast 3 is Cancel, and for NewWindow2 (ppDisp, Cancel), fromLast 0 is Cancel. An
// index at or past cArgs, or missing params, gives null. The result may be the slot itself or a
// variant it refers to.
const VARIANT* EventArguments::Value(UINT fromLast) const {
  if (params == nullptr || params->rgvarg == nullptr || fromLast >= params->cArgs) return nullptr;
  return VariantDeref(&params->rgvarg[fromLast]);
}

IDispatch* EventArguments::Dispatch(UINT fromLast) const {
  const VARIANT* value = Value(fromLast);
  if (value == nullptr) return nullptr;
  if (value->vt == VT_DISPATCH) return value->pdispVal;
  if (value->vt == (VT_DISPATCH | VT_BYREF) && value->ppdispVal != nullptr) return *value->ppdispVal;
  return nullptr;
}

const char16_t* EventArguments::Text(UINT fromLast) const {
  const VARIANT* value = Value(fromLast);
  if (value == nullptr) return nullptr;
  if (value->vt == VT_BSTR) return value->bstrVal;
  if (value->vt == (VT_BSTR | VT_BYREF) && value->pbstrVal != nullptr) return *value->pbstrVal;
  return nullptr;
}

// Plain and by-reference four-byte integers are read directly. Any other type is converted to
// VT_I4 in a scratch variant, which is cleared afterwards. Empty, null, a null reference or a
// failed conversion all give absent.
LONG EventArguments::Number(UINT fromLast, LONG absent) const {
  const VARIANT* value = Value(fromLast);
  if (value == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL) return absent;
  switch (value->vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return value->lVal;
    case VT_I4 | VT_BYREF:
    case VT_UI4 | VT_BYREF:
    case VT_INT | VT_BYREF:
    case VT_UINT | VT_BYREF:
      return value->plVal != nullptr ? *value->plVal : absent;
    default:
      break;
  }
  VARIANT number;
  VariantInit(&number);
  LONG result = absent;
  if (SUCCEEDED(VariantChangeType(&number, value, 0, VT_I4))) result = number.lVal;
  VariantClear(&number);
  return result;
}

bool EventArguments::Flag(UINT fromLast) const {
  const VARIANT* value = Value(fromLast);
  if (value == nullptr) return false;
  if (value->vt == VT_BOOL) return value->boolVal != VARIANT_FALSE;
  if (value->vt == (VT_BOOL | VT_BYREF) && value->pboolVal != nullptr) return *value->pboolVal != VARIANT_FALSE;
  return false;
}

// Only a flag the caller can see is written: a by-reference bool, or a bool reached through
// another variant. A plain bool sitting in the argument array itself is left alone and gives
// false.
bool EventArguments::SetFlag(UINT fromLast) const {
  const VARIANT* value = Value(fromLast);
  if (value == nullptr) return false;
  if (value->vt == (VT_BOOL | VT_BYREF) && value->pboolVal != nullptr) {
    *value->pboolVal = VARIANT_TRUE;
    return true;
  }
  // A flag held in a variant the caller passed by reference: the variant itself is the caller's.
  if (value->vt == VT_BOOL && value != &params->rgvarg[fromLast]) {
    const_cast<VARIANT*>(value)->boolVal = VARIANT_TRUE;
    return true;
  }
  return false;
}

// Each % is doubled and surrogate pairs stay whole. Output stops before a unit that would not fit
// in size - 1 and is always terminated. For "50%" with size 5 the result is "50%%"; with size 4
// the doubled % does not fit, giving "50".
void Events_DoublePercent(const char16_t* text, char16_t* buffer, int size) {
  if (size < 1) return;
  int length = 0;
  for (const char16_t* c = text; *c != 0; ++c) {
    // A high surrogate not followed by a low one counts as a single unit.
    const bool highSurrogate = *c >= 0xD800 && *c <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF;
    const int units = (*c == u'%' || highSurrogate) ? 2 : 1;
    if (length + units > size - 1) break;
    buffer[length++] = *c;
    if (*c == u'%') {
      buffer[length++] = u'%';
    } else if (highSurrogate) {
      buffer[length++] = *++c;
    }
  }
  buffer[length] = 0;
}
