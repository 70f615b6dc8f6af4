// Pieces of velloccmd that need no browser: batch lines and the arguments of a child process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velloccmd.h"

namespace {

using velloc::cmd::BuildChildArguments;
using velloc::cmd::JoinChildArguments;
using velloc::cmd::SplitBatchLines;

TEST(BatchLines, LineEndsBlankLinesAndTheLastLine) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},
      {"\r\n\n\r\n", {}},
      {"", {}},
      {"only", {"only"}},
      {"cut\rhere\nnext", {"cut", "next"}},
      {"/url http://x/ /out a.png\r\n", {"/url http://x/ /out a.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(c.lines, SplitBatchLines(c.data));
  }
}

TEST(ChildArguments, ParentSwitchesFollowTheUrlWithoutTheRunShapingOnes) {
  struct Case {
    const char16_t* parent;
    std::vector<std::u16string> expected;  // after "/url" and the job text
  } cases[] = {
      {u"/opt/velloccmd /in batch.txt /processes 4 /out \"/tmp/a b.png\" -nosave /threads 2 -clrcache "
       u"/pwait 100 /ptimeout 5 /width 300",
       {u"/out", u"/tmp/a b.png", u"-nosave", u"/width", u"300"}},
      {u"/opt/velloccmd -PROCESSES 4 -In list.txt -verbose /file x.log", {u"-verbose", u"/file", u"x.log"}},
      // A run-shaping switch without a value takes nothing with it.
      {u"/opt/velloccmd /in -nosave /processes 2", {u"-nosave"}},
      {u"/opt/velloccmd", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> expected = {u"/url", u"http://127.0.0.1/p?a=1"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, BuildChildArguments(u"http://127.0.0.1/p?a=1", c.parent));
  }
}

TEST(ChildArguments, LoggedLineQuotesEveryValue) {
  EXPECT_EQ(u"/url \"/url http://x/ /out \\\"q\\\".png\" /out \"/tmp/a b.png\" -nosave",
            JoinChildArguments({u"/url", u"/url http://x/ /out \"q\".png", u"/out", u"/tmp/a b.png", u"-nosave"}));
}

}  // namespace
