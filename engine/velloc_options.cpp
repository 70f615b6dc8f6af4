// Settings by name: Velloc_SetOption applies one long-named setting given as text (from a
// configuration file or a command line), Velloc_SetOptionsFromCommandLine finds the short switches
// of a command line and hands each one on under its long name. Both are driven by the two tables
// below; nothing else knows the names.
#include "velloc_options.h"

#include <stdint.h>

#include <string>

#include "tarn-core.h"
#include "tarn-str.h"
#include "velloc_instance.h"
#include "velloc_presentation.h"

namespace velloc {
namespace {

using K = OptionValueKind;

// Long names are compared exactly; the order is the order they are tested in.
constexpr LongOption kLongOptions[] = {
    {u"ImagePath", nullptr, K::Text, &Velloc_SetOutputPath, "Output location [%!s]\n"},
    {u"ImageWidth", nullptr, K::Integer, &Velloc_SetImageWidth, "Image width [%d]\n", 0, INT32_MAX},
    {u"ImageHeight", nullptr, K::Integer, &Velloc_SetImageHeight, "Image height [%d]\n", 0, INT32_MAX},
    {u"ImageWidthMaximum", nullptr, K::Integer, &Velloc_SetImageWidthMaximum, "Image width maximum [%d]\n", 0, INT32_MAX},
    {u"ImageHeightMaximum", nullptr, K::Integer, &Velloc_SetImageHeightMaximum, "Image height maximum [%d]\n", 0, INT32_MAX},
    {u"BrowserWidth", nullptr, K::Integer, &Velloc_SetBrowserWidth, "Browser width [%d]\n", 0, INT32_MAX},
    {u"BrowserHeight", nullptr, K::Integer, &Velloc_SetBrowserHeight, "Browser height [%d]\n", 0, INT32_MAX},
    {u"WaitPage", u"TimeoutPage", K::Integer, &Velloc_SetPageTimeout, "Page timeout [%ds]\n"},
    {u"WaitMeta", u"TimeoutMeta", K::Integer, &Velloc_SetMetaRefreshTimeout, "Meta refresh timeout [%ds]\n", 0, INT32_MAX},
    {u"WaitDocument", nullptr, K::Integer, &Velloc_SetDocumentWait, "Document wait [%ds]\n", 0, INT32_MAX},
    {u"WaitDocumentFlash", nullptr, K::Integer, &Velloc_SetDocumentWaitFlash, "Document wait with flash [%ds]\n", 0, INT32_MAX},
    {u"WaitImage", nullptr, K::Integer, &Velloc_SetImageWait, "Image wait [%ds]\n", 0, INT32_MAX},
    {u"IgnoreErrors", nullptr, K::Integer, &Velloc_SetIgnoreErrors, "Ignore navigation errors [%d]\n", 0, 1},
    {u"WaitImageLoop", nullptr, K::Integer, &Velloc_SetImageWaitLoop, "Image wait loop [%d]\n", 0, INT32_MAX},
    {u"BrowserWidthMin", nullptr, K::Integer, &Velloc_SetBrowserWidthMinimum, "Browser width minimum [%d]\n", 0, INT32_MAX},
    {u"BrowserHeightMin", nullptr, K::Integer, &Velloc_SetBrowserHeightMinimum, "Browser height minimum [%d]\n", 0, INT32_MAX},
    {u"BrowserWidthMax", nullptr, K::Integer, &Velloc_SetBrowserWidthMaximum, "Browser width maximum [%d]\n", 0, INT32_MAX},
    {u"BrowserHeightMax", nullptr, K::Integer, &Velloc_SetBrowserHeightMaximum, "Browser height maximum [%d]\n", 0, INT32_MAX},
    {u"BrowserZoom", nullptr, K::Float, &Velloc_SetBrowserZoom, "Browser zoom [%f]\n"},
    {u"ImageType", nullptr, K::Text, &Velloc_SetImageType, "Image type [%!s]\n"},
    {u"ImageQuality", nullptr, K::Integer, &Velloc_SetImageQuality, "Image quality [%d]\n", 0, 100},
    {u"ImageResolution", nullptr, K::Integer, &Velloc_SetImageResolution, "Image resolution [%d]\n", 0, INT32_MAX},
    {u"ImageCrop", nullptr, K::Crop, &Velloc_SetImageCrop, "Image crop [%d,%d,%d,%d]\n"},
    {u"CsvPath", nullptr, K::Text, &Velloc_SetCsvFilename, "Csv output file [%!s]\n"},
    {u"HttpUsername", nullptr, K::Text, &Velloc_SetUsername, "Http username [%!s]\n"},
    {u"HttpPassword", nullptr, K::Text, &Velloc_SetPassword, "Http password [%!s]\n"},
    {u"HtmPath", u"HtmlPath", K::Text, &Velloc_SetHtmlFilename, "Htm output file [%!s]\n"},
    {u"LinkPath", nullptr, K::Text, &Velloc_SetLinkFilename, "Link filename [%!s]\n"},
    {u"HttpHeaders", nullptr, K::Text, &Velloc_SetCustomHeaders, "Http headers [%!s]\n"},
    {u"HttpPostData", nullptr, K::Text, &Velloc_SetPostData, "Http post data [%!s]\n"},
    {u"HttpUserAgent", nullptr, K::Text, &Velloc_SetUserAgent, "User agent set [%!s]\n"},
    {u"RedirectMax", nullptr, K::Integer, &Velloc_SetRedirectMaximum, "Redirect maximum times [%d]\n", 0, INT32_MAX},
    {u"ImageGrayscale", nullptr, K::Integer, &Velloc_SetImageGrayscale, "Grayscale mode [%d]\n", 0, 1},
    {u"ImageSaveToDisk", nullptr, K::Integer, &Velloc_SetImageSaveToDisk, "Image save to disk [%d]\n", 0, 1},
    {u"WatermarkFilename", nullptr, K::Text, &Velloc_SetWatermarkFilename, "Watermark filename [%!s]\n"},
    {u"WatermarkPosition", nullptr, K::Position, &Velloc_SetWatermarkPosition, "Watermark position [%2.02fx%2.02f]\n"},
    {u"WatermarkOpacity", nullptr, K::Percent, &Velloc_SetWatermarkOpacity, "Watermark opacity [%d]\n", 0, 100},
    {u"DisableActiveX", nullptr, K::EnableOnly, &Velloc_SetDisableActiveX, "Disabled activex from running\n"},
    {u"DisableScripts", nullptr, K::EnableOnly, &Velloc_SetDisableScripts, "Disabled scripts from running\n"},
    {u"BrowserPrint", nullptr, K::Integer, &Velloc_SetBrowserPrint, "Browser print [%d]\n", 0, 1},
    {u"BrowserVisible", nullptr, K::Integer, &Velloc_SetBrowserVisible, "Browser visible [%d]\n", 0, 1},
    {u"PageMemory", nullptr, K::Integer, &Velloc_SetPageMemory, "Page memory [%d MB]\n", 0, INT32_MAX, true},
    {u"ScrollLazy", nullptr, K::Integer, &Velloc_SetScrollLazy, "Scroll through the page [%d]\n", 0, 1, true},
    {u"Freeze", nullptr, K::Integer, &Velloc_SetFreezeMotion, "Freeze motion [%d]\n", 0, 1, true},
    {u"ExpandPane", nullptr, K::Integer, &Velloc_SetExpandPane, "Expand the scrolling pane [%d]\n", 0, 1, true},
    {u"ReducedMotion", nullptr, K::Integer, &Velloc_SetReducedMotion, "Reduced motion [%d]\n", 0, 1, true},
    {u"ColorScheme", nullptr, K::Text, &Velloc_SetColorScheme, "Color scheme [%!s]\n"},
    {u"Selector", nullptr, K::Text, &Velloc_SetSelector, "Selector [%!s]\n"},
    {u"Scale", nullptr, K::Float, &Velloc_SetScale, "Scale [%f]\n"},
};

using S = SwitchKind;

// The order is the order they are applied in; the URL comes last.
constexpr ShortOption kShortOptions[] = {
    {u"type", nullptr, S::Value, u"ImageType", nullptr, "Image type (png, jpg, gif, bmp)"},
    {u"quality", nullptr, S::Value, u"ImageQuality", nullptr, "Image quality (0-100, default 100)"},
    {u"crop", nullptr, S::Value, u"ImageCrop", nullptr, "Pixels cut from each side: left,top,right,bottom"},
    {u"dpi", nullptr, S::Value, u"ImageResolution", nullptr, "Resolution written into the image, dots per inch"},
    {u"grayscale", nullptr, S::Flag, u"ImageGrayscale", u"1", "Capture in grayscale"},
    {u"out", nullptr, S::Value, u"ImagePath", nullptr, "Output image file name mask"},
    {u"width", nullptr, S::Value, u"ImageWidth", nullptr, "Width of the image"},
    {u"height", nullptr, S::Value, u"ImageHeight", nullptr, "Height of the image"},
    {u"xwidth", nullptr, S::Value, u"ImageWidthMaximum", nullptr, "Maximum width of the image"},
    {u"xheight", nullptr, S::Value, u"ImageHeightMaximum", nullptr, "Maximum height of the image"},
    {u"bwidth", nullptr, S::Value, u"BrowserWidth", nullptr, "Width of the browser"},
    {u"bheight", nullptr, S::Value, u"BrowserHeight", nullptr, "Height of the browser"},
    {u"waitpg", u"timeoutpg", S::Value, u"WaitPage", nullptr, "Seconds to wait for the page to finish"},
    {u"bprint", nullptr, S::Flag, u"BrowserPrint", u"1", "Print the page (stored only)"},
    {u"bshow", nullptr, S::Flag, u"BrowserVisible", u"1", "Show the browser window"},
    {u"waitdoc", nullptr, S::Value, u"WaitDocument", nullptr, "Seconds to wait after the page is loaded"},
    {u"waitdocfl", nullptr, S::Value, u"WaitDocumentFlash", nullptr, "Seconds to wait after a page with Flash is loaded"},
    {u"waitimg", nullptr, S::Value, u"WaitImage", nullptr, "Seconds to wait before each image is taken"},
    {u"waitimgloop", nullptr, S::Value, u"WaitImageLoop", nullptr, "Number of images to take"},
    {u"waitmeta", u"timeoutmeta", S::Value, u"WaitMeta", nullptr, "Seconds to wait for a meta refresh"},
    {u"csv", nullptr, S::ValueElseFlag, u"CsvPath", u"velloc.csv", "Append a result line to this CSV file"},
    {u"link", nullptr, S::Value, u"LinkPath", nullptr, "Links output file name mask"},
    {u"username", nullptr, S::Value, u"HttpUsername", nullptr, "HTTP authentication user name"},
    {u"password", nullptr, S::Value, u"HttpPassword", nullptr, "HTTP authentication password"},
    {u"useragent", nullptr, S::Value, u"HttpUserAgent", nullptr, "User agent"},
    {u"htm", u"html", S::Value, u"HtmlPath", nullptr, "HTML output file name mask"},
    {u"bmwidth", nullptr, S::Value, u"BrowserWidthMin", nullptr, "Minimum width of the browser"},
    {u"bmheight", nullptr, S::Value, u"BrowserHeightMin", nullptr, "Minimum height of the browser"},
    {u"bxwidth", nullptr, S::Value, u"BrowserWidthMax", nullptr, "Maximum width of the browser"},
    {u"bxheight", nullptr, S::Value, u"BrowserHeightMax", nullptr, "Maximum height of the browser"},
    {u"bzoom", nullptr, S::Value, u"BrowserZoom", nullptr, "Browser zoom in percent"},
    {u"redirectmax", nullptr, S::Value, u"RedirectMax", nullptr, "Maximum number of redirects followed"},
    {u"headers", nullptr, S::Value, u"HttpHeaders", nullptr, "Custom HTTP headers separated by || or ::"},
    {u"postdata", nullptr, S::Value, u"HttpPostData", nullptr, "Form data posted with the request"},
    {u"noactivex", nullptr, S::Flag, u"DisableActiveX", u"1", "Disable plug-ins"},
    {u"noscripts", nullptr, S::Flag, u"DisableScripts", u"1", "Disable scripts"},
    {u"nosave", nullptr, S::Flag, u"ImageSaveToDisk", u"0", "Do not save the image"},
    {u"ignoreerr", nullptr, S::Flag, u"IgnoreErrors", u"1", "Go on after navigation errors"},
    {u"wmfilename", nullptr, S::Value, u"WatermarkFilename", nullptr, "Watermark image file"},
    {u"wmposition", nullptr, S::Value, u"WatermarkPosition", nullptr, "Watermark position multipliers, as 1x1 or 0.5x1"},
    {u"wmopacity", nullptr, S::Value, u"WatermarkOpacity", nullptr, "Watermark opacity in percent"},
    {u"scrolllazy", nullptr, S::Flag, u"ScrollLazy", u"1",
     "Scroll through the page one view at a time, then back to its top, before it is measured"},
    {u"freeze", nullptr, S::Flag, u"Freeze", u"1", "End animations and transitions at once and hide the text caret"},
    {u"expandpane", nullptr, S::Flag, u"ExpandPane", u"1", "Grow the pane that scrolls inside the page to its content"},
    {u"reducedmotion", nullptr, S::Flag, u"ReducedMotion", u"1", "The page sees that reduced motion is preferred"},
    {u"colorscheme", nullptr, S::Value, u"ColorScheme", nullptr, "Colour scheme the page sees: light or dark"},
    {u"selector", nullptr, S::Value, u"Selector", nullptr, "Capture only the first element this CSS selector matches"},
    {u"scale", nullptr, S::Value, u"Scale", nullptr, "Image pixels per pixel of the page, 1 to 4 (2.625 allowed)"},
    {u"pagememory", nullptr, S::Value, u"PageMemory", nullptr,
     "Memory the page may use in MB (0: no limit; default a quarter of the machine's, at most 4096)"},
    {u"url", nullptr, S::Url, nullptr, nullptr, "Page to capture"},
};

// A command-line value is read into a buffer of this many characters.
constexpr int kSwitchValueSize = 4096;

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The value starts at 0, so if Str_ToIntW writes nothing for a text, the result is that 0; a
// setting without numberRequired then receives 0 for a value such as "abc".
int ParseInteger(const char16_t* text) {
  int value = 0;
  Str_ToIntW(text, &value);
  return value;
}

// 1 when the text starts with a number (after blanks, with a sign) or is TRUE or FALSE.
bool IsNumberText(const char16_t* text) {
  // TRUE and FALSE must be the whole text, in any case, and they are checked before blanks are
  // skipped, so " true" with a leading blank is not taken as a number here.
  if (Str_CompareNoCaseW(text, u"TRUE") || Str_CompareNoCaseW(text, u"FALSE")) return true;
  while (*text == u' ' || *text == u'\t') ++text;
  // A single sign is passed over: "-7" and "+7" count, but "+-7" and a lone "-" do not, because
  // the character after the sign must be a digit.
  if (*text == u'+' || *text == u'-') ++text;
  return IsDigit(*text);
}

// Reads an Integer or Percent value into `number`, held to the numbers the setting takes. Returns
// false, after an error line, when the value is to be ignored.
bool RangedInteger(const LongOption& option, const char16_t* text, int* number) {
  // Only entries that set numberRequired refuse a non-number; for every other entry a text like
  // "abc" goes on to ParseInteger and the setter receives whatever that yields.
  if (option.numberRequired && !IsNumberText(text)) {
    DEBUG_LOG("Error: Value of %!s is not a number, ignored [%!s]\n", option.name, text);
    return false;
  }
  *number = ParseInteger(text);
  // The number as written, also when no 32-bit setting holds it.
  int64_t written = *number;
  // Numeric text other than TRUE is read again as a 64-bit number, so a value past the 32-bit
  // range is seen as too large rather than as whatever the 32-bit reading made of it; for TRUE,
  // written keeps the 32-bit reading.
  if (IsNumberText(text) && !Str_CompareNoCaseW(text, u"TRUE")) Str_ToInt64W(text, &written);
  // A refused value leaves the setting as it was: "-5" for BrowserWidth, whose minimum is 0, is
  // logged and dropped. WaitPage sets no bounds, so it keeps the struct's INT32_MIN and INT32_MAX
  // and a negative page timeout passes.
  if (written < option.minimum) {
    DEBUG_LOG("Error: Value of %!s is out of range, ignored [%!s]\n", option.name, text);
    return false;
  }
  // A value above the maximum is clamped, not refused: "150" for ImageQuality gives 100, with a
  // log line naming 100, and "5000000000" for a setting bounded by INT32_MAX gives INT32_MAX. When
  // the two readings merely differ, the 32-bit one is kept and logged.
  if (written > option.maximum || written != *number) {
    *number = written > option.maximum ? option.maximum : *number;
    DEBUG_LOG("Error: Value of %!s is out of range, using %d [%!s]\n", option.name, *number, text);
  }
  // Clamped values return true as well, so the caller goes on to call the setter with the adjusted
  // number.
  return true;
}

// As in ParseInteger, if Str_ToFloatW writes nothing the result is 0.0. No range check applies to
// Float settings here.
float ParseFloat(const char16_t* text) {
  float value = 0.0f;
  Str_ToFloatW(text, &value);
  return value;
}

// The scanner takes "-5" for a switch, so "/bwidth -5" has no value. A negative number after a
// switch that wants a value is still handed on, so that it is refused the way the same number from
// a configuration file is, with its log line.
bool NegativeNumberAfter(const char16_t* commandLine, const char16_t* name, std::u16string& number) {
  // The tokens are counted first so that the loop can stop one short of the last token: a switch
  // in the last place has no following token to read a number from.
  int count = 0;
  Args_Count(commandLine, &count);
  int start = 0, end = 0;
  // start takes the previous end on each round, so every Args_GetNext call resumes after the token
  // just read.
  for (int i = 0; i + 1 < count; ++i, start = end) {
    if (!Args_GetNext(commandLine, &start, &end)) return false;
    const std::u16string token(commandLine + start, commandLine + end);
    // The start > 0 test keeps the look-back inside the string. A token counts as a switch only
    // when the character before it is '/' or '-'.
    const bool isSwitch = start > 0 && (commandLine[start - 1] == u'/' || commandLine[start - 1] == u'-');
    // Switch names compare without case, so "/BWidth -5" matches "bwidth".
    if (!isSwitch || !Str_CompareNoCaseW(token.c_str(), name)) continue;
    int nextStart = end, nextEnd = 0;
    // The next token must itself look like a switch whose name begins with a digit, which is how
    // the scanner sees "-5"; "/bwidth -x" and "/bwidth 5" both return false here.
    if (!Args_GetNext(commandLine, &nextStart, &nextEnd) || nextStart == 0 || commandLine[nextStart - 1] != u'-' ||
        !IsDigit(commandLine[nextStart])) {
      // The first matching switch decides: if it is not followed by a negative number, later
      // occurrences of the same switch are not searched.
      return false;
    }
    // The dash that the scanner treated as a switch mark is put back: for "/bwidth -5 /url page"
    // the token is "5" and number becomes "-5".
    number = u"-" + std::u16string(commandLine + nextStart, commandLine + nextEnd);
    return true;
  }
  return false;
}

// Both names compare exactly, so "imagepath" matches nothing. The alias is tested only when the
// entry has one, which is how "TimeoutPage" and "HtmlPath" reach the same setters as "WaitPage"
// and "HtmPath".
bool NameMatches(const LongOption& option, const char16_t* name) {
  return Str_CompareW(option.name, name) || (option.alias != nullptr && Str_CompareW(option.alias, name));
}

// Runs one long option: the log line first (when verbose), then the setter.
void Apply(VellocStruct* velloc, const LongOption& option, const char16_t* value) {
  // The verbose flag is read on every call, and only the value 1 enables logging; if the getter
  // leaves it unwritten, it stays 0 and nothing is logged.
  int32_t verbose = 0;
  Velloc_GetVerbose(velloc, &verbose);
  const bool log = verbose == 1;
  // Each case takes the setter with std::get under the type its kind implies: Percent uses
  // FloatSetter and EnableOnly uses IntegerSetter. A table entry whose setter does not match its
  // kind would throw std::bad_variant_access.
  switch (option.kind) {
    case K::Text:
      // The text reaches the setter exactly as given, empty text included; nothing is trimmed or
      // checked here.
      if (log) DEBUG_LOG(option.logFormat, value);
      std::get<TextSetter>(option.setter)(velloc, value);
      break;
    case K::Integer: {
      int number = 0;
      // A refused value breaks out before both the log line and the setter, so the earlier setting
      // stays.
      if (!RangedInteger(option, value, &number)) break;
      if (log) DEBUG_LOG(option.logFormat, number);
      std::get<IntegerSetter>(option.setter)(velloc, number);
      break;
    }
    case K::Float: {
      const float number = ParseFloat(value);
      // A %f in a variable argument list reads a double, so the float is widened explicitly.
      if (log) DEBUG_LOG(option.logFormat, static_cast<double>(number));
      std::get<FloatSetter>(option.setter)(velloc, number);
      break;
    }
    case K::Crop: {
      int32_t left, top, right, bottom;
      // ParseCrop fills all four sides even from short text, so the setter always gets four
      // numbers: "10,20" gives 10, 20, 0, 0.
      ParseCrop(value, &left, &top, &right, &bottom);
      if (log) DEBUG_LOG(option.logFormat, left, top, right, bottom);
      std::get<CropSetter>(option.setter)(velloc, left, top, right, bottom);
      break;
    }
    case K::Position: {
      float x, y;
      // Without an 'x' or 'X' in the text, y stays 0.0, so "1" gives the position 1x0.
      ParsePosition(value, &x, &y);
      if (log) DEBUG_LOG(option.logFormat, static_cast<double>(x), static_cast<double>(y));
      std::get<PairSetter>(option.setter)(velloc, x, y);
      break;
    }
    case K::Percent: {
      int percent = 0;
      if (!RangedInteger(option, value, &percent)) break;
      if (log) DEBUG_LOG(option.logFormat, percent);
      // The range is checked on the percent as written and only then divided. With
      // WatermarkOpacity's range of 0 to 100, "50" reaches the setter as 0.5, and "150" is clamped
      // to 100 and reaches it as 1.0.
      std::get<FloatSetter>(option.setter)(velloc, static_cast<float>(percent) / 100.0f);
      break;
    }
    case K::EnableOnly:
      // The log format is passed as an argument to "%s" rather than used as the format itself. It
      // is logged whatever the value, even when the setter is not called afterwards.
      if (log) DEBUG_LOG("%s", option.logFormat);
      // Only exactly 1 reaches the setter, and always as 1; "0" and "2" do nothing, so once one of
      // these features is disabled it cannot be re-enabled through this path.
      if (ParseInteger(value) == 1) std::get<IntegerSetter>(option.setter)(velloc, 1);
      break;
  }
}

}  // namespace

// The span views the constexpr table directly, so callers see the entries in declaration order,
// which is also the order in which Velloc_SetOption tries them.
std::span<const LongOption> LongOptions() {
  return kLongOptions;
}

// The short switches are returned in the same way, in the order Velloc_SetOptionsFromCommandLine
// applies them, with the URL last.
std::span<const ShortOption> ShortOptions() {
  return kShortOptions;
}

void ParseCrop(const char16_t* text, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  // The four out-pointers are gathered so that one loop can write them in order. All of them are
  // zeroed first because the text may end early.
  int32_t* sides[] = {left, top, right, bottom};
  for (int32_t* side : sides) *side = 0;
  int position = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // When the text runs out before a side, that side and all later ones stay 0: "5" gives 5, 0,
      // 0, 0.
      if (text[position] == 0) return;
      ++position;  // the separator, whatever it is
    }
    *sides[i] = ParseInteger(text + position);
    // Past what the number took: blanks, a sign, digits. A blank after a number is a separator.
    while (text[position] == u' ' || text[position] == u'\t') ++position;
    // The digits are skipped only after the blanks and one sign. A '.' or any other non-digit
    // stops the walk and becomes the next separator, so "1.5,2" gives left 1, top 5, right 2,
    // bottom 0.
    if (text[position] == u'+' || text[position] == u'-') ++position;
    while (IsDigit(text[position])) ++position;
  }
}

void ParsePosition(const char16_t* text, float* x, float* y) {
  *x = ParseFloat(text);
  *y = 0.0f;
  int at = -1;
  // A lowercase 'x' is preferred, and an uppercase 'X' is looked for only when there is none; y is
  // read from the character after it, so "0.5x1" and "0.5X1" both give 0.5 and 1.
  if (Str_FindCharW(text, u'x', &at) || Str_FindCharW(text, u'X', &at)) *y = ParseFloat(text + at + 1);
}

}  // namespace velloc

extern "C" {

int Velloc_SetOption(VellocStruct* velloc, const char16_t* name, const char16_t* value) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(value);
  // Entries are tried in table order and the first match wins. An unknown name matches nothing and
  // is ignored without a log line, and the call still returns 1.
  for (const velloc::LongOption& option : velloc::kLongOptions) {
    if (velloc::NameMatches(option, name)) {
      velloc::Apply(velloc, option, value);
      break;
    }
  }
  return 1;
}

int Velloc_SetOptionsFromCommandLine(VellocStruct* velloc, const char16_t* commandLine) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(commandLine);
  // Values can be as long as the longest setting (headers, post data); the heap keeps the
  // engine thread's stack small.
  std::u16string buffer(velloc::kSwitchValueSize, u'\0');
  char16_t* value = buffer.data();
  for (const velloc::ShortOption& option : velloc::kShortOptions) {
    // Every switch writes into the one shared buffer, and its value is read only in the same
    // round. elseName is consulted only when name is absent, so "/waitpg 5 /timeoutpg 9" uses 5.
    bool found = Args_GetValue(commandLine, option.name, value, velloc::kSwitchValueSize) != 0;
    if (!found && option.elseName != nullptr) {
      found = Args_GetValue(commandLine, option.elseName, value, velloc::kSwitchValueSize) != 0;
    }
    switch (option.kind) {
      case velloc::SwitchKind::Value: {
        std::u16string negative;
        if (found) {
          // The long name goes through Velloc_SetOption, so a switch value meets the same range
          // checks and log lines as a value from a configuration file. For example, "/quality 150"
          // ends as 100, and "/htm" reaches HtmPath through its alias HtmlPath.
          Velloc_SetOption(velloc, option.longName, value);
        } else if (velloc::NegativeNumberAfter(commandLine, option.name, negative) ||
                   (option.elseName != nullptr && velloc::NegativeNumberAfter(commandLine, option.elseName, negative))) {
          // The rebuilt "-5" is then refused or clamped like any other number, with its log line.
          Velloc_SetOption(velloc, option.longName, negative.c_str());
        }
        break;
      }
      case velloc::SwitchKind::Flag:
        // A Flag ignores any text after the switch and passes its fixed value, so "/nosave" hands
        // on "0".
        if (Args_HasSwitch(commandLine, option.name)) Velloc_SetOption(velloc, option.longName, option.fixedValue);
        break;
      case velloc::SwitchKind::ValueElseFlag:
        if (found) {
          // "/csv results.csv" names the file, while a bare "/csv" falls back to the fixed
          // "velloc.csv".
          Velloc_SetOption(velloc, option.longName, value);
        } else if (Args_HasSwitch(commandLine, option.name)) {
          Velloc_SetOption(velloc, option.longName, option.fixedValue);
        }
        break;
      case velloc::SwitchKind::Url: {
        // A URL of any length reaches the setter, which marks one that does not fit.
        std::u16string url(static_cast<size_t>(Str_LengthW(commandLine)) + 1, u'\0');
        // The buffer holds the whole command line plus a terminator, so no URL taken from it is
        // cut short here.
        if (Args_GetValue(commandLine, option.name, url.data(), static_cast<int>(url.size()))) {
          // Because Url is the last entry in the table, the URL is set only after every other
          // switch has been applied.
          Velloc_SetUrl(velloc, url.c_str());
        }
        break;
      }
    }
  }
  // Unknown switches and refused values do not change this result.
  return 1;
}

}  // extern "C"
