/* A small program that captures one page with the engine: the shortest complete use of the
   library's function interface, in plain C against the public header alone.

     velloc_example <url> [output mask]     (the mask defaults to "example.png")

   Installed as share/doc/velloc/examples/velloc_example.c; build it with
     cc velloc_example.c $(pkg-config --cflags --libs velloc) -o velloc_example */
#include <stdio.h>
#include <string.h>
#include <uchar.h>

#include <velloc.h>

/* UTF-8 to UTF-16; a sequence the decoder does not know becomes U+FFFD. */
static void Wide(char16_t* out, size_t size, const char* text) {
  const unsigned char* s = (const unsigned char*)text;
  size_t n = 0;
  while (*s && n + 2 < size) {
    unsigned long c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && more == 0) c = 0xFFFD;
    if (more) c &= 0x3F >> more;
    for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
    if (more > 0) c = 0xFFFD;
    if (c >= 0x10000) {
      out[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = (char16_t)c;
    }
  }
  out[n] = 0;
}

/* UTF-16 to UTF-8 for printing. */
static const char* Narrow(char* out, size_t size, const char16_t* text) {
  size_t n = 0;
  for (; *text && n + 5 < size; ++text) {
    unsigned long c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
    }
    if (c < 0x80) {
      out[n++] = (char)c;
    } else if (c < 0x800) {
      out[n++] = (char)(0xC0 | (c >> 6));
      out[n++] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[n++] = (char)(0xE0 | (c >> 12));
      out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
      out[n++] = (char)(0x80 | (c & 0x3F));
    } else {
      out[n++] = (char)(0xF0 | (c >> 18));
      out[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
      out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
      out[n++] = (char)(0x80 | (c & 0x3F));
    }
  }
  out[n] = 0;
  return out;
}

static int PrintStatus(VellocStruct* velloc, void* user, const char16_t* text) {
  char line[VELLOC_STATUS_SIZE * 3];
  (void)velloc;
  (void)user;
  printf("  %s\n", Narrow(line, sizeof line, text));
  return 1;
}

int main(int argc, char** argv) {
  static char16_t url[VELLOC_URL_SIZE], output[VELLOC_PATH_SIZE], text[VELLOC_ERROR_SIZE];
  static char line[VELLOC_ERROR_SIZE * 3];
  VellocStruct* velloc = NULL;
  int ok;

  if (argc < 2) {
    fprintf(stderr, "usage: velloc_example <url> [output mask]\n");
    return 2;
  }
  Wide(url, VELLOC_URL_SIZE, argv[1]);
  Wide(output, VELLOC_PATH_SIZE, argc > 2 ? argv[2] : "example.png");

  Velloc_DllInit(u"velloc_example.log", 0);
  Velloc_Create(&velloc);
  Velloc_SetOutputPath(velloc, output);
  Velloc_SetBrowserWidth(velloc, 1024);
  Velloc_SetPageTimeout(velloc, 30);
  Velloc_SetStatusCallback(velloc, NULL, PrintStatus);

  ok = Velloc_Open(velloc, url);
  if (ok) {
    Velloc_GetImageFilename(velloc, text, VELLOC_ERROR_SIZE);
    printf("Saved %s\n", Narrow(line, sizeof line, text));
    Velloc_GetTitle(velloc, text, VELLOC_ERROR_SIZE);
    printf("Title: %s\n", Narrow(line, sizeof line, text));
  } else {
    Velloc_GetError(velloc, text, VELLOC_ERROR_SIZE);
    printf("Failed: %s\n", Narrow(line, sizeof line, text));
  }
  Velloc_Destroy(&velloc);
  Velloc_DllUninit();
  return ok ? 0 : 1;
}
