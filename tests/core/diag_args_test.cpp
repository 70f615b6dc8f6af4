// The command-line scanner: tokens, quotes, switches and values.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII text used in trace
// messages and output lines.
std::string Narrow(const char16_t* text) {
  std::string result;
  for (; *text; ++text) result += (char)*text;
  return result;
}

// In a child started by the command-line test: read this process's own command line back and
// write what the scanner finds to the file named by the environment.
int RunChildIfAsked() {
  // Without the variable this is the ordinary test process, and it carries on with the tests.
  const char* output = getenv("DIAG_CHILD_ARGS");
  if (output == nullptr) return 0;
  const char16_t* line = nullptr;
  Module_GetCommandLine(&line);
  std::ofstream file(output);
  for (const char16_t* name : {u"name", u"quote", u"path", u"empty", u"last"}) {
    char16_t value[256];
    // Names the scanner finds no value for write no line; -empty is followed by an empty argument,
    // so the expected file has no line for it.
    if (!Args_GetValue(line, name, value, 256)) continue;
    char text[768];
    Str_WideToUtf8(text, value, sizeof(text));
    file << Narrow(name) << "=" << text << "\n";
  }
  file.close();
  // _exit ends the child at once, without running any test or the process's exit handlers.
  _exit(0);
}

// Evaluated during static initialisation, before main, so a child started with the variable writes
// its file and exits before any test runs.
const int childRun = RunChildIfAsked();

}  // namespace

TEST(DiagArgs, Values) {
  struct Case {
    const char16_t* line;
    const char16_t* name;
    const char16_t* value;  // null: no value
  } cases[] = {
      {u"prog /url \"http://a.example/x y\" /out a.png", u"url", u"http://a.example/x y"},
      {u"prog /url \"http://a.example/x y\" /out a.png", u"out", u"a.png"},
      {u"prog /url /out a.png", u"url", nullptr},                // a switch is not a value
      {u"prog /url -out", u"url", nullptr},
      {u"prog /url", u"url", nullptr},                           // nothing follows
      {u"prog /URL http://b", u"url", u"http://b"},              // case does not matter
      {u"prog /urls http://b", u"url", nullptr},                 // whole tokens only
      {u"prog /text \"say \\\"hi\\\" now\" /x", u"text", u"say \"hi\" now"},
      {u"prog /out /tmp/shots/a.png", u"out", u"/tmp/shots/a.png"},  // an absolute path
      {u"prog /out \"/tmp/my shots/a.png\"", u"out", u"/tmp/my shots/a.png"},
      {u"prog /name \"-dash\"", u"name", u"-dash"},              // quoted: always a value
      {u"prog /a 1 /a 2", u"a", u"1"},                           // the first one wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.line) + " | " + Narrow(c.name));
    char16_t buffer[64] = u"unchanged";
    int found = Args_GetValue(c.line, c.name, buffer, 64);
    if (c.value == nullptr) {
      EXPECT_EQ(found, 0);
    } else {
      ASSERT_EQ(found, 1);
      EXPECT_EQ(std::u16string(buffer), std::u16string(c.value));
    }
  }
}

TEST(DiagArgs, SwitchesMatchWholeTokensIgnoringCase) {
  const char16_t* line = u"prog /VERBOSE -File x";
  EXPECT_EQ(Args_HasSwitch(line, u"verbose"), 1);
  EXPECT_EQ(Args_HasSwitch(line, u"file"), 1);
  EXPECT_EQ(Args_HasSwitch(line, u"verb"), 0);
  EXPECT_EQ(Args_HasSwitch(line, u"verbosely"), 0);
  EXPECT_EQ(Args_HasSwitch(u"prog /verb", u"verbose"), 0);
  EXPECT_EQ(Args_HasSwitch(u"", u"verbose"), 0);
}

TEST(DiagArgs, TokensByIndex) {
  // Leading and repeated spaces separate tokens without making empty ones; the / and - marks of
  // switches are dropped from the token text, and the quotes around two words are removed.
  const char16_t* line = u"  prog  /width 800 \"two words\" -x";
  int count = 0;
  ASSERT_EQ(Args_Count(line, &count), 1);
  EXPECT_EQ(count, 5);
  const char16_t* expected[] = {u"prog", u"width", u"800", u"two words", u"x"};
  for (int i = 0; i < 5; ++i) {
    char16_t buffer[16];
    ASSERT_EQ(Args_GetString(line, i, buffer, 16), 1) << i;
    EXPECT_EQ(std::u16string(buffer), std::u16string(expected[i])) << i;
  }
  char16_t small[4];
  // The token width needs six units with its terminator, more than the four available.
  EXPECT_EQ(Args_GetString(line, 1, small, 4), 0) << "a token longer than the buffer fails";
  // Index 5 is past the last of the five tokens.
  EXPECT_EQ(Args_GetString(line, 5, small, 4), 0);
  const char16_t* pointer = nullptr;
  ASSERT_EQ(Args_GetPointer(line, 2, &pointer), 1);
  // The pointer is into the original line: two spaces, prog, two spaces, /width and a space come
  // to 15 units before 800.
  EXPECT_EQ(pointer, line + 15);

  int start = 0, end = 0;
  // start and end are offsets into the line; the span of a switch begins after its mark, and
  // setting start to the previous end goes on scanning after that token.
  ASSERT_EQ(Args_GetNext(line, &start, &end), 1);
  EXPECT_EQ(std::u16string(line + start, line + end), u"prog");
  start = end;
  ASSERT_EQ(Args_GetNext(line, &start, &end), 1);
  EXPECT_EQ(std::u16string(line + start, line + end), u"width");
}

TEST(DiagArgs, Integers) {
  int value = -1;
  EXPECT_EQ(Args_GetInt(u"prog /width 1280", u"width", &value), 1);
  EXPECT_EQ(value, 1280);
  // A leading + is accepted; a word, trailing letters, a value beyond the int range and a missing
  // value are refused, and a refusal leaves value unchanged at -1.
  EXPECT_EQ(Args_GetInt(u"prog /width +7", u"width", &value), 1);
  EXPECT_EQ(value, 7);
  value = -1;
  EXPECT_EQ(Args_GetInt(u"prog /width wide", u"width", &value), 0);
  EXPECT_EQ(Args_GetInt(u"prog /width 12px", u"width", &value), 0);
  EXPECT_EQ(Args_GetInt(u"prog /width 99999999999", u"width", &value), 0);
  EXPECT_EQ(Args_GetInt(u"prog /width", u"width", &value), 0);
  EXPECT_EQ(value, -1);
}

TEST(DiagArgs, RebuiltCommandLineReadsBackThroughTheScanner) {
  (void)childRun;
  // mkstemp creates the file so the name is reserved; the child opens it again by name to write
  // its results.
  char pattern[] = "/tmp/diag-args-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string variable = std::string("DIAG_CHILD_ARGS=") + pattern;
  // The child's environment holds only DIAG_CHILD_ARGS, which makes RunChildIfAsked take over in
  // the child before any test runs.
  std::vector<char*> environment = {variable.data(), nullptr};
  // The arguments include spaces, embedded quotes and an empty string: the command line read back
  // in the child must return each value as it was passed.
  const char* argv[] = {"/proc/self/exe", "/name", "two words", "/quote", "say \"hi\"",
                        "/path", "/tmp/a b/c", "-empty", "", "/last", "x", nullptr};
  pid_t child = 0;
  // /proc/self/exe starts a fresh copy of this test program.
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, (char**)argv,
                        environment.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream input(pattern);
  std::stringstream content;
  content << input.rdbuf();
  unlink(pattern);
  EXPECT_EQ(content.str(), "name=two words\nquote=say \"hi\"\npath=/tmp/a b/c\nlast=x\n");
}
