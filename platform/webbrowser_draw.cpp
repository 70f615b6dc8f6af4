// Drawing the control into pixel memory: screenshots of the whole page in horizontal bands (so a very
// tall page never needs one huge image in the browser), decoded from PNG and written as 24-bit BGR
// rows, bottom-up.
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// Pixels per screenshot at most. Each screenshot beyond the view costs the browser a layout and
// paint of the whole page of its own (about 0.7 s of CPU on a 1280 x 82,781 page, 0.15 s on one of
// 9,600 rows, however few rows it draws), while its memory grows with the area drawn: the browser
// holds about 13 bytes per pixel of a band (one screenshot of that long page took 3.0 s of CPU at
// 1.9 GB, three bands 4.3 s at 0.94 GB, two 3.4 s at 1.2 GB). A page is cut into as few bands of
// equal height as this allows: up to 50 million pixels (39,000 rows at 1280 wide) the page is one.
constexpr int64_t kBandPixels = 50'000'000;

// Rows per band for a picture of this size: as few bands as kBandPixels allows, of equal height.
int BandRows(int width, int height) {
  const int64_t most = std::clamp<int64_t>(kBandPixels / std::max(1, width), 1, 1 << 30);
  const int64_t bands = (height + most - 1) / most;
  return static_cast<int>((height + bands - 1) / std::max<int64_t>(1, bands));
}

// Decodes a PNG row by row straight into the target rows (24-bit BGR), so no band-sized buffer is
// ever held. Returns the number of rows written, or -1 when the data is not a PNG of the expected width.
int DecodePngInto(const std::vector<uint8_t>& png, HDC hdc, int left, int top, int width, int rows) {
  // The picture comes whole from the browser over its pipe: its checksums need no second check.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
  if (!ctx) return -1;
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  int written = -1;
  spng_ihdr ihdr;
  size_t rowBytes = 0;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &rowBytes) == 0 &&
      spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) == 0) {
    rowBytes /= std::max<uint32_t>(1, ihdr.height);
    std::vector<uint8_t> row(rowBytes);
    const int columns = std::min<int>(width, static_cast<int>(ihdr.width));
    const int count = std::min<int>(rows, static_cast<int>(ihdr.height));
    written = 0;
    for (int y = 0; y < count; y++) {
      const int status = spng_decode_row(ctx, row.data(), row.size());
      if (status != 0 && status != SPNG_EOI) break;
      uint8_t* out = DrawSurface_Row(hdc, top + y) + left * 3;
      for (int x = 0; x < columns; x++) {
        out[x * 3 + 0] = row[x * 3 + 2];
        out[x * 3 + 1] = row[x * 3 + 1];
        out[x * 3 + 2] = row[x * 3 + 0];
      }
      if (columns < width) std::memset(out + columns * 3, 0xFF, static_cast<size_t>(width - columns) * 3);
      written++;
      if (status == SPNG_EOI) break;
    }
  }
  spng_ctx_free(ctx);
  return written;
}

void FillWhite(HDC hdc, int fromRow, int toRow) {
  for (int y = std::max(0, fromRow); y < std::min(toRow, hdc->height); y++)
    std::memset(DrawSurface_Row(hdc, y), 0xFF,
                static_cast<size_t>(hdc->width) * 3);
}

// Where the page's boxes are, in a few numbers: the element count, the scrolling height and a hash
// of the place and height of up to 4,000 elements spread over the document. It changes when the
// layout moves (a block inserted, an image that grows), which between two bands would tear the
// picture at their seam.
constexpr char kLayoutSignature[] = R"((() => {
  const all = document.getElementsByTagName('*');
  const step = Math.max(1, Math.floor(all.length / 4000));
  let hash = 0;
  for (let i = 0; i < all.length; i += step) {
    const box = all[i].getBoundingClientRect();
    hash = (Math.imul(hash, 31) + Math.round(box.top + window.scrollY)) | 0;
    hash = (Math.imul(hash, 31) + Math.round(box.height)) | 0;
  }
  const root = document.scrollingElement || document.documentElement;
  return all.length + ':' + (root ? root.scrollHeight : 0) + ':' + hash;
})())";

// The same, read after the next frame (or 100 ms), so that what the page's scripts do on the
// screenshots' resize has been done. Only where scripts run: without them no timer ever fires.
const std::string kLayoutSignatureAfterAFrame = std::string(R"((async () => {
  await new Promise((done) => {
    requestAnimationFrame(() => setTimeout(done, 0));
    setTimeout(done, 100);
  });
  return )") + kLayoutSignature + ";\n})()";

}  // namespace

LONG WebBrowserControl::PictureExtent(LONG controlPixels) const {
  return static_cast<LONG>(std::lround(controlPixels * scale_));
}

HRESULT WebBrowserControl::Draw(DWORD aspect, LONG, void*, void*, HDC, HDC hdcDraw, LPCRECTL bounds, LPCRECTL,
                                BOOL (*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return E_NOTIMPL;
  if (!hdcDraw || !hdcDraw->bits) return E_INVALIDARG;
  RECT r = bounds ? *bounds : RECT{0, 0, PictureExtent(width_), PictureExtent(height_)};
  return DrawInto(hdcDraw, r);
}

HRESULT WebBrowserControl::Screenshot(int top, int width, int rows, std::vector<uint8_t>& png) {
  const double z = zoom_ / 100.0;
  // Drawn beyond the view: the page keeps the layout of its view while all of it is drawn. Top,
  // width and rows are pixels of the picture, the origin pixels of the control.
  const double perCss = z * scale_;
  json clip = {{"x", originX_ / z},     {"y", originY_ / z + top / perCss}, {"width", width / perCss},
               {"height", rows / perCss}, {"scale", 1}};
  json result;
  try {
    result = page_->Call("Page.captureScreenshot",
                         {{"format", "png"}, {"optimizeForSpeed", true}, {"clip", clip}, {"fromSurface", true},
                          {"captureBeyondViewport", true}},
                         std::chrono::milliseconds(60000));
  } catch (const CdpError& e) {
    DEBUG_LOG("Error: Cannot capture the page: %s\n", e.what());
    return E_FAIL;
  }
  png.clear();
  const auto data = result.find("data");
  if (data == result.end() || !data->is_string() || !CdpDecodeBase64(data->get_ref<const std::string&>(), png)) {
    DEBUG_LOG("Error: The page's screenshot cannot be decoded\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT WebBrowserControl::DrawInto(HDC hdc, const RECT& bounds) {
  if (!page_ || closed_) return OLE_E_BLANK;
  if (!page_->IsAlive()) {
    DEBUG_LOG("Error: Cannot draw the page: %s\n", page_->LostReason().c_str());
    return E_FAIL;
  }
  // The picture is the control at its size, placed at the bounds' corner and cut by the target.
  // Bounds larger than the control are refused: the page is drawn only at the size it was laid out
  // for, and the rest of the rectangle would keep whatever the target held (black in a new bitmap)
  // under a draw that reported success.
  if (bounds.right - bounds.left > PictureExtent(width_ - originX_) ||
      bounds.bottom - bounds.top > PictureExtent(height_ - originY_)) {
    DEBUG_LOG("Error: Cannot draw the page into %ldx%ld: the control is %ldx%ld\n",
              static_cast<long>(bounds.right - bounds.left), static_cast<long>(bounds.bottom - bounds.top),
              static_cast<long>(width_), static_cast<long>(height_));
    return VIEW_E_DRAW;
  }
  const int left = std::max<LONG>(0, bounds.left);
  const int top = std::max<LONG>(0, bounds.top);
  const int width = std::min<int>(bounds.right - bounds.left, hdc->width - left);
  const int height = std::min<int>(bounds.bottom - bounds.top, hdc->height - top);
  if (width <= 0 || height <= 0) return S_OK;
  return ShootBands(width, height, [&](int band, int rows, std::vector<uint8_t>& png) {
    const int copied = DecodePngInto(png, hdc, left, top + band, width, rows);
    if (copied < 0) {
      DEBUG_LOG("Error: The page's screenshot cannot be decoded\n");
      return E_FAIL;
    }
    if (copied < rows) FillWhite(hdc, top + band + copied, top + band + rows);
    return S_OK;
  });
}

std::string WebBrowserControl::LayoutSignature() {
  try {
    const bool scriptsRun = !scriptsOff_ && !scriptsStoppedByHost_;
    return EvaluateInTop(*page_, scriptsRun ? kLayoutSignatureAfterAFrame : kLayoutSignature, kPageQuickTimeout).dump();
  } catch (const CdpError& e) {
    return std::string("(") + e.what() + ")";
  }
}

// Each band is its own screenshot, so a page whose layout moves between two of them would come out
// torn at the seam: one part as it was, the next as it became. The layout is compared before the
// first band and after the last; when it moved, the page is drawn once more (the moves a page makes
// as it finishes loading, or once in answer to the screenshots' resize, are over by then). One that
// moves again is drawn as it came, with a line in the log.
HRESULT WebBrowserControl::ShootBands(int width, int height,
                                      const std::function<HRESULT(int band, int rows, std::vector<uint8_t>& png)>& take) {
  const int bandRows = BandRows(width, height);
  const bool several = bandRows < height;
  std::string before = several ? LayoutSignature() : std::string();
  std::vector<uint8_t> png;
  for (int attempt = 0;; attempt++) {
    for (int band = 0; band < height; band += bandRows) {
      const int rows = std::min(bandRows, height - band);
      HRESULT hr = Screenshot(band, width, rows, png);
      if (hr == S_OK) hr = take(band, rows, png);
      if (hr != S_OK) return hr;
    }
    if (!several) return S_OK;
    std::string after = LayoutSignature();
    if (after == before) return S_OK;
    if (attempt > 0) {
      DEBUG_LOG("The page kept moving while it was drawn in bands: its picture may not join up\n");
      return S_OK;
    }
    DEBUG_LOG("The page moved while it was drawn in bands: drawing it again\n");
    before = std::move(after);
  }
}

HRESULT WebBrowserControl::DrawPng(LPCRECT bounds, std::vector<std::vector<uint8_t>>* bands) {
  if (!bounds || !bands) return E_POINTER;
  if (!page_ || closed_) return OLE_E_BLANK;
  const LONG width = bounds->right - bounds->left, height = bounds->bottom - bounds->top;
  if (bounds->left != 0 || bounds->top != 0 || width <= 0 || height <= 0 ||
      width > PictureExtent(width_ - originX_) || height > PictureExtent(height_ - originY_)) {
    return S_FALSE;
  }
  if (!page_->IsAlive()) {
    DEBUG_LOG("Error: Cannot draw the page: %s\n", page_->LostReason().c_str());
    return E_FAIL;
  }
  return ShootBands(width, height, [&](int band, int rows, std::vector<uint8_t>& png) {
    if (band == 0) bands->clear();  // drawn again from the top
    // Only a picture of exactly the size asked for will do (a zoomed page may round differently).
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    const bool exact = ctx && spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
                       spng_get_ihdr(ctx, &ihdr) == 0 && ihdr.width == static_cast<uint32_t>(width) &&
                       ihdr.height == static_cast<uint32_t>(rows) && ihdr.bit_depth == 8;
    spng_ctx_free(ctx);
    if (!exact) return S_FALSE;
    bands->push_back(std::move(png));  // the next screenshot fills it anew
    return S_OK;
  });
}

}  // namespace velloc
