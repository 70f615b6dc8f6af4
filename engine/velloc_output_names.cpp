// The instance's output file names: its masks (image, HTML copy, link list) expanded with the
// job's URL, page title and image index, and the output-path setter that also picks the image
// type from the path's extension.
#include "output_name.h"
#include "tarn-str.h"
#include "velloc_instance.h"

namespace {

constexpr const char16_t* kHtmlExtension = u"htm";
constexpr const char16_t* kLinkExtension = u"link";

}  // namespace

int Velloc_ExpandMask(VellocStruct* velloc, const char16_t* mask, const char16_t* defaultExtension,
                      char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(mask);
  TARN_CHECK_POINTER(defaultExtension);
  TARN_CHECK_POINTER(buffer);
  OutputNameInputsStruct inputs{};
  inputs.Url = velloc->Url;
  inputs.Title = velloc->Title;
  inputs.ImageWaitLoop = velloc->ImageWaitLoop;
  inputs.ImageIndex = velloc->ImageLoopCount;  // images taken so far = index of the one being named
  return OutputName_Expand(&inputs, mask, defaultExtension, buffer, size);
}

int Velloc_SetOutputPath(VellocStruct* velloc, const char16_t* path) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(path);
  Str_CopyW(velloc->OutputPath, path, VELLOC_LONG_PATH_SIZE);
  velloc->OutputPathTooLong = Str_LengthW(path) >= VELLOC_LONG_PATH_SIZE ? 1 : 0;
  if (velloc->OutputPathTooLong) DEBUG_LOG("Error: Output file name mask is longer than 4095 characters\n");
  char16_t type[VELLOC_PATH_SIZE];
  if (OutputName_ImageTypeFromPath(velloc->OutputPath, type, VELLOC_PATH_SIZE)) {
    Velloc_SetImageType(velloc, type);
  }
  return 1;
}

int Velloc_GetImageFilename(VellocStruct* velloc, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(buffer);
  if (velloc->OutputPathTooLong) {
    if (size >= 1) buffer[0] = 0;
    return 0;
  }
  return Velloc_ExpandMask(velloc, velloc->OutputPath, velloc->ImageType, buffer, size);
}

int Velloc_GetHtmlFilename(VellocStruct* velloc, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(buffer);
  if (velloc->HtmlFilename[0] == 0) {
    return 0;
  }
  return Velloc_ExpandMask(velloc, velloc->HtmlFilename, kHtmlExtension, buffer, size);
}

int Velloc_GetLinkFilename(VellocStruct* velloc, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(buffer);
  if (size >= 1) {
    buffer[0] = 0;
  }
  if (velloc->LinkFilename[0] == 0) {
    return 0;
  }
  return Velloc_ExpandMask(velloc, velloc->LinkFilename, kLinkExtension, buffer, size);
}
