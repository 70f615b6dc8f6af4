// Measuring pages made of frames: a frame set's size is the sum of its frames, side by side or
// stacked by its cols or rows list, each frame measured as a document of its own and nested frame
// sets walked in turn. Verbose instances trace the walk, indented by depth.
#include "element_walk.h"
#include "page_arithmetic.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloc.h"
#include "velloc_page.h"
#include "velloc_page_parts.h"

using velloc::ComPtr;
using velloc::ScopedBstr;

// A trace line of the walk, for verbose instances only.
#define FRAME_TRACE(velloc, indent, ...)                                       \
  do {                                                                         \
    if ((velloc)->Verbose == 1 && Debug_Lock(__FILE__, __LINE__)) {            \
      Debug_PrintIndented(static_cast<int>(indent), __VA_ARGS__);             \
    }                                                                          \
  } while (0)

namespace {

// The document shown in a <frame> child, when the child is one and its document can be reached.
ComPtr<IHTMLDocument2> FrameDocument(VellocStruct* velloc, IDispatch* child) {
  // A child yields a document only when it answers all four frame interfaces; any other child,
  // including a nested frame set, gets a null pointer here and is handled by the nested-set branch
  // of the walk instead.
  ComPtr<IHTMLFrameElement> frame = ComPtr<IUnknown>(child).As<IHTMLFrameElement>(IID_IHTMLFrameElement);
  ComPtr<IHTMLFrameElement2> frame2 = ComPtr<IUnknown>(child).As<IHTMLFrameElement2>(IID_IHTMLFrameElement2);
  ComPtr<IHTMLFrameBase> base = ComPtr<IUnknown>(child).As<IHTMLFrameBase>(IID_IHTMLFrameBase);
  ComPtr<IHTMLFrameBase2> base2 = ComPtr<IUnknown>(child).As<IHTMLFrameBase2>(IID_IHTMLFrameBase2);
  ComPtr<IHTMLDocument2> document;
  if (!frame || !frame2 || !base || !base2) return document;
  ComPtr<IHTMLWindow2> window;
  // A failed or empty content window leaves the returned pointer null, so the caller skips this
  // child without advancing its list index.
  if (FAILED(base2->get_contentWindow(window.Put())) || !window) return document;
  Velloc_GetWindowDocument(velloc, window.Get(), document.Put());
  return document;
}

}  // namespace

extern "C" {

// Both outputs are zeroed before anything else, so a null document returns 0 with a 0 x 0 size. A
// frame-set result is kept only when both dimensions came out non-zero; otherwise the document is
// measured as a plain page.
int Velloc_GetFramesSize(VellocStruct* velloc, IHTMLDocument2* document, uint32_t indent, int32_t* width,
                         int32_t* height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  *width = 0;
  *height = 0;
  if (document == nullptr) return 0;
  LONG frameCount = 0;
  ComPtr<IHTMLFramesCollection2> frames;
  if (SUCCEEDED(document->get_frames(frames.Put())) && frames) frames->get_length(&frameCount);
  // In a frame set document the body is the <frameset> element.
  ComPtr<IHTMLElement> body;
  document->get_body(body.Put());
  // The frame-set walk adds into width and height, which is why they were zeroed first; the walk
  // runs only when the document reports at least one frame.
  if (frameCount > 0 && body) Velloc_GetFrameSetSize(velloc, body.Get(), indent + 1, width, height);
  if (*width != 0 && *height != 0) return 1;
  // No frame set, or one whose frames gave nothing: the document's own size.
  return Velloc_GetDocumentSize(velloc, document, width, height);
}

int Velloc_GetFrameSetSize(VellocStruct* velloc, IHTMLElement* frameSet, uint32_t indent, int32_t* width,
                           int32_t* height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(frameSet);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  ComPtr<IDispatch> childrenDispatch;
  ComPtr<IHTMLElementCollection> children;
  if (SUCCEEDED(frameSet->get_children(childrenDispatch.Put()))) {
    children = ComPtr<IUnknown>(childrenDispatch.Get()).As<IHTMLElementCollection>(IID_IHTMLElementCollection);
  }
  if (!children) {
    Velloc_SetError(velloc, u"Unable to get element's children");
    return 0;
  }
  LONG childCount = 0;
  children->get_length(&childCount);

  // Without the frame-set interface, the element is laid out as a single "*" column and the trace
  // indent stays as passed.
  std::u16string list = u"*";
  FrameDirection direction = FRAME_COLUMNS;
  ComPtr<IHTMLFrameSetElement> frameSetElement = ComPtr<IUnknown>(frameSet).As<IHTMLFrameSetElement>(IID_IHTMLFrameSetElement);
  if (frameSetElement) {
    // A failed read counts as an empty list.
    ScopedBstr cols, rows;
    // Rows are read only when cols is missing or empty, so a frame set that has both is laid out
    // by its columns.
    const bool hasCols = SUCCEEDED(frameSetElement->get_cols(cols.Put())) && cols.Get() != nullptr && cols.Get()[0];
    const bool hasRows = !hasCols && SUCCEEDED(frameSetElement->get_rows(rows.Put()));
    direction = FrameSet_ChooseList(hasCols ? cols.Get() : nullptr, hasRows ? rows.Get() : nullptr, &list);
    indent += 3;
    FRAME_TRACE(velloc, indent, direction == FRAME_ROWS ? "FrameSet Rows [%!s]\n" : "FrameSet Columns [%!s]\n",
                list.c_str());
  }

  // One item buffer serves every child; each frame or nested set overwrites it with its own list
  // entry before use.
  char16_t item[VELLOC_FRAME_ITEM_SIZE] = {};
  int32_t frameIndex = 0;
  // frameIndex advances only for frames and nested sets, so children of other kinds take no list
  // item. For example, with cols "100,*", the first frame gets "100" and the second gets "*".
  Velloc_WalkElements(children.Get(), childCount, [&](IDispatch* child) {
    ComPtr<IHTMLDocument2> frameDocument = FrameDocument(velloc, child);
    if (frameDocument) {
      // A list shorter than the frames leaves the last item in force.
      Velloc_GetListItem(list.c_str(), frameIndex, item, VELLOC_FRAME_ITEM_SIZE);
      int32_t frameWidth = 0, frameHeight = 0, innerWidth = 0, innerHeight = 0;
      // The frame is measured twice: once as its own document, and once through its frames, which
      // falls back to the same document size when the frame holds no frame set.
      // Velloc_AddFrameExtent receives both measurements.
      Velloc_GetDocumentSize(velloc, frameDocument.Get(), &frameWidth, &frameHeight);
      FRAME_TRACE(velloc, indent, "Frame [Width: %d Height: %d Set: %!s]\n", frameWidth, frameHeight, item);
      Velloc_GetFramesSize(velloc, frameDocument.Get(), indent + 2, &innerWidth, &innerHeight);
      FRAME_TRACE(velloc, indent, "Inner Frame [Width: %d Height: %d]\n", innerWidth, innerHeight);
      Velloc_AddFrameExtent(velloc, direction, frameWidth, frameHeight, innerWidth, innerHeight, item, indent, width,
                            height);
      ++frameIndex;
    }
    ComPtr<IHTMLElement> nestedSet;
    // A nested frame set is measured recursively into its own zeroed pair and added with no inner
    // extent.
    if (ComPtr<IUnknown>(child).As<IHTMLFrameSetElement>(IID_IHTMLFrameSetElement)) {
      nestedSet = ComPtr<IUnknown>(child).As<IHTMLElement>(IID_IHTMLElement);
    }
    if (nestedSet) {
      Velloc_GetListItem(list.c_str(), frameIndex, item, VELLOC_FRAME_ITEM_SIZE);
      FRAME_TRACE(velloc, indent, "FrameSet [%!s]\n", item);
      int32_t setWidth = 0, setHeight = 0;
      Velloc_GetFrameSetSize(velloc, nestedSet.Get(), indent + 1, &setWidth, &setHeight);
      Velloc_AddFrameExtent(velloc, direction, setWidth, setHeight, 0, 0, item, indent, width, height);
      ++frameIndex;
    }
    // The callback returns true for every child.
    return true;
  });
  // The total is traced only when both dimensions are non-zero, but the function returns 1 either
  // way.
  if (*width != 0 && *height != 0) FRAME_TRACE(velloc, indent, "Document [Width: %d Height: %d]\n", *width, *height);
  return 1;
}

// FrameExtent_Add does all the arithmetic and updates *width and *height in place. This function
// only traces what was added: the extent along the direction first, and the other dimension too
// when Widened is set.
int Velloc_AddFrameExtent(VellocStruct* velloc, FrameDirection direction, int32_t frameWidth, int32_t frameHeight,
                          int32_t innerWidth, int32_t innerHeight, const char16_t* item, uint32_t indent,
                          int32_t* width, int32_t* height) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(item);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  FrameExtentStruct added{};
  FrameExtent_Add(direction, frameWidth, frameHeight, innerWidth, innerHeight, item, width, height, &added);
  if (direction == FRAME_COLUMNS) {
    if (added.Widened)
      FRAME_TRACE(velloc, indent, "Add [Width %d Height %d]\n", added.AddWidth, added.AddHeight);
    else
      FRAME_TRACE(velloc, indent, "Add [Width %d]\n", added.AddWidth);
  } else {
    if (added.Widened)
      FRAME_TRACE(velloc, indent, "Add [Height %d Width %d]\n", added.AddHeight, added.AddWidth);
    else
      FRAME_TRACE(velloc, indent, "Add [Height %d]\n", added.AddHeight);
  }
  return 1;
}

}  // extern "C"
