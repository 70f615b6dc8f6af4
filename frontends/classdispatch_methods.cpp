// The method table of the automation object.
#include "classdispatch_methods.h"

#include <array>
#include <vector>

#include "velloc_instance.h"

namespace automation {
namespace {

// Parameter lists. "Value1" and "Value2" are declared VT_DECIMAL and, like the opacity, accept any
// number (single, double or integer).
constexpr PARAMDATA kHandle[] = {{u"Handle", VT_I4}};
// Every parameter list that names an engine starts with the 32-bit "Handle", so scripts pass the
// number from the handle table and never an engine pointer; the lists are shared by all rows of
// the same shape.
constexpr PARAMDATA kHandleInt[] = {{u"Handle", VT_I4}, {u"Value", VT_I4}};
constexpr PARAMDATA kHandleText[] = {{u"Handle", VT_I4}, {u"Value", VT_BSTR}};
// Same shape as kHandleText, but the second parameter is named "ValueText"; the names are what the
// type information built by InterfaceData reports to callers.
constexpr PARAMDATA kHandleUrl[] = {{u"Handle", VT_I4}, {u"ValueText", VT_BSTR}};
// One single-precision number, used by the FloatSetter row for the watermark opacity.
constexpr PARAMDATA kHandleNumber[] = {{u"Handle", VT_I4}, {u"Value", VT_R4}};
// Two numbers, matching the two float arguments of a FloatPairSetter.
constexpr PARAMDATA kHandleTwoNumbers[] = {{u"Handle", VT_I4}, {u"Value1", VT_DECIMAL}, {u"Value2", VT_DECIMAL}};
// No handle here: this list belongs to "DllInit", which takes a text and an integer.
constexpr PARAMDATA kDebugStart[] = {{u"ValueText", VT_BSTR}, {u"ValueInt", VT_I4}};
// An empty list for the rows that take no arguments ("Create", "DllUninit"); it gives
// InterfaceData a parameter count of 0.
constexpr std::span<const PARAMDATA> kNone;

// Each DISPID from 0 to 87 appears exactly once, but "Destroy" (85) comes before "Create" (84).
// Lookups by DISPID do not depend on row order. Row order does decide each method's position in
// the type information. The variant in each row selects how the call is carried out: a Special
// case, or one of the plain operation shapes.
const Method kMethods[] = {
    {u"Stop", 0, kHandle, Action{Velloc_Stop}},
    {u"Open", 1, kHandleUrl, Special::Open},
    {u"GetOutputPath", 2, kHandle, TextGetter{Velloc_GetOutputPath}},
    {u"SetOutputPath", 3, kHandleText, TextSetter{Velloc_SetOutputPath}},
    {u"GetPageTimeout", 4, kHandle, IntGetter{Velloc_GetPageTimeout}},
    {u"SetPageTimeout", 5, kHandleInt, IntSetter{Velloc_SetPageTimeout}},
    {u"GetDocumentWait", 6, kHandle, IntGetter{Velloc_GetDocumentWait}},
    {u"SetDocumentWait", 7, kHandleInt, IntSetter{Velloc_SetDocumentWait}},
    {u"GetImageWait", 8, kHandle, IntGetter{Velloc_GetImageWait}},
    {u"SetImageWait", 9, kHandleInt, IntSetter{Velloc_SetImageWait}},
    {u"GetImageWaitLoop", 10, kHandle, IntGetter{Velloc_GetImageWaitLoop}},
    {u"SetImageWaitLoop", 11, kHandleInt, IntSetter{Velloc_SetImageWaitLoop}},
    {u"GetMetaRefreshTimeout", 12, kHandle, IntGetter{Velloc_GetMetaRefreshTimeout}},
    {u"SetMetaRefreshTimeout", 13, kHandleInt, IntSetter{Velloc_SetMetaRefreshTimeout}},
    {u"GetRedirectMaximum", 14, kHandle, IntGetter{Velloc_GetRedirectMaximum}},
    {u"SetRedirectMaximum", 15, kHandleInt, IntSetter{Velloc_SetRedirectMaximum}},
    {u"GetRedirectCount", 16, kHandle, IntGetter{Velloc_GetRedirectCount}},
    {u"GetRedirectUrl", 17, kHandle, TextPointer{Velloc_GetRedirectUrlPtr}},
    {u"GetUrl", 18, kHandle, TextPointer{Velloc_GetUrlPtr}},
    {u"SetUrl", 19, kHandleText, TextSetter{Velloc_SetUrl}},
    {u"GetTitle", 20, kHandle, TextGetter{Velloc_GetTitle}},
    {u"SetTitle", 21, kHandleText, TextSetter{Velloc_SetTitle}},
    {u"GetMetaKeywords", 22, kHandle, TextGetter{Velloc_GetMetaKeywords}},
    {u"GetMetaDescription", 23, kHandle, TextGetter{Velloc_GetMetaDescription}},
    {u"GetUserAgent", 24, kHandle, TextPointer{Velloc_GetUserAgentPtr}},
    {u"SetUserAgent", 25, kHandleText, TextSetter{Velloc_SetUserAgent}},
    {u"GetCustomHeaders", 26, kHandle, TextPointer{Velloc_GetCustomHeadersPtr}},
    {u"SetCustomHeaders", 27, kHandleText, TextSetter{Velloc_SetCustomHeaders}},
    {u"GetResponseHeaders", 28, kHandle, TextPointer{Velloc_GetResponseHeadersPtr}},
    {u"GetPostData", 29, kHandle, TextGetter{Velloc_GetPostData}},
    {u"SetPostData", 30, kHandleText, TextSetter{Velloc_SetPostData}},
    {u"GetUsername", 31, kHandle, TextPointer{Velloc_GetUsernamePtr}},
    {u"SetUsername", 32, kHandleText, TextSetter{Velloc_SetUsername}},
    {u"GetPassword", 33, kHandle, TextPointer{Velloc_GetPasswordPtr}},
    {u"SetPassword", 34, kHandleText, TextSetter{Velloc_SetPassword}},
    {u"GetDisableActiveX", 35, kHandle, IntGetter{Velloc_GetDisableActiveX}},
    {u"SetDisableActiveX", 36, kHandleInt, IntSetter{Velloc_SetDisableActiveX}},
    {u"GetDisableScripts", 37, kHandle, IntGetter{Velloc_GetDisableScripts}},
    {u"SetDisableScripts", 38, kHandleInt, IntSetter{Velloc_SetDisableScripts}},
    {u"GetBrowserWidth", 39, kHandle, IntGetter{Velloc_GetBrowserWidth}},
    {u"SetBrowserWidth", 40, kHandleInt, IntSetter{Velloc_SetBrowserWidth}},
    {u"GetBrowserHeight", 41, kHandle, IntGetter{Velloc_GetBrowserHeight}},
    {u"SetBrowserHeight", 42, kHandleInt, IntSetter{Velloc_SetBrowserHeight}},
    {u"GetBrowserWidthMinimum", 43, kHandle, IntGetter{Velloc_GetBrowserWidthMinimum}},
    {u"SetBrowserWidthMinimum", 44, kHandleInt, IntSetter{Velloc_SetBrowserWidthMinimum}},
    {u"GetBrowserHeightMinimum", 45, kHandle, IntGetter{Velloc_GetBrowserHeightMinimum}},
    {u"SetBrowserHeightMinimum", 46, kHandleInt, IntSetter{Velloc_SetBrowserHeightMinimum}},
    {u"GetBrowserWidthMaximum", 47, kHandle, IntGetter{Velloc_GetBrowserWidthMaximum}},
    {u"SetBrowserWidthMaximum", 48, kHandleInt, IntSetter{Velloc_SetBrowserWidthMaximum}},
    {u"GetBrowserHeightMaximum", 49, kHandle, IntGetter{Velloc_GetBrowserHeightMaximum}},
    {u"SetBrowserHeightMaximum", 50, kHandleInt, IntSetter{Velloc_SetBrowserHeightMaximum}},
    {u"GetBrowserVisible", 51, kHandle, IntGetter{Velloc_GetBrowserVisible}},
    {u"SetBrowserVisible", 52, kHandleInt, IntSetter{Velloc_SetBrowserVisible}},
    {u"GetHttpCode", 53, kHandle, IntGetter{Velloc_GetHttpCode}},
    {u"GetImageFilename", 54, kHandle, TextGetter{Velloc_GetImageFilename}},
    {u"GetImageType", 55, kHandle, TextGetter{Velloc_GetImageType}},
    {u"SetImageType", 56, kHandleText, TextSetter{Velloc_SetImageType}},
    {u"GetImageWidth", 57, kHandle, IntGetter{Velloc_GetImageWidth}},
    {u"SetImageWidth", 58, kHandleInt, IntSetter{Velloc_SetImageWidth}},
    {u"GetImageHeight", 59, kHandle, IntGetter{Velloc_GetImageHeight}},
    {u"SetImageHeight", 60, kHandleInt, IntSetter{Velloc_SetImageHeight}},
    {u"GetImageWidthMaximum", 61, kHandle, IntGetter{Velloc_GetImageWidthMaximum}},
    {u"SetImageWidthMaximum", 62, kHandleInt, IntSetter{Velloc_SetImageWidthMaximum}},
    {u"GetImageHeightMaximum", 63, kHandle, IntGetter{Velloc_GetImageHeightMaximum}},
    {u"SetImageHeightMaximum", 64, kHandleInt, IntSetter{Velloc_SetImageHeightMaximum}},
    {u"GetImageQuality", 65, kHandle, IntGetter{Velloc_GetImageQuality}},
    {u"SetImageQuality", 66, kHandleInt, IntSetter{Velloc_SetImageQuality}},
    {u"GetImageGrayscale", 67, kHandle, IntGetter{Velloc_GetImageGrayscale}},
    {u"SetImageGrayscale", 68, kHandleInt, IntSetter{Velloc_SetImageGrayscale}},
    {u"GetImageSaveToDisk", 69, kHandle, IntGetter{Velloc_GetImageSaveToDisk}},
    {u"SetImageSaveToDisk", 70, kHandleInt, IntSetter{Velloc_SetImageSaveToDisk}},
    {u"SetWatermarkFilename", 71, kHandleText, TextSetter{Velloc_SetWatermarkFilename}},
    {u"SetWatermarkPosition", 72, kHandleTwoNumbers, FloatPairSetter{Velloc_SetWatermarkPosition}},
    {u"SetWatermarkOpacity", 73, kHandleNumber, FloatSetter{Velloc_SetWatermarkOpacity}},
    {u"GetCsvFilename", 74, kHandle, TextGetter{Velloc_GetCsvFilename}},
    {u"SetCsvFilename", 75, kHandleText, TextSetter{Velloc_SetCsvFilename}},
    {u"GetHtmlFilename", 76, kHandle, TextGetter{Velloc_GetHtmlFilename}},
    {u"SetHtmlFilename", 77, kHandleText, TextSetter{Velloc_SetHtmlFilename}},
    {u"GetLinkFilename", 78, kHandle, TextGetter{Velloc_GetLinkFilename}},
    {u"SetLinkFilename", 79, kHandleText, TextSetter{Velloc_SetLinkFilename}},
    {u"GetError", 80, kHandle, TextPointer{Velloc_GetErrorPtr}},
    {u"GetVerbose", 81, kHandle, IntGetter{Velloc_GetVerbose}},
    {u"SetVerbose", 82, kHandleInt, IntSetter{Velloc_SetVerbose}},
    {u"ValidHandle", 83, kHandle, Special::ValidHandle},
    {u"Destroy", 85, kHandle, Special::Destroy},
    {u"Create", 84, kNone, Special::Create},
    {u"DllInit", 86, kDebugStart, Special::DllInit},
    {u"DllUninit", 87, kNone, Special::DllUninit},
};

}  // namespace

// The rows in table order, over the static array itself, so the span stays valid for the program's
// lifetime.
std::span<const Method> Methods() { return kMethods; }

// A linear search over the table. It returns the first row whose DISPID matches. Example: 85 finds
// the "Destroy" row even though that row sits at position 84. An unknown DISPID, such as 88,
// returns null.
const Method* FindMethod(DISPID id) {
  for (const Method& method : kMethods) {
    if (method.id == id) return &method;
  }
  return nullptr;
}

const INTERFACEDATA& InterfaceData() {
  // Built once, on the first call; the function-local static makes that first initialization
  // thread-safe. The vector must outlive the INTERFACEDATA below, which points into it.
  static const std::vector<METHODDATA> rows = [] {
    std::vector<METHODDATA> built;
    // The method's index in table order, not its DISPID: "Destroy" gets 84 and "Create" gets 85,
    // the reverse of their DISPIDs.
    UINT position = 0;
    for (const Method& method : kMethods) {
      // Every method is described as a stdcall method returning VT_I4. Its argument count is the
      // length of its parameter list, so "Stop" gets 1, "SetWatermarkPosition" gets 3 and "Create"
      // gets 0.
      built.push_back(METHODDATA{method.name, method.parameters.data(), method.id, position++, CC_STDCALL,
                                 static_cast<UINT>(method.parameters.size()), DISPATCH_METHOD, VT_I4});
    }
    return built;
  }();
  // Points at the vector's storage, which is never changed after it is built, so the pointer stays
  // valid.
  static const INTERFACEDATA data{rows.data(), static_cast<UINT>(rows.size())};
  return data;
}

}  // namespace automation
