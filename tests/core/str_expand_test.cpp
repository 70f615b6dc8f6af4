// Brace expansion: the built-in tokens, nesting, callbacks, failures and their log lines, and the
// folder tokens of the file layer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <string>

#include "diag_log_fixture.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

std::string Narrow(const std::u16string& text) {
  // One UTF-16 unit needs at most three UTF-8 bytes, plus one for the terminator. Returning
  // c_str() cuts the result at the first zero byte.
  std::string bytes(text.size() * 3 + 1, '\0');
  Str_WideToUtf8(bytes.data(), text.c_str(), static_cast<int>(bytes.size()));
  return bytes.c_str();
}

// Expands text in a buffer of the given size; returns the result code and the buffer text.
std::pair<int, std::string> Expand(const char16_t* text, int size = 512,
                                   StrExpandCallback callback = nullptr, void* context = nullptr) {
  // Str_Expand works in place, in a buffer of "size" units holding a copy of the text. The result
  // is read up to its first zero.
  std::u16string buffer(size, u'\0');
  Str_CopyW(buffer.data(), text, size);
  const int result = Str_Expand(buffer.data(), size, context, callback);
  return {result, Narrow(buffer.c_str())};
}

TEST(StrExpand, BuiltInTokens) {
  setenv("TARN_STR_TEST_VALUE", "v\xC3\xA9", 1);
  unsetenv("TARN_STR_TEST_UNSET");
  const struct {
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {u"{Add:2,3}", "5"},
      {u"n={add:-7,3}", "n=-4"},
      {u"{Subtract:2,5}", "-3"},
      {u"{Add:9000000000,1}", "9000000001"},
      {u"<{Copy:any text}>", "<any text>"},
      {u"{Trim:x,xxhixx}", "hi"},
      {u"{Trim:-,}", ""},
      {u"abc{This}", "abcabc"},
      {u"{Env:TARN_STR_TEST_VALUE}/x", "v\xC3\xA9/x"},
      {u"{Env:TARN_STR_TEST_UNSET}/x", "{Env:TARN_STR_TEST_UNSET}/x"},
      {u"{nope}-{Add:1,1}", "{nope}-2"},
      {u"{Add:1}", "{Add:1}"},
      {u"{Copy:{Add:1,2}}", "3"},                // inner tokens first
      {u"{Copy:{Copy:{Add:2,2}}}{Copy:!}", "4!"},
      {u"no tokens } { here", "no tokens } { here"},
      {u"{}", "{}"},
  };
  for (const auto& c : cases) {
    const auto [result, text] = Expand(c.text);
    EXPECT_EQ(result, 1) << Narrow(c.text);
    EXPECT_EQ(text, c.expected) << Narrow(c.text);
  }
}

TEST(StrExpand, TextLongerThanTheWorkingCopyIsRefusedNotCut) {
  std::u16string text(9000, u'x');
  text += u"{Add:1,1}";
  std::u16string buffer = text;
  buffer.resize(10000);
  // The text fits the caller's 10000 units, yet the call returns 0 and leaves the buffer exactly
  // as it was.
  EXPECT_EQ(Str_Expand(buffer.data(), 10000, nullptr, nullptr), 0);
  EXPECT_EQ(std::u16string(buffer.c_str()), text);
}

TEST(StrExpand, ValuesAreExpandedAgain) {
  setenv("TARN_STR_TEST_NESTED", "{Add:1,1}", 1);
  // A variable's value that holds a token is expanded in turn.
  EXPECT_EQ(Expand(u"[{Env:TARN_STR_TEST_NESTED}]").second, "[2]");
  // A value equal to its own token is passed over instead of looping.
  setenv("TARN_STR_TEST_SELF", "{Env:TARN_STR_TEST_SELF}", 1);
  // The token is left as written while the rest still expands, and the result is 1.
  EXPECT_EQ(Expand(u"{Env:TARN_STR_TEST_SELF}{Add:1,1}"),
            std::make_pair(1, std::string("{Env:TARN_STR_TEST_SELF}2")));
  // Two values that name each other would never end: the expansion fails.
  setenv("TARN_STR_TEST_A", "{Env:TARN_STR_TEST_B}", 1);
  setenv("TARN_STR_TEST_B", "{Env:TARN_STR_TEST_A}", 1);
  // A loop between two values makes the whole call return 0 with the text unchanged.
  EXPECT_EQ(Expand(u"{Env:TARN_STR_TEST_A}"), std::make_pair(0, std::string("{Env:TARN_STR_TEST_A}")));
}

TEST(StrExpand, TimeGuidAndModuleDirectory) {
  const time_t before = time(nullptr);
  const auto [result, text] = Expand(u"{Time}");
  ASSERT_EQ(result, 1);
  // {Time} gives whole seconds, all digits, between the readings taken before and after.
  EXPECT_GE(std::stoll(text), before);
  EXPECT_LE(std::stoll(text), time(nullptr));
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(Expand(u"{TimeStamp}").second.find_first_not_of("0123456789"), std::string::npos);

  const std::string guid = Expand(u"{Guid}").second;
  // Thirty-six characters, and different on each call.
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_NE(guid, Expand(u"{Guid}").second);

  char16_t directory[1024];
  ASSERT_EQ(Module_GetDirectory(directory, 1024), 1);
  // The directory ends in a slash, so a file name can follow the token directly.
  EXPECT_EQ(Expand(u"{ModuleDirectory}velloccmd.xml").second, Narrow(directory) + "velloccmd.xml");
  EXPECT_EQ(Narrow(directory).back(), '/');
}

// Gets the token without its braces, the whole text, and an 8192-unit output. It answers only
// "Project" and counts those answers through the context.
int ProjectTokens(void* context, const char16_t* token, const char16_t* text, char16_t* output,
                  int outputSize) {
  EXPECT_EQ(outputSize, 8192);
  EXPECT_NE(std::u16string(text).find(token), std::u16string::npos);
  // Any other token returns 0 and is left as written.
  if (!Str_CompareW(token, u"Project")) return 0;
  ++*static_cast<int*>(context);
  return Str_CopyW(output, u"velloc", outputSize);
}

TEST(StrExpand, CallbackAnswersTheTokensBuiltInsDoNotKnow) {
  int calls = 0;
  EXPECT_EQ(Expand(u"{Project}-{Add:1,2}-{Other}", 512, ProjectTokens, &calls).second,
            "velloc-3-{Other}");
  // "Other" reaches the callback but gets no answer, so only the one answer to "Project" is
  // counted.
  EXPECT_EQ(calls, 1);
}

class StrExpandLogTest : public DiagLogTest {};

TEST_F(StrExpandLogTest, ValueThatDoesNotFitFailsAndIsLogged) {
  StartLog(DEBUG_FLAG_FILE);
  const std::string value = "0123456789012345678901234567890123456789";  // 40 characters
  setenv("TARN_STR_TEST_LONG", value.c_str(), 1);
  const char16_t* text = u"ab{Env:TARN_STR_TEST_LONG}cd";
  // In 44 characters "ab" + "cd" leave room for 39.
  EXPECT_EQ(Expand(text, 44), std::make_pair(0, std::string("ab{Env:TARN_STR_TEST_LONG}cd")));
  EXPECT_EQ(Expand(text, 45), std::make_pair(1, "ab" + value + "cd"));
  // A value that fits, then one that no longer does: the caller's text stays as it was.
  EXPECT_EQ(Expand(u"{Copy:abcd}{Env:TARN_STR_TEST_LONG}", 44),
            std::make_pair(0, std::string("{Copy:abcd}{Env:TARN_STR_TEST_LONG}")));
  EXPECT_EQ(Log(), "String expansion failed for Env:TARN_STR_TEST_LONG [40 > 39]\n"
                   "String expansion failed for Env:TARN_STR_TEST_LONG [40 > 39]\n");
}

TEST_F(StrExpandLogTest, ExpansionLogging) {
  StartLog(DEBUG_FLAG_FILE);
  // With logging on, each expansion is logged inner first. The Copy line shows its argument
  // already turned into 3. The call made with logging off adds nothing.
  Str_SetExpandLogging(1);
  Expand(u"{Copy:{Add:1,2}}");
  Str_SetExpandLogging(0);
  Expand(u"{Add:5,5}");
  EXPECT_EQ(Log(), "Expanded Add:1,2 (1) [3]\nExpanded Copy:3 (1) [3]\n");
}

// The folder tokens against a home of the test's own.
class StrFolderTest : public ::testing::Test {
 protected:
  // Points HOME at a fresh directory and unsets the XDG variables so that the defaults under HOME
  // apply. The old values are saved first.
  void SetUp() override {
    char pattern[] = "/tmp/str-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  // Puts back or unsets each saved variable, then removes the temporary home.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    const std::string command = "rm -rf '" + home_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << home_;
  }
  // The token is passed as both token and text. A token with no mapping gives "(unknown)".
  std::string Folder(const char16_t* token) {
    char16_t output[1024] = u"unchanged";
    if (!Str_ExpandFolderToken(nullptr, token, token, output, 1024)) return "(unknown)";
    return Narrow(output);
  }

  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StrFolderTest, MapsToXdgDirectories) {
  const struct {
    const char16_t* token;
    std::string expected;
  } cases[] = {
      {u"Desktop", home_ + "/Desktop"},
      {u"UserProfile", home_},
      {u"userprofile", home_},
      {u"UserLocalAppData", home_ + "/.local/share"},
      {u"Favorites", home_ + "/.local/share/favorites"},
      {u"RecentFiles", home_ + "/.local/share/RecentDocuments"},
      {u"Startup", home_ + "/.config/autostart"},
      {u"StartupMenu", home_ + "/.local/share/applications"},
      {u"RecycleBin", home_ + "/.local/share/Trash"},
      {u"ProgramFiles", "/opt"},
      {u"Windows", "/usr"},
      {u"Documents", "(unknown)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Folder(c.token), c.expected) << Narrow(c.token);

  // Setting the XDG variables replaces the ".local/share" and ".config" bases, and the folders
  // built on them follow.
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/conf").c_str(), 1);
  EXPECT_EQ(Folder(u"UserLocalAppData"), "/srv/data");
  EXPECT_EQ(Folder(u"RecycleBin"), "/srv/data/Trash");
  EXPECT_EQ(Folder(u"Startup"), home_ + "/conf/autostart");
}

TEST_F(StrFolderTest, DesktopFromUserDirs) {
  ASSERT_EQ(system(("mkdir -p '" + home_ + "/.config'").c_str()), 0);
  // In user-dirs.dirs, "$HOME" is replaced by the home directory, and the trailing slash is
  // dropped from the folder.
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n";
  EXPECT_EQ(Folder(u"Desktop"), home_ + "/Schreibtisch");

  // The folder-token function also serves directly as Str_Expand's callback.
  const auto [result, text] = Expand(u"{Desktop}/shot.png", 512, Str_ExpandFolderToken);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text, home_ + "/Schreibtisch/shot.png");
}

}  // namespace
