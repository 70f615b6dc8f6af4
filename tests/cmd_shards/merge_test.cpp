// Merging the CSV files of a batch's runs: one line per job, the retry's capture over the earlier
// failure, the last error of a job that never captured, and no guessing at lines that are no
// result lines.
#include <gtest/gtest.h>

#include "velloccmd.h"

namespace {

using velloc::cmd::MergeCsv;
using velloc::cmd::MergeInput;
using velloc::cmd::SplitCsvLine;

// A line as the engine writes it.
std::string Line(const std::string& url, const std::string& image, const std::string& error,
                 const std::string& title = "T") {
  // Builds twelve fields: the URL, image and error quoted, five numbers, the quoted title and
  // three empty quoted fields, separated by a comma and a space.
  return "\"" + url + "\", \"" + image + "\", \"" + error + "\", 1024, 768, 1024, 2000, 1700000000, \"" + title +
         "\", \"\", \"\", \"\"";
}

TEST(MergeCsv, SplitsQuotedFields) {
  // The commas inside the quoted URL and title must not split fields, and a trailing CRLF must
  // give the same twelve fields.
  const auto fields = SplitCsvLine(Line("http://a/?x=1,2", "a.png", "", "Hello, world"));
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 12u);
  EXPECT_EQ((*fields)[0], "http://a/?x=1,2");
  EXPECT_EQ((*fields)[3], "1024");
  EXPECT_EQ((*fields)[8], "Hello, world");
  EXPECT_EQ(SplitCsvLine(Line("http://a/?x=1,2", "a.png", "", "Hello, world") + "\r\n"), fields);
  // A doubled quote inside a quoted field stands for one quote character.
  const auto doubled = SplitCsvLine("\"say \"\"hi\"\"\", 2");
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ((*doubled)[0], "say \"hi\"");
  EXPECT_FALSE(SplitCsvLine("\"http://a/, \"a.p").has_value());  // torn in a quoted field
  // Text between a closing quote and the next comma makes the line invalid, as does a quote that
  // is never closed.
  EXPECT_FALSE(SplitCsvLine("\"a\"b, 2").has_value());
}

// merged is the expected output in order, and failed lists the URLs expected to end without a
// capture.
struct MergeCase {
  const char* name;
  std::vector<std::vector<std::string>> runs;  // the lines of each input, in run order
  std::vector<std::string> merged;
  std::vector<std::string> failed;
};

TEST(MergeCsv, OneLinePerJob) {
  const std::string a = "http://h/a", b = "http://h/b", c = "http://h/c";
  // The cases show how jobs are told apart: the same URL first with an empty image and later with
  // one is a single job, while two captured images of one URL are two jobs. Within a job a capture
  // replaces an error, a later capture replaces an earlier one, and a later error never replaces a
  // capture.
  const MergeCase cases[] = {
      {"shards side by side", {{Line(a, "a.png", "")}, {Line(b, "b.png", "")}},
       {Line(a, "a.png", ""), Line(b, "b.png", "")}, {}},
      {"retry captures what failed", {{Line(a, "a.png", ""), Line(b, "", "Page load timeout [5]. ")},
                                      {Line(b, "b.png", "")}},
       {Line(a, "a.png", ""), Line(b, "b.png", "")}, {}},
      {"still failed keeps its last error",
       {{Line(b, "", "first. ")}, {Line(b, "", "second. ")}}, {Line(b, "", "second. ")}, {b}},
      {"a capture is never undone by a later failure",
       {{Line(a, "a.png", "")}, {Line(a, "", "late. ")}}, {Line(a, "a.png", "")}, {}},
      {"captured twice: the later line", {{Line(a, "a.png", "", "old")}, {Line(a, "a.png", "", "new")}},
       {Line(a, "a.png", "", "new")}, {}},
      {"one URL, two images: two jobs", {{Line(a, "a1.png", ""), Line(a, "a2.png", "")}},
       {Line(a, "a1.png", ""), Line(a, "a2.png", "")}, {}},
      {"order of first appearance", {{Line(c, "", "x. "), Line(a, "a.png", "")}, {Line(b, "b.png", ""), Line(c, "c.png", "")}},
       {Line(c, "c.png", ""), Line(a, "a.png", ""), Line(b, "b.png", "")}, {}},
      {"empty inputs", {{}, {}}, {}, {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MergeInput> inputs;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      std::string content;
      // Each run becomes one input named run0, run1 and so on, with CRLF after every line.
      for (const std::string& line : c.runs[i]) content += line + "\r\n";
      inputs.push_back({"run" + std::to_string(i), content});
    }
    const auto result = MergeCsv(inputs);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.lines, c.merged);
    EXPECT_EQ(result.failed, c.failed);
  }
}

TEST(MergeCsv, LineEndsAndBlankLines) {
  const std::string a = "http://h/a";
  // A bare line feed, a CRLF-only line and a line of spaces after the first record are skipped,
  // and the capture in the second input replaces the error.
  const auto result = MergeCsv({{"one", Line(a, "", "x. ") + "\n\r\n  \n"}, {"two", Line(a, "a.png", "")}});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lines, std::vector<std::string>{Line(a, "a.png", "")});
}

TEST(MergeCsv, RefusesWhatIsNoResultLine) {
  // Plain text, a line cut inside a quoted field, and a line that is quoted correctly but has only
  // two fields are each refused.
  for (const std::string& bad : {std::string("just text"), std::string("\"http://h/a\", \"a.p"),
                                 std::string("\"http://h/a\", \"\"")}) {
    SCOPED_TRACE(bad);
    const auto result = MergeCsv({{"good", Line("http://h/a", "a.png", "") + "\r\n"}, {"bad.csv", "\r\n" + bad}});
    EXPECT_NE(result.error.find("[bad.csv:2]"), std::string::npos) << result.error;
    EXPECT_TRUE(result.lines.empty());
  }
}

}  // namespace
