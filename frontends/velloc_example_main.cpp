// A small program that captures one page with the engine: the shortest complete use of the
// library's function interface.
//
//   velloc_example <url> [output mask]     (the mask defaults to "example.png")
#include <stdio.h>
#include <string.h>

#include <string>

#include "tarn-str.h"
#include "velloc.h"

namespace {

// The buffer is the UTF-8 byte count plus one, which is never less than the UTF-16 units needed.
// It is then cut at the first terminator.
std::u16string Wide(const char* text) {
  std::u16string wide(strlen(text) + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text, static_cast<int>(wide.size()));
  wide.resize(Str_LengthW(wide.c_str()));
  return wide;
}

std::string Narrow(const char16_t* text) {
  // Three bytes per UTF-16 unit cover every case: one unit needs at most 3 bytes, and a surrogate
  // pair needs 4 for its 2 units.
  std::string narrow(static_cast<size_t>(Str_LengthW(text)) * 3 + 1, '\0');
  Str_WideToUtf8(narrow.data(), text, static_cast<int>(narrow.size()));
  narrow.resize(strlen(narrow.c_str()));
  return narrow;
}

int PrintStatus(VellocStruct*, void*, const char16_t* text) {
  printf("  %s\n", Narrow(text).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: velloc_example <url> [output mask]\n");
    return 2;
  }
  const std::u16string url = Wide(argv[1]);
  const std::u16string output = Wide(argc > 2 ? argv[2] : "example.png");

  Velloc_DllInit(u"velloc_example.log", 0);
  VellocStruct* velloc = nullptr;
  Velloc_Create(&velloc);
  Velloc_SetOutputPath(velloc, output.c_str());
  Velloc_SetBrowserWidth(velloc, 1024);
  Velloc_SetPageTimeout(velloc, 30);
  Velloc_SetStatusCallback(velloc, nullptr, PrintStatus);

  // ok decides both which text is printed and the exit status: 0 on success, 1 on failure.
  const int ok = Velloc_Open(velloc, url.c_str());

  // One buffer is reused for the filename, the title and the error text.
  char16_t text[VELLOC_TITLE_SIZE];
  if (ok) {
    Velloc_GetImageFilename(velloc, text, VELLOC_TITLE_SIZE);
    printf("Saved %s\n", Narrow(text).c_str());
    Velloc_GetTitle(velloc, text, VELLOC_TITLE_SIZE);
    printf("Title: %s\n", Narrow(text).c_str());
  } else {
    Velloc_GetError(velloc, text, VELLOC_TITLE_SIZE);
    printf("Failed: %s\n", Narrow(text).c_str());
  }
  Velloc_Destroy(&velloc);
  Velloc_DllUninit();
  return ok ? 0 : 1;
}
