// Output name masks: tokens, current directory, separators, removed characters, loop suffix, and
// the image type chosen by an output path.
#include <gtest/gtest.h>

#include <string>

#include "image_test_support.h"
#include "output_name.h"
#include "tarn-str.h"

namespace {

int WorkDirectory(char16_t* buffer, int size) { return Str_CopyW(buffer, u"/work/", size); }
int RootDirectory(char16_t* buffer, int size) { return Str_CopyW(buffer, u"/", size); }
// 2024-01-31 23:59:59.25 UTC
int FixedTime(double* seconds) {
  *seconds = 1706745599.25;
  return 1;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct Case {
  const char* mask;
  const char16_t* url;
  const char16_t* title;
  int loop, index;
  const char* expected;
};

TEST(OutputName, MasksExpandToPaths) {
  const Case cases[] = {
      {"/shots/%h-%l.png", u"http://www.example.com/a/b.html", u"", 1, 0, "/shots/www.example.com-20240131235959.png"},
      {"shots/", u"http://www.example.com/a/b.html", u"", 1, 0, "/work/shots/8ff4f8f53b22c78315e83fc789a00eac.jpg"},
      {"", u"http://www.example.com/a/b.html", u"", 1, 0, "/work/8ff4f8f53b22c78315e83fc789a00eac.jpg"},
      {"%d_%e", u"http://www.example.co.uk/", u"", 1, 0, "/work/example.co.uk_example.jpg"},
      {"%d", u"http://example.com/", u"", 1, 0, "/work/example.com.jpg"},
      {"%d", u"http://localhost:8080/x", u"", 1, 0, "/work/localhost.jpg"},
      {"%h", u"http://www.example.com:8080/x", u"", 1, 0, "/work/www.example.com.jpg"},
      {"%p", u"http://www.example.com/dir/page.html?x=1#top", u"", 1, 0, "/work/dirpage.html.jpg"},
      {"%u", u"http://x/", u"A/B: C?", 1, 0, "/work/AB C.jpg"},
      {"%u", u"http://x/", u"<a|b*c\"d&e\\f>", 1, 0, "/work/abcdef.jpg"},
      {"%u.png", u"http://x/", nullptr, 1, 0, "/work/.png"},
      {"shot", u"http://x/", u"", 3, 1, "/work/shot-2.jpg"},
      {"out/%h.bmp", u"http://x.org/", u"", 2, 0, "/work/out/x.org-1.bmp"},
      {"%t_%r", u"http://x/", u"", 1, 0, "/work/1706745599_1706745599.2500.jpg"},
      // Text brought in meets only the tokens after its own: %l is replaced, %h (before %u) is not.
      {"%u", u"http://x/", u"%h at %l", 1, 0, "/work/%h at 20240131235959.jpg"},
      {"%M-%%h", u"http://x.com/", u"", 1, 0, "/work/%M-%x.com.jpg"},            // exact, case-sensitive
      {"//server/share/%h", u"http://x/", u"", 1, 0, "//server/share/x.jpg"},
      {"/a//b///c/%h.gif", u"http://x/", u"", 1, 0, "/a/b/c/x.gif"},
      {"~/shots/%h", u"http://x/", u"", 1, 0, "/work/~/shots/x.jpg"},
      {"a:b/%h", u"http://x/", u"", 1, 0, "/work/a:b/x.jpg"},  // the directory is literal
  };
  for (const Case& c : cases) {
    OutputNameInputsStruct inputs{c.url, c.title, c.loop, c.index, WorkDirectory, FixedTime};
    char16_t out[260];
    ASSERT_EQ(OutputName_Expand(&inputs, U16(c.mask).c_str(), u"jpg", out, 260), 1);
    EXPECT_EQ(Narrow(out), c.expected) << c.mask;
  }
}

TEST(OutputName, RootDirectoryAndLongTitlesStayInBounds) {
  const std::u16string longTitle(300, u'T');
  OutputNameInputsStruct inputs{u"http://x/", longTitle.c_str(), 1, 0, RootDirectory, FixedTime};
  char16_t out[260];
  OutputName_Expand(&inputs, u"p", u"htm", out, 260);
  EXPECT_EQ(Narrow(out), "/p.htm");
  // A title too long for a path is not put in; the token stays.
  OutputName_Expand(&inputs, u"%u", u"htm", out, 260);
  EXPECT_EQ(Narrow(out), "/%u.htm");
  // A name that does not fit its buffer is refused whole, never cut into another file's name.
  char16_t small[8];
  EXPECT_EQ(OutputName_Expand(&inputs, u"/abcdefghij", u"htm", small, 8), 0);
  EXPECT_EQ(Narrow(small), "");
  // Long directories are kept whole when the buffer holds them.
  const std::string deep = "/" + std::string(150, 'a') + "/" + std::string(100, 'b') + "/";
  std::u16string wide(4096, u'\0');
  ASSERT_EQ(OutputName_Expand(&inputs, U16(deep + "%h.png").c_str(), u"htm", wide.data(), 4096), 1);
  EXPECT_EQ(Narrow(wide.c_str()), deep + "x.png");
}

TEST(OutputName, ImageTypeFromExtension) {
  struct TypeCase {
    const char16_t* path;
    const char* type;  // null: none
  } cases[] = {{u"x.JPEG", "jpeg"}, {u"/a/b.png", "png"}, {u"shot.Gif", "gif"}, {u"a.bmp", "bmp"},
               {u"a.jpg", "jpg"},   {u"x.tif", nullptr},  {u"noext", nullptr}, {u"dir.png/file", nullptr}};
  for (const TypeCase& c : cases) {
    char16_t type[260] = u"kept";
    int found = OutputName_ImageTypeFromPath(c.path, type, 260);
    EXPECT_EQ(found, c.type != nullptr ? 1 : 0) << Narrow(c.path);
    EXPECT_EQ(Narrow(type), c.type != nullptr ? c.type : "kept") << Narrow(c.path);
  }
}

}  // namespace
