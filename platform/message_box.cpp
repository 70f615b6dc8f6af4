// The platform's message box: the buttons of each box type, and the question put to the person
// through the GTK library when there is a display, or the default button when there is none.
#include "message_box.h"

#include <stdlib.h>

#include <mutex>

#include "com_objects.h"
#include "gtk/message_box_gtk.h"
#include "tarn-core.h"

namespace velloc {

namespace {

const MessageBoxButton kOk{IDOK, "_OK"};
const MessageBoxButton kCancel{IDCANCEL, "_Cancel"};
const MessageBoxButton kAbort{IDABORT, "_Abort"};
const MessageBoxButton kRetry{IDRETRY, "_Retry"};
const MessageBoxButton kIgnore{IDIGNORE, "_Ignore"};
const MessageBoxButton kYes{IDYES, "_Yes"};
const MessageBoxButton kNo{IDNO, "_No"};
const MessageBoxButton kHelp{IDHELP, "_Help"};
const MessageBoxButton kTryAgain{IDTRYAGAIN, "_Try Again"};
const MessageBoxButton kContinue{IDCONTINUE, "C_ontinue"};

const char16_t kGtkLibrary[] = u"libvelloc_gtk.so";

// The GTK side, loaded once; null when it cannot be loaded (said once in the log).
VellocGtkMessageBoxFunction GtkMessageBox() {
  // A function-local static is initialised once even when threads call at the same time, so the
  // load and its log line happen once. A failure is kept as null and never retried.
  static VellocGtkMessageBoxFunction function = [] {
    MODULE module = nullptr;
    void* entry = nullptr;
    // Beside the code first (the build tree), then where the system keeps libraries (installed).
    if ((!Module_LoadFromModuleDirectory(kGtkLibrary, &module) && !Module_Load(kGtkLibrary, &module)) ||
        !Module_GetProcAddress(module, "VellocGtk_MessageBox", &entry)) {
      DEBUG_LOG("Error: Message box window library %!s could not be loaded\n", kGtkLibrary);
      return static_cast<VellocGtkMessageBoxFunction>(nullptr);
    }
    return reinterpret_cast<VellocGtkMessageBoxFunction>(entry);  // kept loaded for the process
  }();
  return function;
}

// Only the MB_ICONMASK bits count; any other icon value shows no icon.
int IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return VELLOC_GTK_ICON_ERROR;
    case MB_ICONQUESTION: return VELLOC_GTK_ICON_QUESTION;
    case MB_ICONEXCLAMATION: return VELLOC_GTK_ICON_WARNING;
    case MB_ICONASTERISK: return VELLOC_GTK_ICON_INFO;
    default: return VELLOC_GTK_ICON_NONE;
  }
}

bool HasButton(UINT type, int id) {
  for (const MessageBoxButton& button : MessageBox_Buttons(type))
    if (button.id == id) return true;
  return false;
}

}  // namespace

// Only the MB_TYPEMASK bits choose the set, and MB_OK (0) falls to the default with unknown
// values. Help always goes last, so MB_YESNO|MB_HELP gives Yes, No, Help.
std::vector<MessageBoxButton> MessageBox_Buttons(UINT type) {
  std::vector<MessageBoxButton> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {kOk, kCancel}; break;
    case MB_ABORTRETRYIGNORE: buttons = {kAbort, kRetry, kIgnore}; break;
    case MB_YESNOCANCEL: buttons = {kYes, kNo, kCancel}; break;
    case MB_YESNO: buttons = {kYes, kNo}; break;
    case MB_RETRYCANCEL: buttons = {kRetry, kCancel}; break;
    case MB_CANCELTRYCONTINUE: buttons = {kCancel, kTryAgain, kContinue}; break;
    default: buttons = {kOk}; break;
  }
  if (type & MB_HELP) buttons.push_back(kHelp);
  return buttons;
}

// Bits 8–11 give the index, so MB_DEFBUTTON3 (0x200) >> 8 = 2. For MB_YESNO that is past both
// buttons, so Yes is used. front() is sound because every set has at least one button.
int MessageBox_DefaultButton(UINT type) {
  const std::vector<MessageBoxButton> buttons = MessageBox_Buttons(type);
  const size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index].id : buttons.front().id;
}

// MB_ABORTRETRYIGNORE has no Cancel, and MB_OK|MB_HELP is not OK alone, so both get 0 and can be
// left only through a button.
int MessageBox_CloseAnswer(UINT type) {
  if (HasButton(type, IDCANCEL)) return IDCANCEL;
  const std::vector<MessageBoxButton> buttons = MessageBox_Buttons(type);
  return buttons.size() == 1 && buttons.front().id == IDOK ? IDOK : 0;
}

MessageBoxAnswer MessageBox_Ask(const std::u16string& caption, const std::u16string& text, UINT type,
                                std::chrono::milliseconds limit) {
  MessageBoxAnswer answer;
  // Every path but a real press returns this default button.
  answer.button = MessageBox_DefaultButton(type);
  // Only DISPLAY is checked, and an empty value counts as unset. The GTK library is not even
  // loaded in that case.
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == 0) {
    answer.source = MessageBoxSource::NoDisplay;
    DEBUG_LOG("Message box [%!s] answered with its default button %d: no display to ask on\n", caption.c_str(),
              answer.button);
    return answer;
  }
  VellocGtkMessageBoxFunction show = GtkMessageBox();
  if (show == nullptr) {
    answer.source = MessageBoxSource::Failed;
    DEBUG_LOG("Message box [%!s] answered with its default button %d\n", caption.c_str(), answer.button);
    return answer;
  }
  // The UTF-8 copies live in locals, so the box's pointers stay valid for the whole blocking call.
  const std::string caption8 = Utf16ToUtf8(caption);
  const std::string text8 = Utf16ToUtf8(text);
  const std::vector<MessageBoxButton> buttons = MessageBox_Buttons(type);
  VellocGtkBox box{};
  box.caption = caption8.c_str();
  box.text = text8.c_str();
  for (const MessageBoxButton& button : buttons) {
    // The sets above hold at most four buttons, so the cap of five never cuts one off.
    if (box.buttonCount == VELLOC_GTK_MAX_BUTTONS) break;
    box.buttonIds[box.buttonCount] = button.id;
    box.buttonLabels[box.buttonCount] = button.label;
    box.buttonCount++;
  }
  box.defaultButton = answer.button;
  box.closeButton = MessageBox_CloseAnswer(type);
  box.icon = IconOf(type);
  // A limit of zero or less reaches the GTK side, which then closes the box after 1 ms. Ten
  // minutes is 600000 ms and fits easily.
  box.timeoutMs = static_cast<int>(std::min<int64_t>(limit.count(), INT32_MAX));
  int pressed = 0;
  switch (show(&box, &pressed)) {
    case VELLOC_GTK_ANSWERED:
      answer.button = pressed;
      answer.source = MessageBoxSource::Person;
      break;
    case VELLOC_GTK_TIMED_OUT:
      answer.source = MessageBoxSource::TimedOut;
      // Integer seconds, so the ten-minute limit logs 600.
      DEBUG_LOG("Message box [%!s] not answered in %lld s: answered with its default button %d\n", caption.c_str(),
                static_cast<long long>(limit.count() / 1000), answer.button);
      break;
    // This also covers VELLOC_GTK_NO_DISPLAY, which the GTK side returns when DISPLAY is set but
    // cannot be opened.
    default:
      answer.source = MessageBoxSource::Failed;
      DEBUG_LOG("Error: Message box [%!s] could not be shown on display %s: answered with its default button %d\n",
                caption.c_str(), display, answer.button);
      break;
  }
  return answer;
}

}  // namespace velloc

// Null text or caption becomes empty. The call blocks for up to kMessageBoxPersonLimit.
int MessageBoxW(HWND, const char16_t* text, const char16_t* caption, UINT type) {
  return velloc::MessageBox_Ask(caption ? caption : u"", text ? text : u"", type, velloc::kMessageBoxPersonLimit)
      .button;
}
