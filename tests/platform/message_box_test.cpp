// The platform's message box: the buttons of each box type, the default and the closing answer,
// and the answer given at once when there is no display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "message_box.h"

namespace {

using velloc::MessageBox_Buttons;

// Reduces the buttons to their ids in order, so a case compares against a list such as {IDYES,
// IDNO, IDCANCEL}.
std::vector<int> Ids(UINT type) {
  std::vector<int> ids;
  for (const velloc::MessageBoxButton& button : MessageBox_Buttons(type)) ids.push_back(button.id);
  return ids;
}

// The cases expect IDCANCEL as the closing answer wherever Cancel is a button, IDOK when OK is the
// only button, and 0 otherwise; MB_DEFBUTTON4 on two buttons falls back to the first.
TEST(MessageBox, ButtonsDefaultsAndClosingAnswersByType) {
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int defaultButton;
    int closeAnswer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONWARNING, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, 0},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, 0},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCONTINUE, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, IDYES, 0},  // beyond the buttons: the first
      {MB_OK | MB_HELP | MB_DEFBUTTON2, {IDOK, IDHELP}, IDHELP, 0},
      {0x0000000Bu, {IDOK}, IDOK, IDOK},  // unknown type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Ids(c.type), c.buttons);
    EXPECT_EQ(velloc::MessageBox_DefaultButton(c.type), c.defaultButton);
    EXPECT_EQ(velloc::MessageBox_CloseAnswer(c.type), c.closeAnswer);
  }
}

TEST(MessageBox, WithoutADisplayTheDefaultButtonAnswersAtOnce) {
  // With DISPLAY cleared, no box can be shown, so the expected answer is the default button:
  // MB_DEFBUTTON2 of Yes/No/Cancel gives IDNO.
  unsetenv("DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  const velloc::MessageBoxAnswer answer =
      velloc::MessageBox_Ask(u"Caption", u"Text", MB_YESNOCANCEL | MB_DEFBUTTON2, std::chrono::seconds(30));
  EXPECT_EQ(answer.button, IDNO);
  EXPECT_EQ(answer.source, velloc::MessageBoxSource::NoDisplay);
  // Text comes before the caption here; with no default flag, MB_RETRYCANCEL answers with its
  // first button, IDRETRY.
  EXPECT_EQ(MessageBoxW(nullptr, u"Text", u"Caption", MB_RETRYCANCEL), IDRETRY);
  // The one-second bound shows that neither call waited toward its 30-second limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
