// One PNG file from PNG pictures of consecutive horizontal bands of one image, top to bottom, without
// decoding their pixels: the browser draws a long page in bands, and decoding them only to encode the
// same pixels again costs more CPU than the drawing.
//
// The bands' compressed streams are joined as they are (deflate_join.h). Only the first row of each
// band after the first needs care: it was filtered against an empty row above, which is not what a
// decoder of the whole image sees there. That row is written again unfiltered, which means
// decompressing and compressing again the first blocks of the band, a little over the 32 KB any later
// block may reach back into; the rest of the band is kept bit for bit.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace velloc {

// The bands must be 8-bit RGB or RGBA, not interlaced, `width` wide and `height` rows tall together.
// Returns the whole PNG, or an empty vector with the reason in `error` when the bands do not fit.
std::vector<uint8_t> PngBands_Join(const std::vector<std::vector<uint8_t>>& bands, uint32_t width, uint32_t height,
                                   std::string& error);

}  // namespace velloc
