// What the rendering control does with a page: Navigate2's header block and POST body on the top
// request only, cookies and user agent, scripts off, the document objects the engine reads, zoom that
// reflows, and drawing a very tall page into pixel memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control_harness.h"
#include "test_server.h"

using namespace velloc;
using namespace velloc::test;

namespace {

// Built on first use and never deleted, so every test in this file shares one server, its routes
// and its request log; tests that count requests call ClearRequests first.
TestServer& Server() {
  static TestServer* server = new TestServer(std::string(VELLOC_TEST_PAGES) + "/control");
  return *server;
}

// Reads scrollWidth from the root element, reached through IHTMLDocument3 and IHTMLElement2. Each
// step uses EXPECT, so a failure is recorded and the helper goes on. The width starts at -1, so a
// call that never writes it returns -1 rather than a plausible width.
LONG ScrollWidth(ControlHarness& h) {
  ComPtr<IHTMLDocument3> doc3;
  ComPtr<IHTMLElement> root;
  ComPtr<IHTMLElement2> root2;
  LONG width = -1;
  EXPECT_EQ(h.Document()->QueryInterface(IID_IHTMLDocument3, doc3.PutVoid()), S_OK);
  EXPECT_EQ(doc3->get_documentElement(root.Put()), S_OK);
  EXPECT_EQ(root->QueryInterface(IID_IHTMLElement2, root2.PutVoid()), S_OK);
  EXPECT_EQ(root2->get_scrollWidth(&width), S_OK);
  return width;
}

}  // namespace

TEST(ControlPage, HeaderBlockAndPostBodyGoOnTheTopRequestOnly) {
  Server().Route("/form", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><body><iframe src='/sub'></iframe></body></html>", "text/html");
  });
  Server().Route("/sub", [](const TestRequest&, TestResponse& r) { r.SetBody("<p>sub</p>", "text/html"); });
  // Drops requests logged by earlier tests, so each RequestsTo below counts only what this
  // navigation sent.
  Server().ClearRequests();
  ControlHarness h;
  ASSERT_TRUE(h.Open());
  // The header block is one string of lines, each ending in CRLF. The body is sent as given:
  // already percent-encoded UTF-8, not encoded again.
  ASSERT_EQ(h.Navigate(Server().Url("/form"),
                       "X-Velloc-Test: one\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\n",
                       "a=1&b=%C3%A9"),
            S_OK);
  ASSERT_TRUE(h.WaitComplete());
  auto top = Server().RequestsTo("/form");
  // Exactly one request to the top URL, and it must carry both the body and the headers given to
  // Navigate.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].method, "POST");
  EXPECT_EQ(top[0].body, "a=1&b=%C3%A9");
  EXPECT_EQ(top[0].Header("X-Velloc-Test"), "one");
  EXPECT_EQ(top[0].Header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
  // The iframe's own request is a plain GET without the custom header, which shows the block
  // applied to the top request alone.
  auto sub = Server().RequestsTo("/sub");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].method, "GET");
  EXPECT_FALSE(sub[0].HasHeader("X-Velloc-Test"));
}

TEST(ControlPage, CookiesAndUserAgentArrive) {
  Server().Route("/who", [](const TestRequest& q, TestResponse& r) {
    r.SetBody("<html><head><title>" + q.Header("Cookie") + "</title></head></html>", "text/html");
  });
  Server().ClearRequests();
  const std::u16string url = Utf8ToUtf16(Server().Url("/who"));
  // The cookie is stored for this exact URL before the control opens, so the first request can
  // carry it.
  ASSERT_TRUE(InternetSetCookieW(url.c_str(), u"sid", u"abc123"));
  ControlHarness h;
  // The user agent is set on the site before Open, as the harness fields are throughout these
  // tests.
  h.site.userAgent = "VellocTest/1.0 (capture)";
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/who")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  auto requests = Server().RequestsTo("/who");
  ASSERT_EQ(requests.size(), 1u);
  // A substring check, because the Cookie header may hold other cookies besides sid. The streamed
  // header is printed when the check fails.
  EXPECT_NE(requests[0].Header("Cookie").find("sid=abc123"), std::string::npos) << requests[0].Header("Cookie");
  EXPECT_EQ(requests[0].Header("User-Agent"), "VellocTest/1.0 (capture)");
  // The page's script sees the same agent.
  ComPtr<IHTMLWindow2> window;
  ASSERT_EQ(h.Document()->get_parentWindow(window.Put()), S_OK);
  // Copying navigator.userAgent into the title and reading the title back shows the script-side
  // agent without any extra plumbing.
  ScopedBstr code(u"document.title = navigator.userAgent");
  ScopedBstr language(u"javascript");
  ASSERT_EQ(window->execScript(code.Get(), language.Get(), nullptr), S_OK);
  ScopedBstr title;
  h.Document()->get_title(title.Put());
  EXPECT_EQ(BstrToUtf8(title.Get()), "VellocTest/1.0 (capture)");
}

TEST(ControlPage, DownloadControlSwitchesScriptsOff) {
  Server().Route("/scripted", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><head><title>static</title><script>document.title = 'ran';</script></head>"
              "<body><noscript><p id='ns'>no scripts</p></noscript></body></html>",
              "text/html");
  });
  // One flag set and the title it should leave. "ran" means the page's script ran, and "static"
  // means the title from the markup survived.
  struct Case {
    LONG flags;
    const char* title;
  };
  // Each case builds its own harness, so a flag set for one case never reaches the other.
  for (Case c : {Case{DLCTL_SILENT, "ran"}, Case{DLCTL_SILENT | DLCTL_NO_SCRIPTS, "static"}}) {
    SCOPED_TRACE(c.title);
    ControlHarness h;
    h.site.downloadControl = c.flags;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/scripted")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    ScopedBstr title;
    ASSERT_EQ(h.Document()->get_title(title.Put()), S_OK);
    EXPECT_EQ(BstrToUtf8(title.Get()), c.title);
  }
}

TEST(ControlPage, DocumentObjectsReadThePage) {
  // The 1000 by 700 size is part of the expected link position and width below, which come from
  // the page's layout at this size.
  ControlHarness h(1000, 700);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/document.html")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  ComPtr<IHTMLDocument2> doc = h.Document();
  ASSERT_TRUE(doc);

  // `all`: the declaration first, as a comment, then elements and comments in document order.
  ComPtr<IHTMLElementCollection> all;
  ASSERT_EQ(doc->get_all(all.Put()), S_OK);
  LONG length = 0;
  all->get_length(&length);
  // More than ten entries, so the fixed indices read below exist.
  ASSERT_GT(length, 10);
  std::vector<std::string> tags, metas;
  std::string declaration, href;
  LONG linkLeft = -1, linkTop = -1, linkWidth = -1;
  // Walks `all` by numeric index: a VT_I4 first argument and an empty second one ask for the item
  // at that position.
  for (LONG i = 0; i < length; i++) {
    VARIANT index, none;
    VariantInit(&index);
    VariantInit(&none);
    index.vt = VT_I4;
    index.lVal = i;
    ComPtr<IDispatch> item;
    ASSERT_EQ(all->item(index, none, item.Put()), S_OK);
    ComPtr<IHTMLElement> element;
    ASSERT_EQ(item->QueryInterface(IID_IHTMLElement, element.PutVoid()), S_OK);
    ScopedBstr tag;
    element->get_tagName(tag.Put());
    tags.push_back(BstrToUtf8(tag.Get()));
    ComPtr<IHTMLCommentElement> comment;
    // Only the first comment is kept as the declaration. Later comments are still listed in tags,
    // but they do not overwrite it.
    if (SUCCEEDED(item->QueryInterface(IID_IHTMLCommentElement, comment.PutVoid())) && declaration.empty()) {
      ScopedBstr text;
      comment->get_text(text.Put());
      declaration = BstrToUtf8(text.Get());
    }
    ComPtr<IHTMLMetaElement> meta;
    if (SUCCEEDED(item->QueryInterface(IID_IHTMLMetaElement, meta.PutVoid()))) {
      ScopedBstr equiv, content, name;
      meta->get_httpEquiv(equiv.Put());
      meta->get_content(content.Put());
      meta->get_name(name.Put());
      // Joined as equiv|name|content, so a name-only meta gives an empty first field, for example
      // "|keywords|alpha, beta".
      metas.push_back(BstrToUtf8(equiv.Get()) + "|" + BstrToUtf8(name.Get()) + "|" + BstrToUtf8(content.Get()));
    }
    ScopedVariant value;
    ScopedBstr hrefName(u"href");
    // Any element with a string href overwrites href and the position, so the values checked below
    // are those of the last such element in document order.
    if (SUCCEEDED(element->getAttribute(hrefName.Get(), 0, &value)) && value.Get().vt == VT_BSTR) {
      href = BstrToUtf8(value.Get().bstrVal);
      // Page position as the link list computes it: offsets up the offsetParent chain.
      ComPtr<IHTMLElement> e = element;
      linkLeft = linkTop = 0;
      element->get_offsetWidth(&linkWidth);
      while (e) {
        LONG l = 0, t = 0;
        e->get_offsetLeft(&l);
        e->get_offsetTop(&t);
        linkLeft += l;
        linkTop += t;
        ComPtr<IHTMLElement> parent;
        e->get_offsetParent(parent.Put());
        e = parent;
      }
    }
  }
  EXPECT_EQ(tags[0], "!");
  EXPECT_NE(declaration.find("XHTML 1.0 Strict"), std::string::npos) << declaration;
  EXPECT_EQ(tags[1], "HTML");
  EXPECT_NE(std::find(tags.begin(), tags.end(), "IFRAME"), tags.end());
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0], "Refresh||5;url=other.html");
  EXPECT_EQ(metas[1], "|keywords|alpha, beta");
  // The value read is the absolute URL on the test server, not the relative text in the markup.
  EXPECT_EQ(href, Server().Url("/target.html"));
  EXPECT_EQ(linkLeft, 100);
  EXPECT_EQ(linkTop, 200);
  EXPECT_EQ(linkWidth, 80);

  // Body scrolling and sizes.
  ComPtr<IHTMLElement> body;
  ComPtr<IHTMLElement2> body2;
  ASSERT_EQ(doc->get_body(body.Put()), S_OK);
  ASSERT_EQ(body->QueryInterface(IID_IHTMLElement2, body2.PutVoid()), S_OK);
  ComPtr<IHTMLBodyElement> bodyElement;
  EXPECT_EQ(body->QueryInterface(IID_IHTMLBodyElement, bodyElement.PutVoid()), S_OK);
  LONG height = 0;
  body2->get_scrollHeight(&height);
  EXPECT_GE(height, 5000);
  ComPtr<IHTMLWindow2> window;
  ASSERT_EQ(doc->get_parentWindow(window.Put()), S_OK);
  // After scrolling the window, the offset is read from the root element, not the body; it must be
  // exactly 1200.
  ASSERT_EQ(window->scrollTo(0, 1200), S_OK);
  ComPtr<IHTMLDocument3> doc3;
  ComPtr<IHTMLElement> root;
  ComPtr<IHTMLElement2> root2;
  doc->QueryInterface(IID_IHTMLDocument3, doc3.PutVoid());
  doc3->get_documentElement(root.Put());
  root->QueryInterface(IID_IHTMLElement2, root2.PutVoid());
  LONG top = 0;
  root2->get_scrollTop(&top);
  EXPECT_EQ(top, 1200);

  // A throwing script fails; the frames collection reaches the frame's document and element.
  ScopedBstr bad(u"throw new Error('no')"), language(u"javascript");
  // A thrown script error surfaces as a failing HRESULT from execScript.
  EXPECT_TRUE(FAILED(window->execScript(bad.Get(), language.Get(), nullptr)));
  ComPtr<IHTMLFramesCollection2> frames;
  ASSERT_EQ(doc->get_frames(frames.Put()), S_OK);
  LONG count = 0;
  frames->get_length(&count);
  ASSERT_EQ(count, 1);
  VARIANT index, frameWindow;
  VariantInit(&index);
  VariantInit(&frameWindow);
  index.vt = VT_I4;
  ASSERT_EQ(frames->item(&index, &frameWindow), S_OK);
  ComPtr<IHTMLWindow2> child;
  ASSERT_EQ(frameWindow.pdispVal->QueryInterface(IID_IHTMLWindow2, child.PutVoid()), S_OK);
  // The variant's reference is released only after child holds its own through QueryInterface.
  VariantClear(&frameWindow);
  ComPtr<IHTMLDocument2> childDoc;
  ASSERT_EQ(child->get_document(childDoc.Put()), S_OK);
  ScopedBstr childTitle;
  childDoc->get_title(childTitle.Put());
  EXPECT_EQ(BstrToUtf8(childTitle.Get()), "Inner");
  ComPtr<IHTMLWindow4> child4;
  ComPtr<IHTMLFrameBase> frameElement;
  ASSERT_EQ(child->QueryInterface(IID_IHTMLWindow4, child4.PutVoid()), S_OK);
  // IHTMLWindow4 leads from the frame's window back to its element in the parent page, whose name
  // is "child".
  ASSERT_EQ(child4->get_frameElement(frameElement.Put()), S_OK);
  ASSERT_TRUE(frameElement);
  ScopedBstr frameName;
  frameElement->get_name(frameName.Put());
  EXPECT_EQ(BstrToUtf8(frameName.Get()), "child");

  // The document saved as the browser serialises it.
  const std::string path = std::filesystem::temp_directory_path() / ("velloc-save-" + std::to_string(getpid()) + ".htm");
  ComPtr<IPersistFile> persist;
  ASSERT_EQ(doc->QueryInterface(IID_IPersistFile, persist.PutVoid()), S_OK);
  ASSERT_EQ(persist->Save(Utf8ToUtf16(path).c_str(), TRUE), S_OK);
  std::ifstream in(path);
  std::stringstream saved;
  saved << in.rdbuf();
  // The file is removed as soon as it is read, before the checks, so a failing expectation does
  // not leave it behind.
  std::remove(path.c_str());
  // rfind with start 0 is a prefix test: it returns 0 only when the saved text begins with the
  // doctype.
  EXPECT_EQ(saved.str().rfind("<!DOCTYPE html PUBLIC", 0), 0u);
  EXPECT_NE(saved.str().find("id=\"box\""), std::string::npos);
}

TEST(ControlPage, ZoomReflowsLikeTheUsersZoom) {
  Server().Route("/fluid", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<html><body style='margin:0'><div style='height:50px'>fluid</div></body></html>", "text/html");
  });
  ControlHarness h(1200, 800);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/fluid")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  // Before zooming, the layout width equals the control's 1200 pixels.
  EXPECT_EQ(ScrollWidth(h), 1200);
  ComPtr<IOleCommandTarget> target;
  ASSERT_EQ(h.browser->QueryInterface(IID_IOleCommandTarget, target.PutVoid()), S_OK);
  VARIANT zoom;
  VariantInit(&zoom);
  zoom.vt = VT_I4;
  zoom.lVal = 150;
  ASSERT_EQ(target->Exec(nullptr, OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DODEFAULT, &zoom, nullptr), S_OK);
  // The layout is 1200 / 1.5 CSS pixels wide: what the user's 150 % zoom gives.
  EXPECT_EQ(ScrollWidth(h), 800);
}

TEST(ControlPage, DrawsATallPageInBandsBottomUp) {
  // 30 blocks of 1000 rows, each its own colour.
  auto color = [](int i) { return std::array<int, 3>{(i * 37) % 256, (i * 91) % 256, (255 - i * 7) % 256}; };
  Server().Route("/blocks", [color](const TestRequest&, TestResponse& r) {
    std::string html = "<html><body style='margin:0'>";
    for (int i = 0; i < 30; i++) {
      auto c = color(i);
      html += "<div style='height:1000px;background:rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
              std::to_string(c[2]) + ")'></div>";
    }
    r.SetBody(html + "</body></html>", "text/html");
  });
  // 30 blocks of 1000 rows make the page 30000 pixels tall, and the surface is that tall.
  const int width = 1280, height = 30000;
  ControlHarness h(width, 800);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/blocks")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  // Rows are padded to a multiple of four bytes. At 1280 pixels of 3 bytes, 3840 is already a
  // multiple, so the stride is 3840.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
  DrawSurface surface{nullptr, pixels.data(), width, height, stride, nullptr};
  RECT bounds{0, 0, width, height};
  ComPtr<IHTMLDocument2> doc = h.Document();
  // Until the control has the page's size, a rectangle of that size is refused: drawn at the
  // control's size it would leave all rows below the view black and still report success.
  EXPECT_EQ(OleDraw(doc.Get(), DVASPECT_CONTENT, &surface, &bounds), VIEW_E_DRAW);
  // After the resize the control has the page's size, and the same rectangle is accepted.
  h.Resize(width, height);
  ASSERT_EQ(OleDraw(doc.Get(), DVASPECT_CONTENT, &surface, &bounds), S_OK);
  // The sample rows span the page from top to bottom, with two adjacent rows at 4095 and 4096.
  for (int y : {10, 4095, 4096, 15500, 29990}) {
    SCOPED_TRACE(y);
    // Rows are stored bottom-up, so page row y sits at buffer row height - 1 - y; y = 10 reads
    // buffer row 29989. Column 600 is 1800 bytes in.
    const uint8_t* p = pixels.data() + static_cast<size_t>(height - 1 - y) * stride + 600 * 3;
    // Each sampled row belongs to block y / 1000; for example, y = 15500 is block 15.
    auto c = color(y / 1000);
    // Pixels are stored blue, green, red, so p[2] is red. A difference of 2 is allowed per
    // channel.
    EXPECT_NEAR(p[2], c[0], 2);
    EXPECT_NEAR(p[1], c[1], 2);
    EXPECT_NEAR(p[0], c[2], 2);
  }
}

TEST(ControlPage, APageThatMovesBetweenBandsIsDrawnAgainWhole) {
  // 600 rows of 100 pixels, each its own colour (two bands at 1280 wide). A quarter second after the
  // drawing starts (it reads the layout of all elements first), a 500-pixel block comes above them,
  // while the first band is being taken: drawn as it came, the second band would show the rows 500
  // pixels lower than the first, and the picture would lose five of them at the seam.
  Server().Route("/moves", [](const TestRequest&, TestResponse& r) {
    // The script builds 600 rows of 100 pixels. It then wraps getElementsByTagName so that the
    // first query for "*" arms a single 250 ms timer, which puts a 500-pixel magenta block at the
    // top of the body.
    r.SetBody("<html><body style='margin:0'><script>"
              "for (let i = 0; i < 600; i++) { const d = document.createElement('div');"
              "  d.style.cssText = 'height:100px;background:rgb(' + (i % 256) + ',' + (i >> 8) * 80 + ',128)';"
              "  document.body.appendChild(d); }"
              "const all = document.getElementsByTagName.bind(document);"
              "document.getElementsByTagName = (name) => {"
              "  if (name === '*' && !window.armed) { window.armed = setTimeout(() => {"
              "    const d = document.createElement('div');"
              "    d.style.cssText = 'height:500px;background:rgb(255,0,255)'; document.body.prepend(d); }, 250); }"
              "  return all(name); };"
              "</script></body></html>",
              "text/html");
  });
  // 600 rows of 100 pixels make 60000, and the block added on top stays outside the surface.
  const int width = 1280, height = 60000;
  ControlHarness h(width, 800);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Navigate(Server().Url("/moves")), S_OK);
  ASSERT_TRUE(h.WaitComplete());
  h.Resize(width, height);
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
  DrawSurface surface{nullptr, pixels.data(), width, height, stride, nullptr};
  RECT bounds{0, 0, width, height};
  ASSERT_EQ(OleDraw(h.Document().Get(), DVASPECT_CONTENT, &surface, &bounds), S_OK);
  // Reads the pixel at column 600 of page row y from the bottom-up buffer and returns it as red,
  // green, blue.
  auto at = [&](int y) {
    const uint8_t* p = pixels.data() + static_cast<size_t>(height - 1 - y) * stride + 600 * 3;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  // Row 10 lies inside the prepended block, so the picture must show the moved layout from its
  // very top.
  EXPECT_EQ(at(10), (std::array<int, 3>{255, 0, 255}));
  for (int row : {0, 1, 280, 290, 293, 294, 295, 296, 300, 310, 590}) {
    SCOPED_TRACE(row);
    // Row r is centred at 500 + r * 100 + 50. For example, row 294 is at 29950 and expects (38,
    // 80, 128), since 294 % 256 = 38 and 294 >> 8 = 1.
    EXPECT_EQ(at(500 + row * 100 + 50), (std::array<int, 3>{row % 256, (row >> 8) * 80, 128}));
  }
}

TEST(ControlPage, CredentialsComeFromTheContainerAndWrongOnesEndTheQuestion) {
  Server().Route("/secret", [](const TestRequest& q, TestResponse& r) {
    // "user:pass" in base64.
    if (q.Header("Authorization") == "Basic dXNlcjpwYXNz") {
      r.SetBody("<html><head><title>inside</title></head></html>", "text/html");
      return;
    }
    // Any other request gets a 401 with a Basic challenge, so wrong credentials make the browser
    // ask again.
    r.SetStatus(401);
    r.SetHeader("WWW-Authenticate", "Basic realm=\"test\"");
    r.SetBody("<html><head><title>denied</title></head></html>", "text/html");
  });
  // The title is null where an error is expected, because the page's title is not read in that
  // case.
  struct Case {
    const char* user;
    const char* password;
    const char* title;
    int errors;
  };
  // Wrong first: the browser keeps accepted credentials for the rest of its life.
  for (Case c : {Case{"user", "wrong", nullptr, 1}, Case{"user", "pass", "inside", 0}}) {
    SCOPED_TRACE(c.password);
    ControlHarness h;
    h.site.user = c.user;
    h.site.password = c.password;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(Server().Url("/secret")), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    // Wrong credentials yield exactly one navigation error, after which the browser stops asking;
    // right ones yield none.
    EXPECT_EQ(h.events.Count(DISPID_NAVIGATEERROR), c.errors);
    if (c.errors) {
      // The error event's number holds the HTTP status, here 401.
      EXPECT_EQ(h.events.Find(DISPID_NAVIGATEERROR)->number, 401);
    } else {
      ScopedBstr title;
      h.Document()->get_title(title.Put());
      EXPECT_EQ(BstrToUtf8(title.Get()), c.title);
    }
  }
}
