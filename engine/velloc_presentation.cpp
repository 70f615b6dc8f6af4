// How the page is shown for its picture: lazy content scrolled into the page, motion frozen, an
// app's scrolling pane grown, emulated media features, and the picture of one element.
#include "velloc_presentation.h"

#include <algorithm>
#include <cmath>

#include "com_ole.h"
#include "tarn-core.h"
#include "tarn-str.h"

using velloc::ComPtr;

namespace {

// A flag of the presentation settings; the option table has already held its value to 0 or 1.
int SetFlag(VellocStruct* velloc, int32_t* field, int32_t on) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  *field = on == 1 ? 1 : 0;
  return 1;
}

// Returns an empty pointer when there is no OLE object or the query fails, so every caller checks
// it before use.
ComPtr<IPagePresentation> PresentationOf(VellocStruct* velloc) {
  ComPtr<IPagePresentation> presentation;
  if (velloc->OleObject != nullptr) velloc->OleObject->QueryInterface(IID_IPagePresentation, presentation.PutVoid());
  return presentation;
}

}  // namespace

extern "C" {

// The four flag setters share SetFlag: a value of 1 turns the step on, and any other value stores
// 0.
int Velloc_SetScrollLazy(VellocStruct* velloc, int32_t on) {
  return SetFlag(velloc, &velloc->ScrollLazy, on);
}

int Velloc_SetFreezeMotion(VellocStruct* velloc, int32_t on) {
  return SetFlag(velloc, &velloc->FreezeMotion, on);
}

int Velloc_SetExpandPane(VellocStruct* velloc, int32_t on) {
  return SetFlag(velloc, &velloc->ExpandPane, on);
}

int Velloc_SetReducedMotion(VellocStruct* velloc, int32_t on) {
  return SetFlag(velloc, &velloc->ReducedMotion, on);
}

// The match ignores case, and the listed spelling is the one stored, so "DARK" is kept as "dark"
// and an empty scheme clears it.
int Velloc_SetColorScheme(VellocStruct* velloc, const char16_t* scheme) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(scheme);
  for (const char16_t* known : {u"", u"light", u"dark"}) {
    if (Str_CompareNoCaseW(scheme, known)) {
      Str_CopyW(velloc->ColorScheme, known, VELLOC_COLOR_SCHEME_SIZE);
      return 1;
    }
  }
  // An unknown scheme keeps the previous value.
  DEBUG_LOG("Error: ColorScheme must be light or dark [%!s]\n", scheme);
  return 0;
}

int Velloc_SetSelector(VellocStruct* velloc, const char16_t* selector) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(selector);
  if (Str_LengthW(selector) >= VELLOC_SELECTOR_SIZE) {
    // A cut selector would match something else.
    DEBUG_LOG("Error: Selector is longer than %d characters\n", VELLOC_SELECTOR_SIZE - 1);
    return 0;
  }
  Str_CopyW(velloc->Selector, selector, VELLOC_SELECTOR_SIZE);
  return 1;
}

int Velloc_SetScale(VellocStruct* velloc, float scale) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  // Written as a negated range test so that NaN is also refused, since every comparison with NaN
  // is false.
  if (!(scale >= 1.0f && scale <= 4.0f)) {
    DEBUG_LOG("Error: Scale must be from 1 to 4 [%f]\n", static_cast<double>(scale));
    return 0;
  }
  velloc->Scale = scale;
  return 1;
}

float Velloc_ImageScale(const VellocStruct* velloc) {
  // Any stored value outside 1 to 4 counts as 1, so later callers never scale by a bad factor.
  return velloc->Scale >= 1.0f && velloc->Scale <= 4.0f ? velloc->Scale : 1.0f;
}

int32_t Velloc_ToImagePixels(const VellocStruct* velloc, int32_t pagePixels) {
  // In double: a float holds whole numbers exactly only up to 2^24, and page sizes go beyond.
  const double pixels = std::round(static_cast<double>(pagePixels) * Velloc_ImageScale(velloc));
  // Clamped before the cast, because the conversion of an out-of-range double is undefined: for
  // example, 2,000,000,000 at scale 4 gives 8e9, which becomes INT32_MAX.
  return static_cast<int32_t>(std::clamp(pixels, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

void Velloc_ApplyMediaFeatures(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  ComPtr<IPagePresentation> presentation = PresentationOf(velloc);
  if (!presentation) return;
  // The scale is sent on every call, while the media features are sent only when a scheme or
  // reduced motion is asked for.
  presentation->SetPictureScale(Velloc_ImageScale(velloc));
  if (velloc->ColorScheme[0] != 0 || velloc->ReducedMotion == 1) {
    presentation->SetMediaFeatures(velloc->ColorScheme, velloc->ReducedMotion == 1);
  }
}

void Velloc_PresentPage(VellocStruct* velloc, int32_t waitMs) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  // Returns before asking for the interface when none of the three steps is on.
  if (velloc->ScrollLazy != 1 && velloc->FreezeMotion != 1 && velloc->ExpandPane != 1) return;
  ComPtr<IPagePresentation> presentation = PresentationOf(velloc);
  if (!presentation) return;
  // S_FALSE means the end of the page was not reached within the wait; this is only logged, and
  // the freeze and pane steps still run.
  if (velloc->ScrollLazy == 1 && waitMs > 0 && presentation->ScrollThrough(static_cast<DWORD>(waitMs)) == S_FALSE) {
    DEBUG_LOG("Error: The page was not scrolled through to its end within %dms\n", waitMs);
  }
  if (velloc->FreezeMotion == 1) presentation->FreezeMotion();
  if (velloc->ExpandPane == 1 && presentation->ExpandPane() == S_FALSE) {
    DEBUG_LOG("The page has no scrolling pane to expand\n");
  }
}

int Velloc_PictureArea(VellocStruct* velloc, RECT* area) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(area);
  // In pixels of the image.
  *area = RECT{0, 0, Velloc_ToImagePixels(velloc, velloc->CurrentBrowserWidth),
               Velloc_ToImagePixels(velloc, velloc->CurrentBrowserHeight)};
  ComPtr<IPagePresentation> presentation = PresentationOf(velloc);
  // For the whole page, the origin goes back to 0,0 so that an element chosen for an earlier
  // picture does not shift this one.
  if (velloc->Selector[0] == 0) {
    if (presentation) presentation->SetPictureOrigin(0, 0);
    return 0;
  }
  RECT element{};
  // Without the interface, found is E_FAIL and is reported as no match.
  const HRESULT found = presentation ? presentation->FindElement(velloc->Selector, &element) : E_FAIL;
  if (found == E_INVALIDARG) {
    Velloc_SetError(velloc, u"Invalid selector [%s]", velloc->Selector);
    return -1;
  }
  if (found != S_OK) {
    Velloc_SetError(velloc, u"No element matches the selector [%s]", velloc->Selector);
    return -1;
  }
  // The part of the element that lies on the page.
  element.left = std::max<LONG>(element.left, 0);
  element.top = std::max<LONG>(element.top, 0);
  element.right = std::min<LONG>(element.right, velloc->CurrentBrowserWidth);
  element.bottom = std::min<LONG>(element.bottom, velloc->CurrentBrowserHeight);
  // An element that is empty after clipping, or an origin the page refuses, gives -1.
  if (element.right - element.left < 1 || element.bottom - element.top < 1 ||
      FAILED(presentation->SetPictureOrigin(element.left, element.top))) {
    Velloc_SetError(velloc, u"The element of the selector is not on the page [%s]", velloc->Selector);
    return -1;
  }
  *area = RECT{0, 0, element.right - element.left, element.bottom - element.top};
  // The area is measured in page pixels and then scaled, so 300x718 at scale 2 becomes 600x1436.
  area->right = Velloc_ToImagePixels(velloc, area->right);
  area->bottom = Velloc_ToImagePixels(velloc, area->bottom);
  return 1;
}

}  // extern "C"
