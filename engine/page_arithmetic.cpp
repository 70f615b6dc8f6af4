// Page measurement arithmetic: combining scroll sizes, browser limits, document type markers and
// the frame set sums.
#include "page_arithmetic.h"

#include <limits.h>

#include <algorithm>
#include <string_view>

#include "tarn-core.h"

namespace {

// Space plus the control characters \t, \n, \v, \f and \r (9 to 13).
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal integer at the start of the text (leading blanks and a sign allowed), 0 when there is
// none; saturates instead of overflowing.
int32_t LeadingInteger(std::u16string_view text) {
  // "  -12px" gives -12. Digits after the first non-digit are ignored.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Capped at INT32_MAX + 1 so "-2147483648" still gives INT32_MIN, and longer digit runs stop
    // growing instead of overflowing.
    value = std::min<int64_t>(value * 10 + (text[i] - u'0'), static_cast<int64_t>(INT32_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The decimal number at the start of the text ("12.5%" is 12.5), 0 when there is none.
double LeadingNumber(std::u16string_view text) {
  // No exponent is read. ".5" gives 0.5 and "abc" gives 0.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  double value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - u'0');
  if (i < text.size() && text[i] == u'.') {
    double scale = 0.1;
    // Each fraction digit counts one tenth of the previous one: "12.25" adds 0.2 and then 0.05.
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10) value += (text[i] - u'0') * scale;
  }
  return negative ? -value : value;
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view marker) {
  // Only ASCII letters are folded.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  auto found = std::search(text.begin(), text.end(), marker.begin(), marker.end(),
                           [&](char16_t a, char16_t b) { return lower(a) == lower(b); });
  return found != text.end();
}

// Adds a product in single precision, truncated toward zero, without overflowing the accumulator.
int32_t AddScaled(int32_t total, int32_t add, float factor) {
  // The float product is truncated toward zero by the conversion: 333 times 0.5f gives 166.
  const int64_t product = static_cast<int64_t>(static_cast<float>(add) * factor);
  // The sum is formed in 64 bits and then clamped to the int32 range.
  return static_cast<int32_t>(std::clamp<int64_t>(total + product, INT32_MIN, INT32_MAX));
}

int32_t AddClamped(int32_t total, int32_t add) {
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(total) + add, INT32_MIN, INT32_MAX));
}

// A frame's own extent plus that of its inner frames when they differ from it.
int32_t WithInner(int32_t own, int32_t inner) { return inner != own ? AddClamped(own, inner) : own; }

}  // namespace

void PageSize_Combine(const PageScrollSizesStruct* sizes, int isFrameDocument, int32_t docType,
                      int32_t browserHeightMinimum, int32_t* width, int32_t* height) {
  TARN_CHECK_POINTER(sizes);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  *width = std::max(sizes->BodyWidth, sizes->RootWidth);
  *height = std::max(sizes->BodyHeight, sizes->RootHeight);
  // Body 3000 and root 1200 tall, not a frame document, not Strict, minimum 600: the height is
  // 1200. If the root reported 600, the minimum, the height would stay 3000.
  if (!isFrameDocument && docType != DOCTYPE_XHTML_STRICT && sizes->RootHeight >= 2 &&
      sizes->RootHeight < sizes->BodyHeight && sizes->RootHeight != browserHeightMinimum) {
    *height = sizes->RootHeight;
  }
}

int PageSize_ApplyLimits(const BrowserLimitsStruct* limits, int32_t* width, int32_t* height) {
  TARN_CHECK_POINTER(limits);
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  // The order fixed, minima, maxima lets a maximum below a minimum win. Example: width 0,
  // WidthMinimum 800 and WidthMaximum 640 give 640.
  if (limits->Width != 0) *width = limits->Width;
  if (limits->Height != 0) *height = limits->Height;
  if (limits->WidthMinimum > 0 && *width < limits->WidthMinimum) *width = limits->WidthMinimum;
  if (limits->HeightMinimum > 0 && *height < limits->HeightMinimum) *height = limits->HeightMinimum;
  if (limits->WidthMaximum > 0 && *width > limits->WidthMaximum) *width = limits->WidthMaximum;
  if (limits->HeightMaximum > 0 && *height > limits->HeightMaximum) *height = limits->HeightMaximum;
  return *width != 0 && *height != 0 ? 1 : 0;
}

// Strict markers are tested before Traditional ones, so a text naming both gives
// DOCTYPE_XHTML_TRADITIONAL.
int32_t DocType_FromText(const char16_t* text) {
  if (text == nullptr) return DOCTYPE_NONE;
  const std::u16string_view view(text);
  int32_t code = DOCTYPE_NONE;
  // Checked in this order; a later match wins.
  if (ContainsNoCase(view, u"XHTML 1.0 Strict")) code = DOCTYPE_XHTML_STRICT;
  if (ContainsNoCase(view, u"XHTML 1.1 Strict")) code = DOCTYPE_XHTML_STRICT;
  if (ContainsNoCase(view, u"XHTML 1.0 Traditional")) code = DOCTYPE_XHTML_TRADITIONAL;
  if (ContainsNoCase(view, u"XHTML 1.1 Traditional")) code = DOCTYPE_XHTML_TRADITIONAL;
  return code;
}

FrameDirection FrameSet_ChooseList(const char16_t* cols, const char16_t* rows, std::u16string* list) {
  TARN_CHECK_POINTER(list);
  // An empty cols text falls through to rows, and both empty give "*" as columns.
  if (cols != nullptr && cols[0] != 0) {
    *list = cols;
    return FRAME_COLUMNS;
  }
  if (rows != nullptr && rows[0] != 0) {
    *list = rows;
    return FRAME_ROWS;
  }
  *list = u"*";
  return FRAME_COLUMNS;
}

void FrameExtent_Add(FrameDirection direction, int32_t frameWidth, int32_t frameHeight, int32_t innerWidth,
                     int32_t innerHeight, const char16_t* item, int32_t* width, int32_t* height,
                     FrameExtentStruct* added) {
  TARN_CHECK_POINTER(width);
  TARN_CHECK_POINTER(height);
  TARN_CHECK_POINTER(added);
  // Columns, frame 800 by 600 with equal inner size: "50%" adds 800 times 0.5, which is 400 to the
  // width; "200" adds 200. In both cases the height becomes at least 600.
  const std::u16string_view text(item != nullptr ? item : u"");
  const bool percent = text.find(u'%') != std::u16string_view::npos;
  const bool proportional = percent || (!text.empty() && text[0] == u'*');
  // A '*' item keeps the factor at 1, so it adds its full extent.
  const float factor = percent ? static_cast<float>(LeadingNumber(text)) / 100.0f : 1.0f;

  // Along the direction the extents add up; across it the largest one wins.
  if (direction == FRAME_COLUMNS) {
    if (proportional) {
      // The inner extent is added only when it differs from the frame's own.
      added->AddWidth = WithInner(frameWidth, innerWidth);
      added->AddHeight = WithInner(frameHeight, innerHeight);
      *width = AddScaled(*width, added->AddWidth, factor);
    } else {
      added->AddWidth = LeadingInteger(text);
      // A fixed-size item takes the larger of the frame's and the inner height across the
      // direction.
      added->AddHeight = std::max(frameHeight, innerHeight);
      *width = AddClamped(*width, added->AddWidth);
    }
    // Set only when the frame's cross extent exceeds the accumulator, which then takes that
    // extent.
    added->Widened = added->AddHeight > *height;
    if (added->Widened) *height = added->AddHeight;
  } else {
    if (proportional) {
      added->AddWidth = WithInner(frameWidth, innerWidth);
      added->AddHeight = WithInner(frameHeight, innerHeight);
      *height = AddScaled(*height, added->AddHeight, factor);
    } else {
      added->AddHeight = LeadingInteger(text);
      added->AddWidth = std::max(frameWidth, innerWidth);
      *height = AddClamped(*height, added->AddHeight);
    }
    added->Widened = added->AddWidth > *width;
    if (added->Widened) *width = added->AddWidth;
  }
}

// "*,200,30%" at index 1 gives "200". Items are copied untrimmed and cut to length - 1 characters.
int Velloc_GetListItem(const char16_t* list, int32_t index, char16_t* buffer, int32_t length) {
  TARN_CHECK_POINTER(list);
  TARN_CHECK_POINTER(buffer);
  if (index < 0) return 0;
  const std::u16string_view text(list);
  size_t start = 0;
  for (int32_t i = 0; i < index; ++i) {
    const size_t comma = text.find(u',', start);
    if (comma == std::u16string_view::npos) return 0;
    start = comma + 1;
  }
  // The last item runs to the end of the text.
  const size_t end = std::min(text.find(u',', start), text.size());
  // With no room even for a terminator, the item's existence is still reported and nothing is
  // written.
  if (length < 1) return 1;
  const size_t count = std::min(end - start, static_cast<size_t>(length - 1));
  std::copy_n(text.data() + start, count, buffer);
  buffer[count] = 0;
  return 1;
}
