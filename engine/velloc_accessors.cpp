// Getters and setters of the instance's settings and results, exported and internal. Setters
// store numbers unchanged (no clamping, no validation) and cut texts at their field's capacity;
// getters copy into the caller's buffer, cut and terminated. Every accessor checks its handle and
// pointer arguments first: a bad one is a fatal assertion.
#include "tarn-str.h"
#include "velloc_instance.h"

namespace {

// Copies at most size - 1 characters and terminates; a size below 1 copies nothing.
void CopyOut(char16_t* buffer, int size, const char16_t* field) {
  // A size of 0 or below leaves the buffer untouched, so nothing is written, not even a
  // terminator.
  if (size >= 1) {
    Str_CopyW(buffer, field, size);
  }
}

}  // namespace

// The accessor shapes. The checks expand inside each accessor so that an assertion names the
// accessor's own line.
#define VELLOC_NUMBER_GETTER(function, type, field)   \
  int function(VellocStruct* velloc, type* value) {   \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);            \
    TARN_CHECK_POINTER(value);                        \
    *value = velloc->field;                           \
    return 1;                                         \
  }

// The setter checks only the handle, since a number has no pointer to check. Any value is stored
// as it comes, including negatives and zero.
#define VELLOC_NUMBER_SETTER(function, type, field)   \
  int function(VellocStruct* velloc, type value) {    \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);            \
    velloc->field = value;                            \
    return 1;                                         \
  }

// Generates a getter and a setter for one field, with the same `type` for both. The field must be
// assignable to and from `type`.
#define VELLOC_NUMBER_ACCESSORS(getter, setter, type, field) \
  VELLOC_NUMBER_GETTER(getter, type, field)                  \
  VELLOC_NUMBER_SETTER(setter, type, field)

// `size` is the caller's buffer capacity in `char16_t` units. The buffer pointer is checked even
// when `size` allows no copy.
#define VELLOC_TEXT_GETTER(function, field)                              \
  int function(VellocStruct* velloc, char16_t* buffer, int size) {       \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);                               \
    TARN_CHECK_POINTER(buffer);                                          \
    CopyOut(buffer, size, velloc->field);                                \
    return 1;                                                            \
  }

// Copies at most the field's capacity - 1 characters, always terminated.
#define VELLOC_TEXT_SETTER(function, field)                              \
  int function(VellocStruct* velloc, const char16_t* text) {             \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);                               \
    TARN_CHECK_POINTER(text);                                            \
    Str_CopyW(velloc->field, text, (int)(sizeof velloc->field / sizeof velloc->field[0])); \
    return 1;                                                            \
  }

// Generates a text getter and setter for one field. The setter's cut comes from the field's own
// array size, and the getter's cut from the caller's `size`.
#define VELLOC_TEXT_ACCESSORS(getter, setter, field) \
  VELLOC_TEXT_GETTER(getter, field)                  \
  VELLOC_TEXT_SETTER(setter, field)

// The address of the instance's own buffer; valid until the field is written again or the
// instance is destroyed.
#define VELLOC_TEXT_POINTER(function, field)                             \
  int function(VellocStruct* velloc, const char16_t** text) {            \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);                               \
    TARN_CHECK_POINTER(text);                                            \
    *text = velloc->field;                                               \
    return 1;                                                            \
  }

// ---- Exported -----------------------------------------------------------------------------------

VELLOC_TEXT_GETTER(Velloc_GetOutputPath, OutputPath)

VELLOC_NUMBER_ACCESSORS(Velloc_GetPageTimeout, Velloc_SetPageTimeout, int32_t, PageTimeout)
VELLOC_NUMBER_ACCESSORS(Velloc_GetDocumentWait, Velloc_SetDocumentWait, int32_t, DocumentWait)
VELLOC_NUMBER_ACCESSORS(Velloc_GetDocumentWaitFlash, Velloc_SetDocumentWaitFlash, int32_t, DocumentWaitFlash)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageWait, Velloc_SetImageWait, int32_t, ImageWait)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageWaitLoop, Velloc_SetImageWaitLoop, int32_t, ImageWaitLoop)
VELLOC_NUMBER_ACCESSORS(Velloc_GetMetaRefreshTimeout, Velloc_SetMetaRefreshTimeout, int32_t, MetaRefreshTimeout)
VELLOC_NUMBER_ACCESSORS(Velloc_GetPageMemory, Velloc_SetPageMemory, int32_t, PageMemory)

VELLOC_NUMBER_ACCESSORS(Velloc_GetRedirectMaximum, Velloc_SetRedirectMaximum, int32_t, RedirectMaximum)
VELLOC_NUMBER_GETTER(Velloc_GetRedirectCount, int32_t, RedirectCount)
VELLOC_TEXT_GETTER(Velloc_GetRedirectUrl, RedirectUrl)

VELLOC_TEXT_GETTER(Velloc_GetUrl, Url)
VELLOC_TEXT_ACCESSORS(Velloc_GetTitle, Velloc_SetTitle, Title)
VELLOC_TEXT_GETTER(Velloc_GetMetaKeywords, MetaKeywords)
VELLOC_TEXT_GETTER(Velloc_GetMetaDescription, MetaDescription)
VELLOC_NUMBER_ACCESSORS(Velloc_GetHttpCode, Velloc_SetHttpCode, int32_t, HttpCode)
VELLOC_TEXT_GETTER(Velloc_GetResponseHeaders, ResponseHeaders)

VELLOC_TEXT_ACCESSORS(Velloc_GetUserAgent, Velloc_SetUserAgent, UserAgent)
VELLOC_TEXT_ACCESSORS(Velloc_GetCustomHeaders, Velloc_SetCustomHeaders, CustomHeaders)
VELLOC_TEXT_ACCESSORS(Velloc_GetPostData, Velloc_SetPostData, PostData)
VELLOC_TEXT_SETTER(Velloc_SetUsername, Username)
VELLOC_TEXT_SETTER(Velloc_SetPassword, Password)
VELLOC_NUMBER_ACCESSORS(Velloc_GetDisableActiveX, Velloc_SetDisableActiveX, int32_t, DisableActiveX)
VELLOC_NUMBER_ACCESSORS(Velloc_GetDisableScripts, Velloc_SetDisableScripts, int32_t, DisableScripts)

VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserWidth, Velloc_SetBrowserWidth, int32_t, BrowserWidth)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserHeight, Velloc_SetBrowserHeight, int32_t, BrowserHeight)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserWidthMinimum, Velloc_SetBrowserWidthMinimum, int32_t, BrowserWidthMinimum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserHeightMinimum, Velloc_SetBrowserHeightMinimum, int32_t, BrowserHeightMinimum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserWidthMaximum, Velloc_SetBrowserWidthMaximum, int32_t, BrowserWidthMaximum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserHeightMaximum, Velloc_SetBrowserHeightMaximum, int32_t, BrowserHeightMaximum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserVisible, Velloc_SetBrowserVisible, int32_t, BrowserVisible)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserZoom, Velloc_SetBrowserZoom, float, BrowserZoom)

VELLOC_TEXT_ACCESSORS(Velloc_GetImageType, Velloc_SetImageType, ImageType)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageWidth, Velloc_SetImageWidth, int32_t, ImageWidth)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageHeight, Velloc_SetImageHeight, int32_t, ImageHeight)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageWidthMaximum, Velloc_SetImageWidthMaximum, int32_t, ImageWidthMaximum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageHeightMaximum, Velloc_SetImageHeightMaximum, int32_t, ImageHeightMaximum)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageQuality, Velloc_SetImageQuality, int32_t, ImageQuality)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageGrayscale, Velloc_SetImageGrayscale, int32_t, ImageGrayscale)
VELLOC_NUMBER_ACCESSORS(Velloc_GetImageSaveToDisk, Velloc_SetImageSaveToDisk, int32_t, ImageSaveToDisk)

int Velloc_SetImageCrop(VellocStruct* velloc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The four edges are stored as given. Nothing checks that left lies before right or top before
  // bottom.
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  velloc->ImageCrop = VellocCrop{left, top, right, bottom};
  return 1;
}

// Only a setter for the watermark file exists here; the name cannot be read back through this
// file.
VELLOC_TEXT_SETTER(Velloc_SetWatermarkFilename, WatermarkFilename)

int Velloc_SetWatermarkPosition(VellocStruct* velloc, float x, float y) {
  // Both coordinates are written in the one call, with no range check.
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  velloc->WatermarkPositionX = x;
  velloc->WatermarkPositionY = y;
  return 1;
}

// Opacity is stored unchanged, so a value outside any expected range passes through.
VELLOC_NUMBER_SETTER(Velloc_SetWatermarkOpacity, float, WatermarkOpacity)

VELLOC_TEXT_SETTER(Velloc_SetHtmlFilename, HtmlFilename)
VELLOC_TEXT_SETTER(Velloc_SetLinkFilename, LinkFilename)
VELLOC_TEXT_ACCESSORS(Velloc_GetCsvFilename, Velloc_SetCsvFilename, CsvFilename)

VELLOC_NUMBER_ACCESSORS(Velloc_GetVerbose, Velloc_SetVerbose, int32_t, Verbose)

VELLOC_NUMBER_ACCESSORS(Velloc_GetParentWindow, Velloc_SetParentWindow, HWND, ParentWindow)
VELLOC_NUMBER_ACCESSORS(Velloc_GetBrowserWindow, Velloc_SetBrowserWindow, HWND, BrowserWindow)
VELLOC_NUMBER_GETTER(Velloc_GetWindow, HWND, Window)
VELLOC_NUMBER_ACCESSORS(Velloc_GetTopDispatch, Velloc_SetTopDispatch, IDispatch*, TopDispatch)

// ---- Internal -----------------------------------------------------------------------------------

// A URL longer than its field is kept cut (for the result record) and marked: its job fails.
int Velloc_SetUrl(VellocStruct* velloc, const char16_t* url) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(url);
  Str_CopyW(velloc->Url, url, VELLOC_URL_SIZE);
  // The cut uses `VELLOC_URL_SIZE` rather than the field's `sizeof`. The flag is set again on
  // every call. A URL of `VELLOC_URL_SIZE - 1` characters fits and clears the flag; one more
  // character sets it. A later shorter URL clears it.
  velloc->UrlTooLong = Str_LengthW(url) > VELLOC_URL_SIZE - 1 ? 1 : 0;
  return 1;
}
// `NavigatedUrl` is cut like other texts but, unlike `Url`, sets no flag. The pointer getters
// below hand out the instance's own buffers, `Username` and `Password` included, with no copy.
VELLOC_TEXT_SETTER(Velloc_SetNavigatedUrl, NavigatedUrl)
VELLOC_TEXT_POINTER(Velloc_GetUrlPtr, Url)
VELLOC_TEXT_POINTER(Velloc_GetNavigatedUrlPtr, NavigatedUrl)
VELLOC_TEXT_POINTER(Velloc_GetUserAgentPtr, UserAgent)
VELLOC_TEXT_POINTER(Velloc_GetCustomHeadersPtr, CustomHeaders)
VELLOC_TEXT_POINTER(Velloc_GetResponseHeadersPtr, ResponseHeaders)
VELLOC_TEXT_POINTER(Velloc_GetRedirectUrlPtr, RedirectUrl)
VELLOC_TEXT_POINTER(Velloc_GetUsernamePtr, Username)
VELLOC_TEXT_POINTER(Velloc_GetPasswordPtr, Password)

VELLOC_NUMBER_ACCESSORS(Velloc_GetRedirectPending, Velloc_SetRedirectPending, int32_t, RedirectPending)
VELLOC_NUMBER_SETTER(Velloc_SetFlashDetected, int32_t, FlashDetected)
VELLOC_NUMBER_ACCESSORS(Velloc_GetIgnoreErrors, Velloc_SetIgnoreErrors, int32_t, IgnoreErrors)
VELLOC_NUMBER_SETTER(Velloc_SetImageResolution, int32_t, ImageResolution)
VELLOC_NUMBER_SETTER(Velloc_SetBrowserPrint, int32_t, BrowserPrint)

int Velloc_IsDocumentCompleteDone(VellocStruct* velloc) {
  // Any nonzero value of the field is reported as 1, so callers see only 0 or 1.
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  return velloc->DocumentCompleteDone != 0 ? 1 : 0;
}
