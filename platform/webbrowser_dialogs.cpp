// JavaScript dialogs of the page. Every dialog (alert, confirm, prompt, beforeunload) is offered to
// the container's IDocHostShowUI as a message box first. When it does not answer, and for a prompt
// it accepts (the box decides OK or Cancel, not the text), the control opens a dialog window of its
// own on its thread, titled as such windows are ("Microsoft Internet Explorer", "Explorer User Prompt"
// with an "Edit" child for the answer text), and raises an event so the container can find and
// answer it. A dialog window nobody answers closes with its default answer after a few seconds.
#include "tarn-core.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {
const char16_t kDialogClass[] = u"VellocDialog";
constexpr LONG_PTR kEditId = 0x3E9;
}  // namespace

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<WebBrowserControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COMMAND && control && control->dialogWindow_ == window) {
    const int id = LOWORD(wParam);
    const bool prompt = control->dialogType_ == "prompt";
    const bool okOnly = control->dialogType_ == "alert" || control->dialogType_ == "beforeunload";
    if (id == IDOK || (id == IDCANCEL && !okOnly)) {
      std::string text;
      if (prompt) {
        HWND edit = FindWindowExW(window, nullptr, u"Edit", nullptr);
        char16_t buffer[4096] = {};
        if (edit) GetWindowTextW(edit, buffer, 4096);
        text = Utf16ToUtf8(std::u16string(buffer));
      }
      control->AnswerDialog(control->dialogSerial_, id == IDOK, text);
      control->CloseDialogWindow();
      return 0;
    }
    if (id == IDCANCEL && okOnly) {  // closing an alert box is as good as OK
      control->AnswerDialog(control->dialogSerial_, true, "");
      control->CloseDialogWindow();
    }
    return 0;  // a button the box does not have
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {
void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DialogWindowProc;
    wc.lpszClassName = kDialogClass;
    RegisterClassExW(&wc);
  });
}

// How a dialog of the page is put to the container as a message box.
struct DialogBox {
  std::u16string caption;
  std::u16string text;
  DWORD type;
};

DialogBox BoxOf(const PageDialog& dialog) {
  const std::u16string message = Utf8ToUtf16(dialog.message);
  if (dialog.type == "confirm") return {u"Message from webpage", message, MB_OKCANCEL | MB_ICONQUESTION};
  if (dialog.type == "prompt") return {u"Explorer User Prompt", message, MB_OKCANCEL | MB_ICONQUESTION};
  if (dialog.type == "beforeunload") {
    std::u16string text = u"Are you sure you want to navigate away from this page?";
    if (!message.empty()) text += u"\n\n" + message;
    text += u"\n\nPress OK to continue, or Cancel to stay on the current page.";
    return {u"Message from webpage", text, MB_OKCANCEL | MB_ICONWARNING};
  }
  return {u"Message from webpage", message, MB_OK | MB_ICONWARNING};
}

}  // namespace

void WebBrowserControl::AnswerDialog(uint64_t serial, bool accept, const std::string& promptText) {
  if (!page_ || serial == 0 || serial == answeredSerial_) return;
  answeredSerial_ = serial;
  json params = {{"accept", accept}};
  if (accept && dialogType_ == "prompt") params["promptText"] = promptText;
  page_->Send("Page.handleJavaScriptDialog", params);
  page_->DialogAnswered(serial);
}

void WebBrowserControl::CloseDialogWindow() {
  HWND window = dialogWindow_;
  dialogWindow_ = nullptr;
  if (window && IsWindow(window)) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

// A page may raise dialogs one after the other (an alert in a loop): each answered dialog lets the
// next one open within moments. Answering those here, while they come, spares each a turn of the
// engine's message loop; the burst ends when the page pauses or after a while, so the engine's own
// work goes on.
constexpr auto kNextDialogWait = std::chrono::milliseconds(20);
constexpr auto kDialogBurstLimit = std::chrono::milliseconds(500);

void WebBrowserControl::HandleDialog(bool inlineCall) {
  if (inlineCall) {
    HandleOneDialog(true);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kDialogBurstLimit;
  while (HandleOneDialog(false) && page_ && !closed_ && std::chrono::steady_clock::now() < until &&
         page_->WaitForDialog(answeredSerial_, kNextDialogWait)) {
  }
}

bool WebBrowserControl::HandleOneDialog(bool inlineCall) {
  if (!page_ || closed_) return false;
  PageDialog dialog;
  if (!page_->OpenDialog(dialog)) return false;
  if (dialog.serial == answeredSerial_) return false;
  if (dialogWindow_ && dialog.serial == dialogSerial_) {
    // Our window is up already; a blocked call cannot wait for it.
    if (inlineCall) {
      AnswerDialog(dialog.serial, dialog.type == "alert" || dialog.type == "beforeunload", dialog.defaultPrompt);
      CloseDialogWindow();
    }
    return false;
  }
  ComPtr<WebBrowserControl> hold(this);
  dialogType_ = dialog.type;
  dialogDefault_ = dialog.defaultPrompt;
  dialogSerial_ = dialog.serial;
  // Every dialog is offered to the container's message boxes first. A prompt's answer there only
  // decides between OK and Cancel: the text of an accepted prompt comes from our own prompt window.
  const DialogBox box = BoxOf(dialog);
  ComPtr<IDocHostShowUI> showUi;
  if (SUCCEEDED(SiteService(IID_IDocHostShowUI, showUi.PutVoid())) && showUi) {
    std::u16string caption = box.caption;
    std::u16string body = box.text;
    LRESULT result = 0;
    HRESULT hr = showUi->ShowMessage(window_, body.data(), caption.data(), box.type, nullptr, 0, &result);
    if (closed_ || !page_) return false;
    if (hr == S_OK) {
      const bool accept = result == IDOK || result == IDYES;
      if (dialog.type != "prompt" || !accept) {
        AnswerDialog(dialog.serial, accept, "");
        return true;
      }
    }
  }
  if (dialog.type == "beforeunload") {
    AnswerDialog(dialog.serial, true, "");
    return true;
  }
  const std::u16string text = Utf8ToUtf16(dialog.message);
  // Our own dialog window, for the container's watchdog to find.
  RegisterDialogClass();
  CloseDialogWindow();
  const char16_t* title = dialog.type == "prompt" ? u"Explorer User Prompt" : u"Microsoft Internet Explorer";
  HWND window = CreateWindowExW(0, kDialogClass, title, WS_POPUP | WS_CAPTION, 0, 0, 400, 150, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) {
    AnswerDialog(dialog.serial, dialog.type == "alert", dialog.defaultPrompt);
    return false;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  HWND message = CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD, 10, 10, 380, 40, window, nullptr, nullptr,
                                 nullptr);
  (void)message;
  if (dialog.type == "prompt") {
    HWND edit = CreateWindowExW(0, u"Edit", Utf8ToUtf16(dialog.defaultPrompt).c_str(), WS_CHILD, 10, 60, 380, 24,
                                window, nullptr, nullptr, nullptr);
    if (edit) SetWindowLongPtrW(edit, GWLP_ID, kEditId);
  }
  dialogWindow_ = window;
  dialogOpenedAt_ = GetTickCount();
  DEBUG_LOG("Dialog window opened [%s]\n", dialog.type.c_str());
  // Any event lets the container look over its thread's windows.
  {
    DispatchArgs args;
    args.Bstr(u"dialog");
    FireEvent(DISPID_PROPERTYCHANGE, args);
  }
  if (inlineCall && dialogWindow_ == window) {
    AnswerDialog(dialog.serial, dialog.type == "alert", dialog.defaultPrompt);
    CloseDialogWindow();
  }
  return false;
}

}  // namespace velloc
