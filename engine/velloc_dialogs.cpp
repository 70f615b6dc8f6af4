// The dialog watchdog: a hidden browser must never stop at a modal dialog nobody sees. On every
// browser event the windows of the engine's thread are looked at; dialogs recognised by their
// title get the button presses that let the page go on.
#include <string>
#include <string_view>

#include "velloc_browser.h"

namespace {

enum class TitleTest { Equals, ContainsIgnoringCase };

struct DialogRule {
  TitleTest Test;
  const char* Title;
  const char* LogLine;
  int Buttons[3];  // pressed in order; 0 ends the list
};

// Tested in order; the first rule that matches a window decides. The prompt is handled apart.
const char kPromptTitle[] = "Explorer User Prompt";
const char kPromptAnswer[] = "B mtjh jun";

constexpr DialogRule kDialogRules[] = {
    {TitleTest::Equals, "Choose a digital certificate", "Found digital certificate selection window\n", {IDOK}},
    {TitleTest::Equals, "Security Alert", "Found security alert window\n", {IDYES}},
    {TitleTest::Equals, "File Download - Security Warning", "Found file download window\n", {IDCANCEL}},
    {TitleTest::Equals, "Error", "Found runtime error window\n", {IDNO}},
    {TitleTest::Equals, "Internet Explorer Script Error", "Found internet explorer script error window\n", {IDYES}},
    {TitleTest::Equals, "Microsoft Internet Explorer", "Found javascript alert window\n", {IDNO, IDOK}},
    {TitleTest::Equals, "Security Information", "Found security information window\n", {IDOK}},
    {TitleTest::ContainsIgnoringCase, "Adobe Flash Player", "Found flash player window hung\n", {IDYES}},
};

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool Matches(const DialogRule& rule, std::string_view title) {
  if (rule.Test == TitleTest::Equals) {
    return title == rule.Title;
  }
  return LowerAscii(title).find(LowerAscii(rule.Title)) != std::string::npos;
}

void Press(HWND dialog, int button) {
  SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
}

// A script prompt gets the fixed answer text when it has a field for it, else it is turned down.
void AnswerPrompt(HWND dialog) {
  DEBUG_LOG("Found javascript prompt window\n");
  if (HWND edit = FindWindowExA(dialog, nullptr, "Edit", nullptr)) {
    SetWindowTextA(edit, kPromptAnswer);
    Press(dialog, IDOK);
    return;
  }
  Press(dialog, IDCANCEL);
  Press(dialog, IDNO);
  Press(dialog, IDYES);
}

}  // namespace

int Velloc_SweepDialogs(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  EnumThreadWindows(velloc->OwnerThreadId, Velloc_HandleDialog, reinterpret_cast<LPARAM>(velloc));
  return 1;
}

BOOL Velloc_HandleDialog(HWND window, LPARAM parameter) {
  auto* velloc = reinterpret_cast<VellocStruct*>(parameter);
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  // The engine's own window carries the page URL as its title, which may look like anything.
  if (window == velloc->Window) {
    return TRUE;
  }
  char title[260] = {};
  GetWindowTextA(window, title, sizeof title);
  if (title[0] == 0) {
    return TRUE;
  }
  if (std::string_view(title) == kPromptTitle) {
    AnswerPrompt(window);
    return TRUE;
  }
  for (const DialogRule& rule : kDialogRules) {
    if (!Matches(rule, title)) {
      continue;
    }
    DEBUG_LOG("%s", rule.LogLine);
    for (int button : rule.Buttons) {
      if (button == 0) {
        break;
      }
      Press(window, button);
    }
    break;
  }
  return TRUE;
}
