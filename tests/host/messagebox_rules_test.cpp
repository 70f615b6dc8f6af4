// Message boxes answered from the rule file "vellocauto.xml": which rule answers which box, what is
// written back (and when nothing may be), and two processes extending the file at once. There is no
// display here, so a box that needs a person gets its default button.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clientsite_record.h"
#include "com_objects.h"
#include "host_fixture.h"
#include "message_box.h"
#include "messagebox_rules.h"
#include "tarn-core.h"

namespace {

using host_test::EngineFixture;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

const char kAlert[] = "Message from webpage";
constexpr DWORD kConfirm = MB_OKCANCEL | MB_ICONQUESTION;
constexpr DWORD kAlertType = MB_OK | MB_ICONWARNING;

// An engine, a scratch folder as the current directory (where the rule file is looked for first),
// and the debug log in that folder.
class MessageBoxRulesTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    unsetenv("DISPLAY");
    char pattern[] = "/tmp/velloc-rules-XXXXXX";
    folder_ = mkdtemp(pattern);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    log_ = folder_ + "/debug.log";
    const std::u16string log = velloc::Utf8ToUtf16(log_);
    Debug_Init(log.c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
    Velloc_SetUrl(velloc_, u"http://127.0.0.1/page");
  }
  void TearDown() override {
    Debug_Uninit();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
    EngineFixture::TearDown();
  }

  void WriteRules(const std::string& content) { std::ofstream(RulePath(), std::ios::binary) << content; }
  std::string Rules() { return ReadFile(RulePath()); }
  std::string RulePath() { return folder_ + "/vellocauto.xml"; }
  std::string Log() { return ReadFile(log_); }

  IDocHostShowUI* Hook() { return static_cast<MessageBoxHookPart*>(velloc_->ClientSite); }

  // The button the hook answers for a box; -1 when it did not answer S_OK.
  LRESULT Show(const std::u16string& text, const char* caption = kAlert, DWORD type = kConfirm) {
    std::u16string body = text;
    std::u16string title = velloc::Utf8ToUtf16(caption);
    LRESULT result = -7;
    const HRESULT hr = Hook()->ShowMessage(nullptr, body.data(), title.data(), type, nullptr, 0, &result);
    return hr == S_OK ? result : -1;
  }

  std::string folder_;
  std::filesystem::path previous_;
  std::string log_;
};

std::string RuleFile(const std::string& rules) { return "<VellocAutomation>\n" + rules + "</VellocAutomation>\n"; }

std::string Rule(const std::string& keys) { return "  <MessageBox>" + keys + "</MessageBox>\n"; }

TEST_F(MessageBoxRulesTest, RulesAnswerTheBoxesTheyMatch) {
  struct Case {
    const char* name;
    std::string rules;
    std::u16string text;
    const char* caption;
    LRESULT expected;
  };
  const Case cases[] = {
      {"match-all", Rule("<Match>true</Match><Result>Yes</Result>"), u"anything", "Any caption", IDYES},
      {"text and caption, any case, line breaks removed",
       Rule("<Text>SAVETHE PAGE? and more</Text><Caption>the message FROM webpage</Caption><Result>cancel</Result>"),
       u"Save\r\nthe page?", kAlert, IDCANCEL},
      {"text alone is not enough", Rule("<Text>Save the page?</Text><Result>No</Result>"), u"Save the page?", kAlert,
       IDOK},
      {"the first matching rule wins",
       Rule("<Caption>Message from webpage</Caption><Text>go on?</Text><Result>Retry</Result>") + "  <!-- a note -->\n" +
           Rule("<Match>TRUE</Match><Result>Abort</Result>"),
       u"go on?", kAlert, IDRETRY},
      {"any element name, keys in any order", "  <Rule><Result>Try Again</Result><Match>True</Match></Rule>\n",
       u"x", kAlert, IDTRYAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRules(RuleFile(c.rules));
    const std::string before = Rules();
    EXPECT_EQ(Show(c.text, c.caption), c.expected);
    // A rule's answer, or a default no person gave: the file stays as it was.
    EXPECT_EQ(Rules(), before);
  }
  EXPECT_NE(Log().find("answered Ok for this time only"), std::string::npos) << Log();
}

TEST_F(MessageBoxRulesTest, AnOkOnlyBoxIsRecordedAndThenAnsweredByItsRule) {
  WriteRules("");
  const std::u16string text = u"100% done <b> & \"quoted\"\nnext line";
  EXPECT_EQ(Show(text, kAlert, kAlertType), IDOK);
  const std::string written = Rules();
  EXPECT_NE(written.find("<VellocAutomation>"), std::string::npos) << written;
  EXPECT_EQ(Count(written, "<MessageBox>"), 1u) << written;
  EXPECT_NE(written.find("<Result>Ok</Result>"), std::string::npos) << written;
  EXPECT_NE(written.find("<Caption>Message from webpage</Caption>"), std::string::npos) << written;
  EXPECT_NE(written.find("<DebugUrl>http://127.0.0.1/page</DebugUrl>"), std::string::npos) << written;

  // The text comes back as it was met (line break removed), and the rule answers the same box.
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  ASSERT_EQ(Xml_LoadBuffer(xml, written.data(), static_cast<int>(written.size())), 1);
  MemberStruct* value = nullptr;
  const char* stored = nullptr;
  ASSERT_EQ(Xml_Find(xml, "VellocAutomation.MessageBox.Text", &value), 1);
  ASSERT_EQ(Xml_MemberGetValue(value, &stored), 1);
  EXPECT_STREQ(stored, "100% done <b> & \"quoted\"next line");
  Xml_Destroy(&xml);
  EXPECT_EQ(Show(text, kAlert, kAlertType), IDOK);
  EXPECT_EQ(Rules(), written);
}

TEST_F(MessageBoxRulesTest, AMatchingRuleWithoutAUsableResultLogsItsDebugInfoAndAsks) {
  WriteRules(RuleFile(Rule("<Match>TRUE</Match><Result>Maybe</Result><DebugInfo>rule 1 has no answer</DebugInfo>")));
  EXPECT_EQ(Show(u"sure?", kAlert, kConfirm | MB_DEFBUTTON2), IDCANCEL);  // the box's default
  EXPECT_NE(Log().find("rule 1 has no answer\n"), std::string::npos) << Log();
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 1u) << "nobody answered: nothing learnt";
  EXPECT_EQ(Show(u"done", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 2u) << Rules();
}

TEST_F(MessageBoxRulesTest, AFileThatCannotBeReadWhollyIsUsedButNeverWritten) {
  // A broken line: an element closed by the wrong end tag. The reader still takes what it can.
  const std::string broken = RuleFile(Rule("<Text>first</Text><Caption>Message from webpage</Caption><Result>No</Result>") +
                                      "  <MessageBox><Text>broken</Caption></MessageBox>\n" +
                                      Rule("<Text>third</Text><Caption>Message from webpage</Caption><Result>Yes</Result>"));
  WriteRules(broken);
  EXPECT_EQ(Show(u"first"), IDNO);
  EXPECT_EQ(Show(u"new alert", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Rules(), broken) << "every rule kept";
  EXPECT_NE(Log().find("is malformed"), std::string::npos) << Log();

  // A rule file that is there but cannot be read at all (a folder here) is left alone too.
  std::filesystem::remove(RulePath());
  std::filesystem::create_directory(RulePath());
  EXPECT_EQ(Show(u"new alert", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Show(u"sure?"), IDOK);
  EXPECT_TRUE(std::filesystem::is_directory(RulePath()));
  EXPECT_NE(Log().find("could not be read"), std::string::npos) << Log();
}

TEST_F(MessageBoxRulesTest, ARuleFileThatCannotBeWrittenLeavesTheAnswerForThisBoxOnly) {
  // A file that reads (as an empty one) but takes no writing, even for root.
  std::filesystem::create_symlink("/proc/self/stat", RulePath());
  EXPECT_EQ(Show(u"an alert", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Show(u"an alert", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Count(Log(), "could not be written: [Message from webpage] [an alert] answered Ok for this time only"),
            2u)
      << Log();
}

TEST_F(MessageBoxRulesTest, WithoutTextOrCaptionTheControlShowsItsOwnBox) {
  LRESULT result = 5;
  std::u16string text = u"x";
  EXPECT_EQ(Hook()->ShowMessage(nullptr, nullptr, text.data(), MB_OK, nullptr, 0, &result), E_NOTIMPL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Hook()->ShowMessage(nullptr, text.data(), nullptr, MB_OK, nullptr, 0, &result), E_NOTIMPL);
  EXPECT_EQ(Hook()->ShowHelp(nullptr, nullptr, 0, 0, POINT{0, 0}, nullptr), E_NOTIMPL);
}

TEST_F(MessageBoxRulesTest, TwoProcessesExtendingTheFileAtOnceLoseNoRule) {
  WriteRules(RuleFile(Rule("<Text>kept</Text><Caption>Message from webpage</Caption><Result>Yes</Result>")));
  constexpr int kPerProcess = 30;
  pid_t children[2];
  for (int p = 0; p < 2; p++) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      for (int i = 0; i < kPerProcess; i++) {
        const std::u16string text = velloc::Utf8ToUtf16("process " + std::to_string(p) + " box " + std::to_string(i));
        ++velloc_->JobNumber;  // each box a job of its own: a job keeps at most 10 rules
        if (Show(text, kAlert, kAlertType) != IDOK) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string rules = Rules();
  EXPECT_EQ(Count(rules, "<MessageBox>"), 1u + 2 * kPerProcess) << rules;
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < kPerProcess; i++)
      EXPECT_NE(rules.find("process " + std::to_string(p) + " box " + std::to_string(i) + "<"), std::string::npos);
}

// Learning from the page is bounded: at most 10 new rules per job, none once the file holds 1,000,
// never a rule the file holds already (also when the file gives its text back without the blanks
// around it); each rule not kept is said in the log.
TEST_F(MessageBoxRulesTest, NewRulesAreBoundedPerJobAndPerFile) {
  WriteRules("");
  for (int i = 0; i < 12; i++) EXPECT_EQ(Show(velloc::Utf8ToUtf16("alert " + std::to_string(i)), kAlert, kAlertType), IDOK);
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 10u);
  EXPECT_EQ(Count(Log(), "] answered Ok; rule not kept (a job adds at most 10 rules)"), 2u) << Log();
  ++velloc_->JobNumber;
  EXPECT_EQ(Show(u"alert 11", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 11u) << "the next job learns again";

  WriteRules("");
  for (int job = 0; job < 3; job++) {
    ++velloc_->JobNumber;
    for (int i = 0; i < 2; i++) EXPECT_EQ(Show(u"  padded  ", kAlert, kAlertType), IDOK);
  }
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 1u) << Rules();
  EXPECT_NE(Log().find("Message box [Message from webpage] [  padded  ] answered Ok; rule not kept (the rule file "
                       "holds it already)"),
            std::string::npos);

  std::string full;
  for (int i = 0; i < 1000; i++) full += Rule("<Text>old " + std::to_string(i) + "</Text><Result>Ok</Result>");
  WriteRules(RuleFile(full));
  ++velloc_->JobNumber;
  EXPECT_EQ(Show(u"one more", kAlert, kAlertType), IDOK);
  EXPECT_EQ(Count(Rules(), "<MessageBox>"), 1000u);
  EXPECT_NE(Log().find("Message box [Message from webpage] [one more] answered Ok; rule not kept (the rule file holds "
                       "1000 rules)"),
            std::string::npos);
}

TEST(MessageBoxRuleFile, StructureFaultsAndTheLookup) {
  using messagebox_rules::StructureFault;
  EXPECT_EQ(StructureFault("<?xml version=\"1.0\"?><!-- <x> --><A b=\"1>2\"><B/><C>t &amp; <![CDATA[<y>]]></C></A>"), "");
  EXPECT_NE(StructureFault("<A><B></A>"), "");
  EXPECT_NE(StructureFault("<A><B>"), "");
  EXPECT_NE(StructureFault("<A>1 < 2</A>"), "");
  EXPECT_NE(StructureFault("<A><!-- open </A>"), "");

  // Not in the current directory: beside the library.
  char16_t directory[260] = u"";
  Module_GetDirectory(directory, 260);
  EXPECT_EQ(messagebox_rules::RuleFilePath(u"no-such-rules.xml"), std::u16string(directory) + u"no-such-rules.xml");
  EXPECT_EQ(messagebox_rules::RuleFilePath(u"/srv/rules.xml"), u"/srv/rules.xml");
}

}  // namespace
