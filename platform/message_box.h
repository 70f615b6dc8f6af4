// Message boxes for the person at the machine: the box types, buttons and answers of the Windows
// message box. Where a display is available (DISPLAY set) the box is a real window (GTK 3, loaded
// on first use from libvelloc_gtk.so beside the library, on a user interface thread of its own, so
// any thread may ask; the display of the first box serves the process); without one it answers its
// default button at once and says so in the log.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "com_ole.h"
#include "window.h"

#ifndef MB_DEFMASK
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#define MB_DEFBUTTON4 0x00000300
#define MB_DEFMASK 0x00000F00
#define MB_ICONMASK 0x000000F0
#define MB_HELP 0x00004000
#endif

namespace velloc {

// Who gave the answer.
enum class MessageBoxSource {
  Person,     // pressed by someone at the machine
  NoDisplay,  // the default button: there is no display to show the box on
  TimedOut,   // the default button: nobody answered within the time limit
  Failed,     // the default button: the window could not be shown (the log says why)
};

struct MessageBoxAnswer {
  int button = IDOK;
  MessageBoxSource source = MessageBoxSource::NoDisplay;
};

struct MessageBoxButton {
  int id;
  const char* label;  // with the GTK mnemonic mark
};

// The buttons of a box type (type bits 0 to 3, plus Help with MB_HELP), in their order on the box;
// an unknown type has the OK button alone.
std::vector<MessageBoxButton> MessageBox_Buttons(UINT type);
// The default button of a box type (MB_DEFBUTTONn, the first when n is beyond the buttons).
int MessageBox_DefaultButton(UINT type);
// The answer when the box is closed without a button (Escape): Cancel when the box has one, OK
// for a box with OK alone, else 0 (the box stays open).
int MessageBox_CloseAnswer(UINT type);

// Asks the person. Waits at most `limit` for an answer; then the box closes with its default button.
MessageBoxAnswer MessageBox_Ask(const std::u16string& caption, const std::u16string& text, UINT type,
                                std::chrono::milliseconds limit);

// How long MessageBoxW waits for a person.
inline constexpr std::chrono::milliseconds kMessageBoxPersonLimit{std::chrono::minutes(10)};

}  // namespace velloc

// The Windows call: the button pressed (or the default one, see above). The owner window is not used.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
