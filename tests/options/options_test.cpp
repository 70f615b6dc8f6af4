// Settings by name and by command-line switch: value parsing, the "else" pairs, name matching and
// the log lines, checked on the instance's fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tarn-core.h"
#include "velloc.h"
#include "velloc_instance.h"
#include "velloc_options.h"

namespace {

// Each UTF-16 unit is cut to its low byte, so the result reads right only for ASCII text; it stops
// at the first zero unit, e.g. u"out.csv" gives "out.csv".
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// Owns one VellocStruct for its scope, created in the constructor and destroyed in the destructor,
// so each Engine starts from the instance's default settings.
class Engine {
 public:
  Engine() { Velloc_Create(&velloc_); }
  ~Engine() { Velloc_Destroy(&velloc_); }
  VellocStruct* operator->() const { return velloc_; }
  VellocStruct* get() const { return velloc_; }

 private:
  VellocStruct* velloc_ = nullptr;
};

// The debug log into a scratch file while the capture lives.
class LogCapture {
 public:
  // mkstemp makes a unique empty file and writes its name over the XXXXXX; only the name is kept,
  // and it is widened to UTF-16 byte by byte, which holds for this ASCII path.
  LogCapture() {
    char pattern[] = "/tmp/velloc-options-log-XXXXXX";
    close(mkstemp(pattern));
    path_ = pattern;
    Debug_Init(std::u16string(path_.begin(), path_.end()).c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
  }
  // The debug flags are reset to 0 before the scratch file is deleted.
  ~LogCapture() {
    Debug_SetFlags(0);
    std::remove(path_.c_str());
  }
  // Reads the whole file on each call, so the text holds everything logged up to that moment.
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

// One command line and the check run on the instance's fields after it is parsed.
struct CommandLineCase {
  const char16_t* line;
  std::function<void(VellocStruct*)> check;
};

TEST(OptionsFromCommandLine, ValuesReachTheirSettings) {
  // When both of a wait/timeout pair are given, the wait value is kept whichever comes first:
  // "/timeoutmeta 7 /waitmeta 3" leaves 3. "/html b.htm /htm a.htm" ends with a.htm.
  const CommandLineCase cases[] = {
      {u"/crop 0,10,0,10",
       [](VellocStruct* v) {
         EXPECT_EQ(0, v->ImageCrop.Left);
         EXPECT_EQ(10, v->ImageCrop.Top);
         EXPECT_EQ(0, v->ImageCrop.Right);
         EXPECT_EQ(10, v->ImageCrop.Bottom);
       }},
      {u"/crop 5",
       [](VellocStruct* v) {
         EXPECT_EQ(5, v->ImageCrop.Left);
         // A lone number fills Left only; the other three sum to 0.
         EXPECT_EQ(0, v->ImageCrop.Top + v->ImageCrop.Right + v->ImageCrop.Bottom);
       }},
      {u"/wmposition 0.5X1",
       [](VellocStruct* v) {
         EXPECT_FLOAT_EQ(0.5f, v->WatermarkPositionX);
         EXPECT_FLOAT_EQ(1.0f, v->WatermarkPositionY);
       }},
      {u"/wmposition 2",
       [](VellocStruct* v) {
         // A single position value sets X; Y stays 0.
         EXPECT_FLOAT_EQ(2.0f, v->WatermarkPositionX);
         EXPECT_FLOAT_EQ(0.0f, v->WatermarkPositionY);
       }},
      {u"/wmopacity 40", [](VellocStruct* v) { EXPECT_FLOAT_EQ(0.4f, v->WatermarkOpacity); }},
      {u"/csv", [](VellocStruct* v) { EXPECT_EQ("velloc.csv", Narrow(v->CsvFilename)); }},
      {u"/csv out.csv", [](VellocStruct* v) { EXPECT_EQ("out.csv", Narrow(v->CsvFilename)); }},
      {u"/waitpg 10 /timeoutpg 20", [](VellocStruct* v) { EXPECT_EQ(10, v->PageTimeout); }},
      {u"/timeoutpg 20", [](VellocStruct* v) { EXPECT_EQ(20, v->PageTimeout); }},
      {u"/timeoutmeta 7 /waitmeta 3", [](VellocStruct* v) { EXPECT_EQ(3, v->MetaRefreshTimeout); }},
      {u"/html b.htm /htm a.htm", [](VellocStruct* v) { EXPECT_EQ("a.htm", Narrow(v->HtmlFilename)); }},
      {u"/width true /height abc /xwidth FALSE /xheight \"-12\"",
       [](VellocStruct* v) {
         // "true" reads as 1 for a number setting; "abc" and "FALSE" leave 0, and the quoted "-12"
         // is unquoted before its range check.
         EXPECT_EQ(1, v->ImageWidth);
         EXPECT_EQ(0, v->ImageHeight);
         EXPECT_EQ(0, v->ImageWidthMaximum);
         EXPECT_EQ(0, v->ImageHeightMaximum);  // a negative size is ignored (its range starts at 0)
       }},
      {u"/OUT shot.png -Width 300", [](VellocStruct* v) {
         // Switch names match in any case and with either a slash or a dash.
         EXPECT_EQ("shot.png", Narrow(v->OutputPath));
         EXPECT_EQ(300, v->ImageWidth);
       }},
      // A switch is never taken as the value of the switch before it.
      {u"/out /width 100",
       [](VellocStruct* v) {
         // /width is a switch, so /out gets no value and the output path stays empty.
         EXPECT_EQ("", Narrow(v->OutputPath));
         EXPECT_EQ(100, v->ImageWidth);
       }},
      {u"/out -nosave", [](VellocStruct* v) {
         EXPECT_EQ("", Narrow(v->OutputPath));
         EXPECT_EQ(0, v->ImageSaveToDisk);
       }},
      // An absolute path is a value, not a switch.
      {u"/out /tmp/shots/a.png", [](VellocStruct* v) { EXPECT_EQ("/tmp/shots/a.png", Narrow(v->OutputPath)); }},
      {u"/useragent \"Mozilla/5.0 (X11) \\\"quoted\\\"\"",
       [](VellocStruct* v) { EXPECT_EQ("Mozilla/5.0 (X11) \"quoted\"", Narrow(v->UserAgent)); }},
      {u"-grayscale -bshow -bprint -noscripts -noactivex -ignoreerr",
       [](VellocStruct* v) {
         // A dash switch given no value sets its flag to 1.
         EXPECT_EQ(1, v->ImageGrayscale);
         EXPECT_EQ(1, v->BrowserVisible);
         EXPECT_EQ(1, v->BrowserPrint);
         EXPECT_EQ(1, v->DisableScripts);
         EXPECT_EQ(1, v->DisableActiveX);
         EXPECT_EQ(1, v->IgnoreErrors);
       }},
      {u"/bzoom 1.5 /dpi 300 /type gif /quality 55",
       [](VellocStruct* v) {
         EXPECT_FLOAT_EQ(1.5f, v->BrowserZoom);
         EXPECT_EQ(300, v->ImageResolution);
         EXPECT_EQ("gif", Narrow(v->ImageType));
         EXPECT_EQ(55, v->ImageQuality);
       }},
      {u"/url http://127.0.0.1/a?b=1 /width 5", [](VellocStruct* v) {
         // A URL with '?' and '=' is kept whole, and the switch after it is still parsed.
         EXPECT_EQ("http://127.0.0.1/a?b=1", Narrow(v->Url));
         EXPECT_EQ(5, v->ImageWidth);
       }},
  };
  // A fresh Engine per case keeps one line's settings from leaking into the next; the parser
  // returns 1 for each of these lines.
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    Engine engine;
    EXPECT_EQ(1, Velloc_SetOptionsFromCommandLine(engine.get(), c.line));
    c.check(engine.get());
  }
}

// Long names match case-sensitively: "imagepath" is not ImagePath, yet SetOption still returns 1
// for it and for an unknown name, and neither changes OutputPath.
TEST(OptionsByName, LongNamesAreExactAndAliasesWork) {
  Engine engine;
  EXPECT_EQ(1, Velloc_SetOption(engine.get(), u"imagepath", u"ignored.png"));
  EXPECT_EQ(1, Velloc_SetOption(engine.get(), u"NoSuchOption", u"1"));
  EXPECT_EQ("", Narrow(engine->OutputPath));
  Velloc_SetOption(engine.get(), u"ImagePath", u"kept.png");
  EXPECT_EQ("kept.png", Narrow(engine->OutputPath));
  Velloc_SetOption(engine.get(), u"HtmlPath", u"page.htm");
  EXPECT_EQ("page.htm", Narrow(engine->HtmlFilename));
  Velloc_SetOption(engine.get(), u"TimeoutPage", u"33");
  EXPECT_EQ(33, engine->PageTimeout);
  // A leading space and a plus sign are accepted in a number.
  Velloc_SetOption(engine.get(), u"TimeoutMeta", u" +4");
  EXPECT_EQ(4, engine->MetaRefreshTimeout);
  Velloc_SetOption(engine.get(), u"ImageGrayscale", u"TrUe");
  EXPECT_EQ(1, engine->ImageGrayscale);
}

// "0" on the default leaves it at 0, a later "0" does not clear an earlier "1", and "2" does not
// switch DisableActiveX on.
TEST(OptionsByName, DisablingSwitchesOnlyEverSwitchOff) {
  Engine engine;
  Velloc_SetOption(engine.get(), u"DisableScripts", u"0");
  EXPECT_EQ(0, engine->DisableScripts);
  Velloc_SetOption(engine.get(), u"DisableScripts", u"1");
  Velloc_SetOption(engine.get(), u"DisableScripts", u"0");
  EXPECT_EQ(1, engine->DisableScripts);
  Velloc_SetOption(engine.get(), u"DisableActiveX", u"2");
  EXPECT_EQ(0, engine->DisableActiveX);
}

TEST(OptionValues, CropAndPositionTexts) {
  struct CropCase {
    const char16_t* text;
    int32_t left, top, right, bottom;
  } crops[] = {
      {u"0,10,0,10", 0, 10, 0, 10}, {u"5", 5, 0, 0, 0},        {u"1x2x3x4", 1, 2, 3, 4},
      {u"1, 2", 1, 2, 0, 0},        {u"1 ,2", 1, 0, 2, 0},     {u"", 0, 0, 0, 0},
      {u"7,", 7, 0, 0, 0},          {u"1,2,3,4,5", 1, 2, 3, 4}, {u"-5,3", -5, 3, 0, 0},
  };
  for (const CropCase& c : crops) {
    SCOPED_TRACE(Narrow(c.text));
    // The outputs start at -1 so the check shows the parser writes all four, with 0 for a missing
    // field.
    int32_t l = -1, t = -1, r = -1, b = -1;
    // Fields split on commas or 'x'; "1 ,2" gives 1,0,2, as if the space and the comma each end a
    // field; fields past the fourth are dropped and negatives are kept.
    velloc::ParseCrop(c.text, &l, &t, &r, &b);
    EXPECT_EQ(c.left, l);
    EXPECT_EQ(c.top, t);
    EXPECT_EQ(c.right, r);
    EXPECT_EQ(c.bottom, b);
  }
  struct PositionCase {
    const char16_t* text;
    float x, y;
  } positions[] = {
      {u"1x1", 1, 1}, {u"0.5X1", 0.5f, 1}, {u"2", 2, 0}, {u"0.25x0.75X3", 0.25f, 0.75f}, {u"abc", 0, 0},
  };
  for (const PositionCase& c : positions) {
    SCOPED_TRACE(Narrow(c.text));
    float x = -1, y = -1;
    // 'x' or 'X' splits the two values, a third part is dropped, and text that is no number gives
    // 0 and 0.
    velloc::ParsePosition(c.text, &x, &y);
    EXPECT_FLOAT_EQ(c.x, x);
    EXPECT_FLOAT_EQ(c.y, y);
  }
}

// Only the instance with verbose on logs, so the quiet instance's [111] must not appear;
// "imagewidth" is no recognised name, so its [5] must not appear either.
TEST(OptionsLog, VerboseInstancesLogEachRecognisedName) {
  LogCapture log;
  Engine quiet;
  Velloc_SetOption(quiet.get(), u"ImageWidth", u"111");
  Engine engine;
  Velloc_SetVerbose(engine.get(), 1);
  Velloc_SetOptionsFromCommandLine(engine.get(),
                                   u"/width 640 /crop 0,10,0,10 /wmposition 0.5x1 /wmopacity 40 "
                                   u"/out a.png /bzoom 1.5 /timeoutpg 9 -noscripts /password secret");
  // The DisableActiveX line is expected even though the value given is 0.
  Velloc_SetOption(engine.get(), u"DisableActiveX", u"0");
  Velloc_SetOption(engine.get(), u"imagewidth", u"5");
  const std::string text = log.Text();
  // Zoom is logged with six decimals, the watermark position with two, and the password in full.
  for (const char* line : {"Image width [640]\n", "Image crop [0,10,0,10]\n", "Watermark position [0.50x1.00]\n",
                           "Watermark opacity [40]\n", "Output location [a.png]\n", "Browser zoom [1.500000]\n",
                           "Page timeout [9s]\n", "Disabled scripts from running\n",
                           "Disabled activex from running\n", "Http password [secret]\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
  }
  EXPECT_EQ(std::string::npos, text.find("[111]")) << text;
  EXPECT_EQ(std::string::npos, text.find("[5]")) << text;
}

// A bad number is refused or held to its setting's range with one error line, the same whether it
// comes from a configuration file (by name) or from a command line (by switch, also unquoted).
TEST(OptionsLog, BadNumbersAreTreatedAlikeByNameAndBySwitch) {
  // The same bad value is given once by name and once by switch; field is a pointer to member, so
  // one loop reads any int32 setting.
  struct Case {
    const char16_t* name;
    const char16_t* commandLine;
    const char16_t* value;
    // The int32 field the case reads on each instance.
    int32_t VellocStruct::*field;
    bool ignored;      // the setting keeps its default
    int32_t expected;  // otherwise
    // nullptr means no error line is expected.
    const char* line;
  } cases[] = {
      {u"BrowserWidth", u"/bwidth -5", u"-5", &VellocStruct::BrowserWidth, true, 0,
       "Error: Value of BrowserWidth is out of range, ignored [-5]\n"},
      {u"BrowserWidth", u"/bwidth \"-5\"", u"-5", &VellocStruct::BrowserWidth, true, 0,
       "Error: Value of BrowserWidth is out of range, ignored [-5]\n"},
      {u"ImageQuality", u"/quality 250", u"250", &VellocStruct::ImageQuality, false, 100,
       "Error: Value of ImageQuality is out of range, using 100 [250]\n"},
      {u"WaitPage", u"/timeoutpg 99999999999", u"99999999999", &VellocStruct::PageTimeout, false, INT32_MAX,
       "Error: Value of WaitPage is out of range, using 2147483647 [99999999999]\n"},
      {u"ImageWidth", u"/width -99999999999", u"-99999999999", &VellocStruct::ImageWidth, true, 0,
       "Error: Value of ImageWidth is out of range, ignored [-99999999999]\n"},
      {u"PageMemory", u"/pagememory lots", u"lots", &VellocStruct::PageMemory, true, 0,
       "Error: Value of PageMemory is not a number, ignored [lots]\n"},
      {u"PageMemory", u"/pagememory -1", u"-1", &VellocStruct::PageMemory, true, 0,
       "Error: Value of PageMemory is out of range, ignored [-1]\n"},
      {u"PageMemory", u"/pagememory 0", u"0", &VellocStruct::PageMemory, false, 0, nullptr},
      {u"WaitImageLoop", u"/waitimgloop -2", u"-2", &VellocStruct::ImageWaitLoop, true, 0,
       "Error: Value of WaitImageLoop is out of range, ignored [-2]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    // A new log per case, so the count below sees only this case's lines.
    LogCapture log;
    Engine defaults, byName, bySwitch;
    Velloc_SetOption(byName.get(), c.name, c.value);
    Velloc_SetOptionsFromCommandLine(bySwitch.get(), c.commandLine);
    // An ignored value is compared with an untouched instance, not with a fixed number.
    const int32_t expected = c.ignored ? defaults.get()->*c.field : c.expected;
    EXPECT_EQ(byName.get()->*c.field, expected);
    EXPECT_EQ(bySwitch.get()->*c.field, expected);
    if (c.line == nullptr) continue;
    const std::string text = log.Text();
    size_t said = 0;
    // Searching again from one past each hit counts every occurrence; 2 means one line from the
    // by-name path and one from the by-switch path.
    for (size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) ++said;
    EXPECT_EQ(said, 2u) << text;
  }
}

// The memory budget's default: a quarter of the machine's memory, at most 4 GB.
TEST(OptionsByName, PageMemoryDefaultsToAQuarterOfTheMachineAtMost4096) {
  Engine engine;
  // Machine memory in MB is page count times page size; with 16384 MB the expected default is
  // 16384 / 4 = 4096, and with 32768 MB it is still capped at 4096.
  const int64_t machineMb = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / (1024 * 1024);
  int32_t megabytes = -1;
  ASSERT_EQ(1, Velloc_GetPageMemory(engine.get(), &megabytes));
  EXPECT_EQ(megabytes, std::min<int64_t>(machineMb / 4, 4096));
  // A value given by switch replaces the default that Velloc_GetPageMemory reports.
  Velloc_SetOptionsFromCommandLine(engine.get(), u"/pagememory 2048");
  Velloc_GetPageMemory(engine.get(), &megabytes);
  EXPECT_EQ(megabytes, 2048);
}

TEST(OptionsDeathTest, NullArgumentsAreFatal) {
  // The "threadsafe" style runs each death test in a freshly started copy of the test binary; each
  // null argument must end it with exit code 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Engine engine;
  EXPECT_EXIT(Velloc_SetOption(engine.get(), nullptr, u"1"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Velloc_SetOption(engine.get(), u"ImageWidth", nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Velloc_SetOptionsFromCommandLine(engine.get(), nullptr), ::testing::ExitedWithCode(1), "");
}

// Every short switch names a long option the engine knows, and every long option can be reached.
TEST(OptionTables, ShortSwitchesAndLongNamesAgree) {
  std::set<std::u16string> longNames;
  // A long option's name and its alias both map to the name, so a short switch may refer to
  // either.
  std::map<std::u16string, std::u16string> canonical;  // any name -> first name
  for (const velloc::LongOption& option : velloc::LongOptions()) {
    longNames.insert(option.name);
    canonical[option.name] = option.name;
    if (option.alias) canonical[option.alias] = option.name;
  }
  std::set<std::u16string> reached;
  for (const velloc::ShortOption& option : velloc::ShortOptions()) {
    // Url switches are left out of this check; the last assertion requires the table to end with
    // one.
    if (option.kind == velloc::SwitchKind::Url) continue;
    SCOPED_TRACE(Narrow(option.name));
    ASSERT_TRUE(canonical.count(option.longName));
    reached.insert(canonical[option.longName]);
  }
  // Equal sets mean each long option is reached by at least one short switch.
  EXPECT_EQ(longNames, reached);
  EXPECT_EQ(velloc::SwitchKind::Url, velloc::ShortOptions().back().kind);
}

}  // namespace
