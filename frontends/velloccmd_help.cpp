// The console program's banner and help text.
#include <sys/utsname.h>

#include <cstdio>

#include "tarn-str.h"
#include "velloccmd.h"

namespace velloc::cmd {
namespace {

// Rows of the help text in the order they are printed; each name carries its own mark, and "-file
// (x.log)" keeps its value hint inside the name, so the longest name is 13 characters.
constexpr HelpLine kHelpLines[] = {
    {"/url", "Website to take screenshot"},
    {"/in", "Text file with urls on each line"},
    {"/out", "Output image file"},
    {"/width", "Width size of the image"},
    {"/height", "Height size of the image"},
    {"/xwidth", "Maximum width size of the image"},
    {"/xheight", "Maximum height size of the image"},
    {"/bwidth", "Width of browser"},
    {"/bheight", "Height of browser"},
    {"/timeout", "Max time to wait in sec for process"},
    {"/timeoutpg", "Max time to wait in sec for page to finish"},
    {"/timeoutmeta", "Max time to wait in sec for meta refresh"},
    {"/waitdoc", "Time to wait in sec after page is loaded"},
    {"/waitimg", "Time to wait in sec before image is created"},
    {"/waitimgloop", "Number of screenshots to take"},
    {"/bmwidth", "Minimum width of browser"},
    {"/bmheight", "Minimum height of browser"},
    {"/bxwidth", "Maximum width of browser"},
    {"/bxheight", "Maximum height of browser"},
    {"/quality", "Image quality (0-100, def. 100)"},
    {"/type", "Image type (ie. png, gif, jpg, bmp)"},
    {"/crop", "Amount to crop from each side (0,10,0,10)=(l,t,r,b)"},
    {"/csv", "Csv result output to file"},
    {"/username", "Http authentication username"},
    {"/password", "Http authentication password"},
    {"/html", "Html output filename"},
    {"/link", "Links output filename"},
    {"/headers", "Custom http headers separated by || or ::"},
    {"/postdata", "Custom post data string"},
    {"/useragent", "Custom user agent string"},
    {"/redirectmax", "Maximum allowed times to redirect"},
    {"/grayscale", "Capture images in grayscale mode"},
    {"/bprint", "Prints to the default printer (cef only)"},
    {"/bshow", "Shows the browser window"},
    {"/threads", "Maximum threads to use for batch mode"},
    {"/processes", "Maximum processes to use for batch mode"},
    {"/clrcache", "Clears ALL cache after screenshot"},
    {"/wmfilename", "Watermark filename"},
    {"/wmposition", "Position multiplier (ie. 1x1, 0.5x1)"},
    {"/wmopacity", "Watermark opacity (0-100)"},
    {"/pagememory", "Max memory in MB for the page (0 = no limit)"},
    {"/shard", "Run only shard I of N of the batch (ie. 0/4)"},
    {"/merge", "Merge result csv files: /merge out.csv in.csv.."},
    {"/browser", "Use browsers running elsewhere (http://host:port,..)"},
    {"-nosave", "Disables saving screenshots to disk"},
    {"-noactivex", "Disables running of ActiveX"},
    {"-noscripts", "Disables running of scripts"},
    {"-ignoreerr", "Ignores navigation errors"},
    {"-file (x.log)", "Turns on debug logging to a file"},
    {"-perthread", "Turns on debug logging per thread"},
    {"-memtest", "Turns on debug memory logging"},
    {"-append", "Turns on debug log append"},
    {"-verbose", "Turns on verbose debugging"},
};

// The operating system's version as three numbers ("6.1.0-18-amd64" gives 6, 1, 0).
void OsVersion(int numbers[3]) {
  // All three start at 0 so that a failed uname, or a release string with fewer numbers (such as
  // "6.1"), leaves the unread ones at 0.
  numbers[0] = numbers[1] = numbers[2] = 0;
  struct utsname name;
  if (uname(&name) != 0) return;
  // sscanf stops at the first character that does not fit the pattern, so "6.1.0-18-amd64" gives
  // 6, 1 and 0 and the "-18-amd64" tail is ignored.
  std::sscanf(name.release, "%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]);
}

}  // namespace

// A view over the static table: the rows live as long as the program, and callers see them in
// printed order.
std::span<const HelpLine> HelpLines() {
  return kHelpLines;
}

// Built fresh on each call, so the kernel version is read again every time it is used, by the help
// text and by the run's first log line.
std::string BannerText() {
  int version[3];
  OsVersion(version);
  // There is no locale identifier on this platform: the fourth number is 0.
  char text[256];
  Str_Format(text, sizeof text, "%s v%s > %s // %d.%d.%d.%d \n", "Velloc (IE)", "0.1.0.0",
             "Velloc for Linux over headless Chromium", version[0], version[1], version[2], 0);
  return text;
}

// Printed by VellocCmd_Main when there are no arguments and no batch file, or when the last token
// is "?".
std::string HelpText() {
  std::string text = BannerText() + "\n";
  for (const HelpLine& line : kHelpLines) {
    char row[256];
    // "%-14s" pads each name to 14 columns, so "/url" gives "  /url          Website to take
    // screenshot"; because no name is longer than 13 characters, at least one space always
    // separates it from its description.
    Str_Format(row, sizeof row, "  %-14s%s\n", line.name, line.description);
    text += row;
  }
  return text + "\n";
}

}  // namespace velloc::cmd
