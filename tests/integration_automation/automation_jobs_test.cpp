// Pages that raise script errors and message boxes, captured by whole jobs: each error logged once
// with its line and message and the page still captured; alerts, confirmations and prompts answered
// from the rule file or by default; a storm of alerts that costs no more than a quiet page; and, on
// a display of its own, a box put to a "person" (xdotool) whose answer becomes the rule that
// answers the same box in the next job.
#include <atomic>
#include <thread>

#include "automation_harness.h"

namespace {

using automation_test::AutomationEnvironment;
using automation_test::Count;
using automation_test::LogWindow;
using automation_test::RuleFolder;
using automation_test::Shell;
using engine_test::Job;
using engine_test::Server;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new AutomationEnvironment);

void Serve(const std::string& path, const std::string& body) {
  Server().Route(path, [body](const TestRequest&, TestResponse& r) { r.SetBody(body, "text/html"); });
}

std::string RuleFile(const std::string& rules) { return "<VellocAutomation>\n" + rules + "</VellocAutomation>\n"; }

std::string Rule(const std::string& text, const std::string& caption, const std::string& result) {
  return "  <MessageBox><Text>" + text + "</Text><Caption>" + caption + "</Caption><Result>" + result +
         "</Result></MessageBox>\n";
}

TEST(ScriptErrors, EachErrorIsLoggedOnceWithItsLineAndTheJobCapturesThePage) {
  Serve("/thrown", "<html><head><title>thrown</title></head><body>\n<p>text</p>\n<script>\nvar x = 1;\n"
                   "throw new Error('thrown on line five');\n</script></body></html>");
  Serve("/syntax", "<html><body>\n<script>\n\nvar broken = ;\n</script><p>text</p></body></html>");
  Serve("/framed", "<html><body><p>outer</p><iframe src=\"/frame-error\"></iframe></body></html>");
  Serve("/frame-error", "<html><body><script>\nnull.inTheFrame();\n</script></body></html>");
  struct Case {
    const char* path;
    int line;
    const char* message;  // part of the message
    const char* url;      // the document the error is in
  };
  const Case cases[] = {
      {"/thrown", 5, "thrown on line five", "/thrown"},
      {"/syntax", 4, "SyntaxError", "/syntax"},
      {"/framed", 2, "inTheFrame", "/frame-error"},
  };
  RuleFolder folder(RuleFile(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogWindow log;
    Job job;
    job.SetOutput(folder.Path("shot.png"));
    EXPECT_TRUE(job.Run(Server().Url(c.path))) << job.StatusDump();
    EXPECT_TRUE(std::filesystem::exists(folder.Path("shot.png")));
    std::filesystem::remove(folder.Path("shot.png"));
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "Script error: errorLine ("), 1u) << text;
    EXPECT_NE(text.find("Script error: errorLine (" + std::to_string(c.line) + ")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Script error: errorCharacter ("), std::string::npos) << text;
    EXPECT_NE(text.find("Script error: errorCode (0)\n"), std::string::npos) << text;
    const size_t message = text.find("Script error: errorMessage (");
    ASSERT_NE(message, std::string::npos) << text;
    EXPECT_NE(text.substr(message, text.find('\n', message) - message).find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("Script error: errorUrl (" + Server().Url(c.url) + ")\n"), std::string::npos) << text;
    EXPECT_LT(text.find("errorLine"), text.find("errorUrl")) << "the fixed order";
  }
}

TEST(MessageBoxes, DialogsAreAnsweredFromRulesOrByDefault) {
  Serve("/dialogs",
        "<html><head><script>alert('Hello there'); var c = confirm('Keep going?'); "
        "var p = prompt('Your name?', 'default name'); document.title = 'c=' + c + ' p=' + p;</script></head>"
        "<body>dialogs</body></html>");
  struct Case {
    const char* name;
    std::string rules;
    const char* title;
    size_t rulesAfter;  // the rules the file holds after the job
  };
  const std::string confirmCancel = Rule("Keep going?", "Message from webpage", "Cancel");
  const std::string promptOk = Rule("Your name?", "Explorer User Prompt", "Ok");
  const std::string promptCancel = Rule("Your name?", "Explorer User Prompt", "Cancel");
  const Case cases[] = {
      // No rules: the confirmation and the prompt get their default (OK, the prompt filled in by the
      // dialog watchdog); only the alert, which has one answer, is recorded.
      {"by default", RuleFile(""), "c=true p=B mtjh jun", 1},
      {"confirm cancelled by a rule", RuleFile(confirmCancel + promptOk), "c=false p=B mtjh jun", 3},
      {"prompt cancelled by a rule", RuleFile(promptCancel), "c=true p=null", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleFolder folder(c.rules);
    LogWindow log;
    Job job;
    EXPECT_TRUE(job.Run(Server().Url("/dialogs"))) << job.StatusDump();
    EXPECT_EQ(job.Title(), c.title) << log.Text();
    const std::string rules = folder.Rules();
    EXPECT_EQ(Count(rules, "<MessageBox>"), c.rulesAfter) << rules;
    EXPECT_NE(rules.find("<Text>Hello there</Text>"), std::string::npos) << rules;
    EXPECT_EQ(Count(log.Text(), "Message box [Message from webpage] [Hello there] answered Ok"), 1u) << log.Text();
  }
}

TEST(MessageBoxes, AStormOfAlertsCostsNoMoreThanAQuietPage) {
  Serve("/quiet", "<html><head><title>quiet</title></head><body>quiet</body></html>");
  Serve("/storm", "<html><head><script>for (var i = 0; i < 100; i++) alert('storm ' + i); "
                  "document.title = 'after the storm';</script></head><body>storm</body></html>");
  RuleFolder folder(RuleFile(""));
  Job quiet;
  quiet.SetOutput(folder.Path("quiet.png"));
  ASSERT_TRUE(quiet.Run(Server().Url("/quiet"))) << quiet.StatusDump();
  LogWindow log;
  Job storm;
  storm.SetOutput(folder.Path("storm.png"));
  ASSERT_TRUE(storm.Run(Server().Url("/storm"))) << storm.StatusDump();
  EXPECT_EQ(storm.Title(), "after the storm");
  EXPECT_TRUE(std::filesystem::exists(folder.Path("storm.png")));
  RecordProperty("quiet_seconds", std::to_string(quiet.ended));
  RecordProperty("storm_seconds", std::to_string(storm.ended));
  EXPECT_LT(storm.ended, quiet.ended + 3.0) << "quiet " << quiet.ended << " s, storm " << storm.ended << " s";
  EXPECT_EQ(Count(log.Text(), "Message box [Message from webpage] [storm "), 100u) << log.Text();
  // No dialog window of the control is left on this thread.
  int left = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM count) {
        char title[260] = {};
        GetWindowTextA(window, title, sizeof title);
        if (std::string(title) == "Microsoft Internet Explorer") ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&left));
  EXPECT_EQ(left, 0);
}

TEST(MessageBoxes, APersonAnswersAnUnknownBoxOnceAndTheRuleAnswersItAfterwards) {
  automation_test::VirtualDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start";
  Serve("/teach", "<html><head><script>document.title = 'c=' + confirm('Teach me?');</script></head>"
                  "<body>teach</body></html>");
  RuleFolder folder(RuleFile(""));

  // The person: waits for the box, reads its text, and presses Escape (Cancel).
  std::atomic<bool> pressed{false};
  std::string boxText;
  std::thread person([&] {
    const std::string window = Shell("timeout 30 xdotool search --sync --name '^Velloc Automation$' | head -n 1");
    if (window.empty()) return;
    boxText = Shell("xdotool getwindowname " + window);
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool windowfocus --sync " + window +
          " && xdotool key --clearmodifiers Escape");
    pressed = true;
  });
  Job first;
  EXPECT_TRUE(first.Run(Server().Url("/teach"))) << first.StatusDump();
  person.join();
  EXPECT_TRUE(pressed.load()) << "no box was shown";
  EXPECT_EQ(boxText, "Velloc Automation");
  EXPECT_EQ(first.Title(), "c=false");
  const std::string rules = folder.Rules();
  EXPECT_EQ(Count(rules, "<MessageBox>"), 1u) << rules;
  EXPECT_NE(rules.find("<Text>Teach me?</Text>"), std::string::npos) << rules;
  EXPECT_NE(rules.find("<Result>Cancel</Result>"), std::string::npos) << rules;
  EXPECT_NE(rules.find("<DebugUrl>" + Server().Url("/teach") + "</DebugUrl>"), std::string::npos) << rules;

  // The next job meets the same box: the rule answers it, and no window is shown.
  LogWindow log;
  Job second;
  EXPECT_TRUE(second.Run(Server().Url("/teach"), std::chrono::seconds(30))) << second.StatusDump();
  EXPECT_EQ(second.Title(), "c=false");
  EXPECT_EQ(Shell("xdotool search --name '^Velloc Automation$'"), "");
  EXPECT_NE(log.Text().find("[Teach me?] answered Cancel by a rule"), std::string::npos) << log.Text();
  EXPECT_EQ(folder.Rules(), rules);
}

}  // namespace
