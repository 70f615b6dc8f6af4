// The dialog's settings: kept in the user's registry under "Software\Velloc" between runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "str-convert.h"

namespace velloc::gui {

// One numeric setting: its registry value name and its default.
struct NumericSetting {
  const char16_t* name;
  int32_t defaultValue;
};

inline constexpr std::array<NumericSetting, 18> kNumericSettings{{
    {u"Wait Document", 5},
    {u"Timeout Page", 180},
    {u"Timeout Thread", 0},
    {u"Timeout Meta Refresh", 10},
    {u"Image Width", 1024},
    {u"Image Width Enabled", 0},
    {u"Image Height", 768},
    {u"Image Height Enabled", 0},
    {u"Image Quality", 100},
    {u"Image Grayscale", 0},
    {u"Browser Width", 1024},
    {u"Browser Width Minimum", 800},
    {u"Browser Width Maximum", 0},
    {u"Browser Width Enabled", 0},
    {u"Browser Height", 768},
    {u"Browser Height Minimum", 600},
    {u"Browser Height Maximum", 0},
    {u"Browser Height Enabled", 0},
}};

inline constexpr const char16_t* kDefaultUrl = u"https://www.example.com/";

struct WindowPlacement {
  int x = -1, y = -1;  // -1: let the window manager place it
  int width = 640, height = 420;
};

struct Settings {
  std::u16string url;
  std::u16string outputPath;
  std::array<int32_t, kNumericSettings.size()> numbers{};
  WindowPlacement window;
  int urlColumnWidth = 180;
  int statusColumnWidth = 250;

  int32_t Number(const char16_t* name) const;
  void SetNumber(const char16_t* name, int32_t value);
};

// The user's desktop folder from the XDG user directories (else ~/Desktop).
std::string DesktopFolder();
// The defaults: the start URL, "<desktop>/%d.jpg", the numbers of the table.
Settings DefaultSettings();
// Defaults first, then every value stored; an empty URL or output path keeps its default.
Settings LoadSettings();
void SaveSettings(const Settings& settings);

}  // namespace velloc::gui
