// The link list of a captured page: one line per element with an href, placed where the link shows
// in the saved image ("target [left,top,width,height]"), for the page and for each of its frames.
// Script links are left out: they lead nowhere outside the page.
#include <stdio.h>

#include <string>
#include <vector>

#include "com.h"
#include "element_walk.h"
#include "image_file.h"
#include "tarn-str.h"
#include "velloc_page.h"
#include "velloc_page_parts.h"
#include "velloc_results.h"

using velloc::ComPtr;
using velloc::ScopedVariant;

namespace {

constexpr int kFileNameSize = 4096;

int32_t Scaled(int32_t value, int32_t offset, float factor) {
  return static_cast<int32_t>(static_cast<float>(value - offset) * factor);
}

bool ContainsScriptScheme(const char16_t* text) {
  return std::u16string_view(text).find(u"javascript:") != std::u16string_view::npos;
}

// The link target of an element, or false when it has none worth listing.
bool LinkTarget(IHTMLElement* element, ScopedVariant& href) {
  BSTR name = SysAllocString(u"href");
  const HRESULT hr = element->getAttribute(name, 0, &href);
  SysFreeString(name);
  const VARIANT& value = href.Get();
  if (FAILED(hr) || value.vt != VT_BSTR || value.bstrVal == nullptr || value.bstrVal[0] == 0) return false;
  return !ContainsScriptScheme(value.bstrVal);
}

void WriteLine(FILE* file, const char16_t* target, int32_t left, int32_t top, int32_t width, int32_t height) {
  int length = 0;
  Str_FormatLength(&length, "%!s [%d,%d,%d,%d]\n", target, left, top, width, height);
  std::vector<char> line(static_cast<size_t>(length) + 2, 0);
  Str_Format(line.data(), static_cast<int>(line.size()), "%!s [%d,%d,%d,%d]\n", target, left, top, width, height);
  fputs(line.data(), file);
}

// The frame element (as an element) and the document of one frame window of the collection.
bool FrameAt(VellocStruct* velloc, IHTMLFramesCollection2* frames, LONG index, ComPtr<IHTMLElement>& element,
             ComPtr<IHTMLDocument2>& document) {
  VARIANT position;
  VariantInit(&position);
  position.vt = VT_I4;
  position.lVal = index;
  ScopedVariant item;
  if (FAILED(frames->item(&position, &item)) || item.Get().vt != VT_DISPATCH || !item.Get().pdispVal) return false;
  ComPtr<IHTMLWindow2> window;
  ComPtr<IHTMLWindow4> window4;
  ComPtr<IHTMLFrameBase> frameBase;
  IDispatch* dispatch = item.Get().pdispVal;
  if (FAILED(dispatch->QueryInterface(IID_IHTMLWindow2, window.PutVoid())) || !window) return false;
  if (FAILED(dispatch->QueryInterface(IID_IHTMLWindow4, window4.PutVoid())) || !window4) return false;
  if (FAILED(window4->get_frameElement(frameBase.Put())) || !frameBase) return false;
  if (FAILED(frameBase->QueryInterface(IID_IHTMLElement, element.PutVoid())) || !element) return false;
  return Velloc_GetWindowDocument(velloc, window.Get(), document.Put()) && document;
}

}  // namespace

int Velloc_WriteLinkList(VellocStruct* velloc, IHTMLDocument2* document) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  char16_t fileName[kFileNameSize];
  if (!Velloc_GetLinkFilename(velloc, fileName, kFileNameSize) || fileName[0] == 0) return 0;

  const std::string path = ImagePath_ToUtf8(fileName);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) ImagePath_MakeDirectories(path.substr(0, slash));
  DEBUG_LOG("Saving web page links [%!s]\n", fileName);

  // Without the file the walk still runs, so that the same document calls happen either way.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) DEBUG_LOG("Error: Unable to open file to dump links\n");

  if (document != nullptr) {
    Velloc_WriteDocumentLinks(velloc, document, nullptr, file);
    // Only the first level of frames: their own frames are not visited.
    ComPtr<IHTMLFramesCollection2> frames;
    LONG count = 0;
    if (SUCCEEDED(document->get_frames(frames.Put())) && frames && SUCCEEDED(frames->get_length(&count))) {
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IHTMLElement> frameElement;
        ComPtr<IHTMLDocument2> frameDocument;
        if (FrameAt(velloc, frames.Get(), i, frameElement, frameDocument))
          Velloc_WriteDocumentLinks(velloc, frameDocument.Get(), frameElement.Get(), file);
      }
    }
  }

  if (file != nullptr && fclose(file) != 0) DEBUG_LOG("Error: Unable to write the links file [%!s]\n", fileName);
  return 1;
}

int Velloc_WriteDocumentLinks(VellocStruct* velloc, IHTMLDocument2* document, IHTMLElement* frame, FILE* file) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (document == nullptr) return 0;
  // The list is in pixels of the image the capture writes: cropped and scaled as the page will be.
  PageToImageStruct image{};
  Velloc_GetPageToImage(velloc, velloc->CurrentBrowserWidth, velloc->CurrentBrowserHeight, &image);

  int32_t frameLeft = 0, frameTop = 0, frameWidth = 0, frameHeight = 0;
  if (frame != nullptr && !Velloc_GetElementRect(frame, &frameLeft, &frameTop, &frameWidth, &frameHeight)) {
    frameLeft = 0;
    frameTop = 0;
  }

  const bool walked = Velloc_WalkDocumentElements(document, [&](IDispatch* item) {
    ComPtr<IHTMLElement> element;
    if (FAILED(item->QueryInterface(IID_IHTMLElement, element.PutVoid())) || !element) return true;
    ScopedVariant href;
    if (!LinkTarget(element.Get(), href)) return true;
    int32_t left = 0, top = 0, width = 0, height = 0;
    Velloc_GetElementRect(element.Get(), &left, &top, &width, &height);
    if (file != nullptr)
      WriteLine(file, href.Get().bstrVal, Scaled(frameLeft + left, image.OffsetX, image.ScaleX),
                Scaled(frameTop + top, image.OffsetY, image.ScaleY), Scaled(width, 0, image.ScaleX),
                Scaled(height, 0, image.ScaleY));
    return true;
  });
  return walked ? 1 : 0;
}
