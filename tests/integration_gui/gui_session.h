// Drives the built vellocgui the way a person would: a virtual display of its own (Xvfb), a scratch
// home and configuration folder, keys typed with xdotool, and the screen read back as pixels.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velloc::test {

// What the screen shows: 8-bit RGB, row after row.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // Pixels that `match` accepts (r, g, b).
  int Count(const std::function<bool(int, int, int)>& match) const;
  // The first such pixel, row by row; false when there is none.
  bool Find(const std::function<bool(int, int, int)>& match, int* x, int* y) const;
  // The rectangle as a PNG file; false when it cannot be written.
  bool SavePng(const std::string& path, int x, int y, int w, int h) const;
};

// Polls `ready` every 100 ms until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit);

class GuiSession {
 public:
  GuiSession();  // starts the display and makes the scratch folder
  ~GuiSession();  // ends a program still running, the display, and removes the folder
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  bool DisplayReady() const { return !display_.empty(); }
  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the registry hive with these values under "Software\Velloc" (name, type, data).
  struct Value {
    std::string name;
    bool number;
    std::string data;
  };
  void SeedRegistry(const std::vector<Value>& values) const;
  // A value's data as the registry file holds it; "" when absent.
  std::string RegistryValue(const std::string& name) const;

  // Starts vellocgui and waits for its window; false when it does not show within the limit.
  bool Launch();
  // What the program wrote, and whether it or the display has ended: for a failure's message.
  std::string Output() const;
  // Escape on the dialog, then waits for the program to end; false when it did not, or did not end
  // with exit code 0 (a crash on the way out).
  bool Close(std::chrono::seconds limit);
  bool Running();

  // Visible windows with this title (by default the dialog's: the dialog and its message boxes).
  std::vector<std::string> Windows(const std::string& title = "Velloc (IE)") const;
  // Gives the keyboard to the window (the dialog when empty) and presses the keys ("alt+s Return").
  void Keys(const std::string& keys, const std::string& window = "") const;
  // Types into the window (the dialog when empty).
  void Type(const std::string& text, const std::string& window = "") const;
  // The field with the keyboard gets the text in place of its content.
  void ReplaceText(const std::string& text) const;
  Screen Shot() const;
  // A double click of the left button at a place on the screen.
  void DoubleClick(int x, int y) const;
  // The dialog's place on the screen.
  bool Geometry(int* x, int* y, int* w, int* h) const;

 private:
  std::string Xdotool(const std::string& arguments) const;

  pid_t xvfb_ = -1;
  pid_t program_ = -1;
  bool endedCleanly_ = false;
  std::string display_;
  std::string dir_;
  std::string window_;
};

}  // namespace velloc::test
