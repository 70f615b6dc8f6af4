// Drawing the control's view into pixel memory: screenshots of the page in horizontal bands (so a very
// tall view never needs one huge image in the browser), decoded from PNG and written as 24-bit BGR
// rows, bottom-up.
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// Rows per screenshot: a band of 1280 x 4096 is about 15 MB decoded.
constexpr int kBandRows = 4096;

bool DecodePng(const std::vector<uint8_t>& png, std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  bool ok = false;
  spng_ihdr ihdr;
  size_t size = 0;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    rgb.resize(size);
    if (spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
      width = ihdr.width;
      height = ihdr.height;
      ok = true;
    }
  }
  spng_ctx_free(ctx);
  return ok;
}

void FillWhite(HDC hdc, int fromRow, int toRow) {
  for (int y = std::max(0, fromRow); y < std::min(toRow, hdc->height); y++)
    std::memset(DrawSurface_Row(hdc, y), 0xFF,
                static_cast<size_t>(hdc->width) * 3);
}

}  // namespace

HRESULT WebBrowserControl::Draw(DWORD aspect, LONG, void*, void*, HDC, HDC hdcDraw, LPCRECTL bounds, LPCRECTL,
                                BOOL (*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return E_NOTIMPL;
  if (!hdcDraw || !hdcDraw->bits) return E_INVALIDARG;
  RECT r = bounds ? *bounds : RECT{0, 0, hdcDraw->width, hdcDraw->height};
  return DrawInto(hdcDraw, r);
}

HRESULT WebBrowserControl::DrawInto(HDC hdc, const RECT& bounds) {
  if (!page_ || closed_) return OLE_E_BLANK;
  if (!page_->IsAlive()) {
    DEBUG_LOG("Error: Cannot draw the page: %s\n", page_->LostReason().c_str());
    return E_FAIL;
  }
  // The picture is the view at its size, placed at the bounds' corner and cut by the target.
  const int left = std::max<LONG>(0, bounds.left);
  const int top = std::max<LONG>(0, bounds.top);
  const int width = std::min<int>(std::min<LONG>(bounds.right - bounds.left, width_), hdc->width - left);
  const int height = std::min<int>(std::min<LONG>(bounds.bottom - bounds.top, height_), hdc->height - top);
  if (width <= 0 || height <= 0) return S_OK;
  const double z = zoom_ / 100.0;
  std::vector<uint8_t> png, rgb;
  for (int band = 0; band < height; band += kBandRows) {
    const int rows = std::min(kBandRows, height - band);
    json clip = {{"x", 0}, {"y", band / z}, {"width", width / z}, {"height", rows / z}, {"scale", 1}};
    json result;
    try {
      result = page_->Call("Page.captureScreenshot",
                           {{"format", "png"}, {"optimizeForSpeed", true}, {"clip", clip}, {"fromSurface", true}},
                           std::chrono::milliseconds(30000));
    } catch (const CdpError& e) {
      DEBUG_LOG("Error: Cannot capture the page: %s\n", e.what());
      return E_FAIL;
    }
    uint32_t w = 0, h = 0;
    if (!CdpDecodeBase64(result.value("data", std::string()), png) || !DecodePng(png, rgb, w, h)) {
      DEBUG_LOG("Error: The page's screenshot cannot be decoded\n");
      return E_FAIL;
    }
    const int copyRows = std::min<int>(rows, static_cast<int>(h));
    const int copyColumns = std::min<int>(width, static_cast<int>(w));
    for (int y = 0; y < copyRows; y++) {
      const int targetRow = top + band + y;
      uint8_t* out = DrawSurface_Row(hdc, targetRow) + left * 3;
      const uint8_t* in = rgb.data() + static_cast<size_t>(y) * w * 3;
      for (int x = 0; x < copyColumns; x++) {
        out[x * 3 + 0] = in[x * 3 + 2];
        out[x * 3 + 1] = in[x * 3 + 1];
        out[x * 3 + 2] = in[x * 3 + 0];
      }
      if (copyColumns < width) std::memset(out + copyColumns * 3, 0xFF, static_cast<size_t>(width - copyColumns) * 3);
    }
    if (copyRows < rows) FillWhite(hdc, top + band + copyRows, top + band + rows);
  }
  return S_OK;
}

}  // namespace velloc
