// The page operations of an engine on real pages in the headless browser: scroll bars, document and
// frame set sizes, the document type, the preparation pass, page scripts and the document events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "page_fixture.h"

using namespace velloc;
using namespace velloc::test;

namespace {

// The control hides the page's scroll bars, so they take no room from the layout and never show in
// a picture; the system metrics the preparation pass adds agree.
TEST_F(PagePass, PagesShowNoScrollBars) {
  Load("/plain");
  ScopedBstr code(u"document.title = (innerWidth - document.documentElement.clientWidth) + 'x' +"
                  u" (innerHeight - document.documentElement.clientHeight)");
  ASSERT_EQ(Velloc_ExecScript(velloc_, velloc_->TopDispatch, code.Get()), 1);
  EXPECT_EQ(Title(), "0x0");
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CYHSCROLL), 0);
}

TEST_F(PagePass, MeasuresDocumentsAndFrameSets) {
  struct Case {
    const char* path;
    int width, height;
  } cases[] = {
      {"/plain", 1500, 4000},
      {"/short", 1024, 300},           // as wide as the view, as tall as the document
      {"/narrow", 1024, 2000},         // as wide as the view
      {"/iframes", 1024, 3200},        // inline frames only: the document's own size
      {"/cols", 200 + 1000, 900},      // 200 pixels, then the right frame's document
      {"/rows", 1100, 300 + 300},      // half of each frame's document
      {"/nested", 1000 + 300, 100 + 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Load(c.path);
    int32_t width = -1, height = -1;
    EXPECT_EQ(Velloc_GetFramesSize(velloc_, Document().Get(), 0, &width, &height), 1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(Error(), "");
  }
}

TEST_F(PagePass, VerboseFrameWalkIsTracedByDepth) {
  const std::string log = std::filesystem::temp_directory_path() / ("velloc-page-trace-" + std::to_string(getpid()));
  Load("/nested");
  ASSERT_EQ(Debug_Init(Utf8ToUtf16(log).c_str(), DEBUG_FLAG_FILE), 1);
  velloc_->Verbose = 1;
  int32_t width = 0, height = 0;
  Velloc_GetFramesSize(velloc_, Document().Get(), 0, &width, &height);
  Debug_Uninit();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Frame") != std::string::npos || line.find("Add [") != std::string::npos ||
        line.find("Document [") != std::string::npos)
      lines.push_back(line);
  }
  std::remove(log.c_str());
  // The outer set at depth 4 (1 for the document's frames, 3 for the set), the nested one at 8.
  const std::vector<std::string> expected = {
      "     FrameSet Rows [100,*]",
      "     Frame [Width: 1024 Height: 900 Set: 100]",
      "     Inner Frame [Width: 1024 Height: 900]",
      "     Add [Height 100 Width 1024]",
      "     FrameSet [*]",
      "         FrameSet Columns [300,*]",
      "         Frame [Width: 300 Height: 900 Set: 300]",
      "         Inner Frame [Width: 300 Height: 900]",
      "         Add [Width 300 Height 900]",
      "         Frame [Width: 1000 Height: 700 Set: *]",
      "         Inner Frame [Width: 1000 Height: 700]",
      "         Add [Width 1000]",
      "         Document [Width: 1300 Height: 900]",
      "     Add [Height 900 Width 1300]",
      "     Document [Width: 1300 Height: 1000]",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(PagePass, DocumentTypeOfARealDeclaration) {
  Server().Route("/strict", [](const TestRequest&, TestResponse& r) {
    r.SetBody("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html><body><!-- XHTML 1.0 Traditional --></body></html>",
              "text/html");
  });
  // A comment far down a page whose own declaration names no XHTML type still counts.
  Server().Route("/late", [](const TestRequest&, TestResponse& r) {
    std::string body = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < 200; i++) body += "<p>" + std::to_string(i) + "</p>";
    r.SetBody(body + "<!-- xhtml 1.1 traditional --></body></html>", "text/html");
  });
  for (auto [path, code] : {std::pair{"/strict", 1}, std::pair{"/plain", 0}, std::pair{"/late", 2}}) {
    Load(path);
    int32_t type = -1;
    EXPECT_EQ(Velloc_GetDocType(Document().Get(), &type), 1);
    EXPECT_EQ(type, code) << path;
  }
}

TEST_F(PagePass, PreparationSizesTheBrowserAndHidesTheScrollBars) {
  Load("/colours");
  ASSERT_EQ(Velloc_PreparePageCapture(velloc_), 1);
  const std::pair<int, int> finalSize = Drain();
  // Measured again once the view was sized to the page: as wide as the page, as tall as the document
  // (not the view).
  EXPECT_EQ(finalSize, std::make_pair(1200, 2000));
  EXPECT_EQ(posted_, (std::vector<UINT>{WM_VELLOC_FIRST_MEASURE, WM_VELLOC_FINAL_SIZE, WM_VELLOC_PREPARED}));
  // The scroll bars are hidden; what the page clips is left as the page has it.
  ScopedBstr code(u"var r = getComputedStyle(document.documentElement), b = getComputedStyle(document.body);"
                  u" document.title = [r.overflow, b.overflow, r.scrollbarWidth, b.scrollbarWidth].join(' ')");
  ASSERT_EQ(Velloc_ExecScript(velloc_, velloc_->TopDispatch, code.Get()), 1);
  EXPECT_EQ(Title(), "visible visible none none");
  EXPECT_EQ(Error(), "");
}

// A frame window of another domain: its document is refused, its services still answer.
class RefusingWindow final : public NoTypeInfo<IHTMLWindow2>, public IServiceProvider {
 public:
  explicit RefusingWindow(IHTMLWindow2* real) : real_(real) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLWindow2)
      *object = static_cast<IHTMLWindow2*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID riid, void** object) override {
    ComPtr<IServiceProvider> services;
    HRESULT hr = real_->QueryInterface(IID_IServiceProvider, services.PutVoid());
    return FAILED(hr) ? hr : services->QueryService(service, riid, object);
  }
  HRESULT get_document(IHTMLDocument2** document) override {
    *document = nullptr;
    return E_ACCESSDENIED;
  }
  HRESULT item(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_length(LONG*) override { return E_NOTIMPL; }
  HRESULT get_frames(IHTMLFramesCollection2**) override { return E_NOTIMPL; }
  HRESULT get_name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_parent(IHTMLWindow2**) override { return E_NOTIMPL; }
  HRESULT get_top(IHTMLWindow2**) override { return E_NOTIMPL; }
  HRESULT get_event(IHTMLEventObj**) override { return E_NOTIMPL; }
  HRESULT scrollTo(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT scrollBy(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT execScript(BSTR, BSTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  IHTMLWindow2* real_;
};

TEST_F(PagePass, RefusedFrameDocumentComesThroughTheFramesBrowser) {
  Load("/cols");
  ComPtr<IHTMLFramesCollection2> frames;
  ASSERT_EQ(Document()->get_frames(frames.Put()), S_OK);
  ScopedVariant index, frame;
  index.Get().vt = VT_I4;
  index.Get().lVal = 1;
  ASSERT_EQ(frames->item(&index, &frame), S_OK);
  ComPtr<IHTMLWindow2> real;
  ASSERT_EQ(frame.Get().pdispVal->QueryInterface(IID_IHTMLWindow2, real.PutVoid()), S_OK);
  RefusingWindow refusing(real.Get());
  ComPtr<IHTMLDocument2> document;
  ASSERT_EQ(Velloc_GetWindowDocument(velloc_, &refusing, document.Put()), 1);
  ScopedBstr url;
  ASSERT_EQ(document->get_URL(url.Put()), S_OK);
  EXPECT_EQ(BstrToUtf8(url.Get()), Server().Url("/frame/b"));
}

TEST_F(PagePass, ElementRectanglesArePagePositions) {
  Server().Route("/boxes", [](const TestRequest&, TestResponse& r) {
    r.SetBody(Html("<div style='height:50px'></div>"
                   "<div id='box' style='position:absolute;left:100px;top:200px;width:300px;height:100px;overflow:auto'>"
                   "<div style='height:120px'></div><a id='link' href='#' style='display:block;width:80px;height:30px'>x</a>"
                   "<div style='height:400px'></div></div>"),
              "text/html");
  });
  Load("/boxes");
  ScopedBstr scroll(u"document.getElementById('box').scrollTop = 50");
  ASSERT_EQ(Velloc_ExecScript(velloc_, velloc_->TopDispatch, scroll.Get()), 1);
  ComPtr<IHTMLDocument3> document3;
  ASSERT_EQ(Document()->QueryInterface(IID_IHTMLDocument3, document3.PutVoid()), S_OK);
  struct Case {
    const char16_t* id;
    int32_t left, top, width, height;
  } cases[] = {
      {u"box", 100, 150, 300, 100},  // its own scroll offset counts against it
      {u"link", 100, 200 + 120 - 50, 80, 30},  // inside the scrolled box: where it shows
  };
  for (const Case& c : cases) {
    ComPtr<IHTMLElement> element;
    ScopedBstr id(c.id);
    ASSERT_EQ(document3->getElementById(id.Get(), element.Put()), S_OK);
    ASSERT_TRUE(element);
    int32_t left = -1, top = -1, width = -1, height = -1;
    EXPECT_EQ(Velloc_GetElementRect(element.Get(), &left, &top, &width, &height), 1);
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({c.left, c.top, c.width, c.height}));
  }
}

TEST_F(PagePass, ScriptsThatThrowFailAndStopThere) {
  Load("/plain");
  EXPECT_EQ(Velloc_ExecScript(velloc_, velloc_->TopDispatch,
                              u"document.title = 'before'; throw new Error('no'); document.title = 'after';"),
            0);
  EXPECT_EQ(Title(), "before");
  EXPECT_EQ(Velloc_ExecScript(velloc_, velloc_->TopDispatch, u"document.title = 'ran'"), 1);
  EXPECT_EQ(Title(), "ran");
}

TEST_F(PagePass, EventsAreConnectedOnceAndAlwaysDisconnected) {
  ASSERT_NE(velloc_->EventSink, nullptr);
  Load("/plain");
  ASSERT_EQ(Velloc_AttachDocumentEvents(velloc_), 1);
  const uint32_t windowCookie = velloc_->WindowEventsCookie;
  const uint32_t documentCookie = velloc_->DocumentEventsCookie;
  ASSERT_NE(windowCookie, 0u);
  ASSERT_NE(documentCookie, 0u);
  ASSERT_EQ(Velloc_AttachDocumentEvents(velloc_), 1);
  EXPECT_EQ(velloc_->WindowEventsCookie, windowCookie);
  EXPECT_EQ(velloc_->DocumentEventsCookie, documentCookie);

  // The points hand out cookies in sequence: the next one proves the second attach made no connection.
  ComPtr<IHTMLWindow2> window;
  ASSERT_EQ(Document()->get_parentWindow(window.Put()), S_OK);
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(window->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
  ASSERT_EQ(container->FindConnectionPoint(DIID_HTMLWindowEvents2, point.Put()), S_OK);
  EventRecorder probe;
  DWORD probeCookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(&probe), &probeCookie), S_OK);
  EXPECT_EQ(probeCookie, windowCookie + 1);
  point->Unadvise(probeCookie);

  ASSERT_EQ(Velloc_DetachDocumentEvents(velloc_), 1);
  EXPECT_EQ(velloc_->WindowEventsCookie, 0u);
  EXPECT_EQ(velloc_->DocumentEventsCookie, 0u);
  EXPECT_EQ(point->Unadvise(windowCookie), CONNECT_E_NOCONNECTION);  // already gone

  // After the document was replaced, detaching still leaves the engine unconnected.
  ASSERT_EQ(Velloc_AttachDocumentEvents(velloc_), 1);
  Load("/narrow");
  ASSERT_EQ(Velloc_DetachDocumentEvents(velloc_), 1);
  EXPECT_EQ(velloc_->WindowEventsCookie, 0u);
  EXPECT_EQ(velloc_->DocumentEventsCookie, 0u);
}

}  // namespace
