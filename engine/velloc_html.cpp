// The HTML copy of a captured page: the top document as the browser serialises it (the live DOM
// after scripts ran, not the bytes the server sent), saved through the document's IPersistFile.
#include <string>

#include "com.h"
#include "image_file.h"
#include "velloc_driver.h"
#include "velloc_page.h"
#include "velloc_results.h"

using velloc::ComPtr;

namespace {

constexpr int kFileNameSize = 4096;

}  // namespace

int Velloc_SaveHtml(VellocStruct* velloc, IHTMLDocument2* /*document: the copy is always of the top document*/) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  char16_t fileName[kFileNameSize];
  if (!Velloc_GetHtmlFilename(velloc, fileName, kFileNameSize) || fileName[0] == 0) return 1;

  ComPtr<IHTMLDocument2> top;
  if (!Velloc_GetTopDocument(velloc, velloc->TopDispatch, top.Put()) || !top) {
    Velloc_SetError(velloc, u"Unable to get document from frame dispatch (chk permissions)");
    Velloc_Stop(velloc);
    return 0;
  }
  ComPtr<IPersistFile> persist;
  if (FAILED(top->QueryInterface(IID_IPersistFile, persist.PutVoid())) || !persist) return 0;

  const std::string path = ImagePath_ToUtf8(fileName);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) ImagePath_MakeDirectories(path.substr(0, slash));
  DEBUG_LOG("Saving web page html [%!s]\n", fileName);
  const HRESULT hr = persist->Save(fileName, TRUE);
  if (FAILED(hr)) {
    // The control writes the copy before it answers, so a failure here is known and reported.
    DEBUG_LOG("Error: Unable to save web page html [%!s] [%08x]\n", fileName, static_cast<unsigned>(hr));
    return 0;
  }
  return 1;
}
