/*
 * Keeps the dialog's settings through a registry API under HKEY_CURRENT_USER\Software\Velloc.
 * LoadSettings starts from DefaultSettings and overwrites only values that are present with the
 * expected type, so a missing key or value keeps its default; SaveSettings writes every value
 * back. Numeric settings match kNumericSettings by index when loading and saving, and by name in
 * Number and SetNumber. Window placement and column widths are stored as comma-separated text.
 */
#include "vellocgui_settings.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "registry.h"
#include "tarn-core.h"

namespace velloc::gui {
namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Velloc";

// The first query gets the type and byte size. The buffer has one extra element, so the text ends
// in a terminator even if the stored data has none; for 10 bytes it holds 6 units. A non-REG_SZ
// value fails.
bool ReadText(HKEY key, const char16_t* name, std::u16string& text) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  text = buffer.data();
  return true;
}

// Only a REG_DWORD is accepted. Otherwise value is left as it was, so the default survives.
bool ReadNumber(HKEY key, const char16_t* name, int32_t& value) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return false;
  }
  value = static_cast<int32_t>(data);
  return true;
}

void WriteText(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size includes the terminator: 3 characters are written as 8 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

void WriteNumber(HKEY key, const char16_t* name, int32_t value) {
  const DWORD data = static_cast<DWORD>(value);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

}  // namespace

// Linear search by name; a name not in the table yields 0.
int32_t Settings::Number(const char16_t* name) const {
  for (size_t i = 0; i < kNumericSettings.size(); ++i) {
    if (std::u16string_view(kNumericSettings[i].name) == name) return numbers[i];
  }
  return 0;
}

// A name not in the table changes nothing.
void Settings::SetNumber(const char16_t* name, int32_t value) {
  for (size_t i = 0; i < kNumericSettings.size(); ++i) {
    if (std::u16string_view(kNumericSettings[i].name) == name) numbers[i] = value;
  }
}

// Falls back to the home directory plus "/Desktop" when XDG gives no folder or an empty one.
std::string DesktopFolder() {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop != nullptr && desktop[0] != '\0') return desktop;
  return std::string(g_get_home_dir()) + "/Desktop";
}

Settings DefaultSettings() {
  Settings settings;
  settings.url = kDefaultUrl;
  settings.outputPath = Utf8ToUtf16(DesktopFolder() + "/%d.jpg");
  for (size_t i = 0; i < kNumericSettings.size(); ++i) settings.numbers[i] = kNumericSettings[i].defaultValue;
  return settings;
}

Settings LoadSettings() {
  Settings settings = DefaultSettings();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
  std::u16string text;
  if (ReadText(key, u"Url", text) && !text.empty()) settings.url = text;
  if (ReadText(key, u"Output Path", text) && !text.empty()) settings.outputPath = text;
  for (size_t i = 0; i < kNumericSettings.size(); ++i) ReadNumber(key, kNumericSettings[i].name, settings.numbers[i]);
  if (ReadText(key, u"Window", text)) {
    WindowPlacement p;
    // Kept only if all four numbers parse and width and height are positive, so "10,20,0,300" is
    // ignored.
    if (std::sscanf(Utf16ToUtf8(text).c_str(), "%d,%d,%d,%d", &p.x, &p.y, &p.width, &p.height) == 4 && p.width > 0 &&
        p.height > 0) {
      settings.window = p;
    }
  }
  if (ReadText(key, u"ListView", text)) {
    int url = 0, status = 0;
    // Both widths must parse and be positive, or the defaults stay.
    if (std::sscanf(Utf16ToUtf8(text).c_str(), "%d,%d", &url, &status) == 2 && url > 0 && status > 0) {
      settings.urlColumnWidth = url;
      settings.statusColumnWidth = status;
    }
  }
  RegCloseKey(key);
  return settings;
}

void SaveSettings(const Settings& settings) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    DEBUG_LOG("Error: Unable to write the settings to the registry\n");
    return;
  }
  WriteText(key, u"Url", settings.url);
  WriteText(key, u"Output Path", settings.outputPath);
  for (size_t i = 0; i < kNumericSettings.size(); ++i) WriteNumber(key, kNumericSettings[i].name, settings.numbers[i]);
  char text[96];
  const WindowPlacement& p = settings.window;
  // Four ints joined by commas fit well within 96 characters.
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", p.x, p.y, p.width, p.height);
  WriteText(key, u"Window", Utf8ToUtf16(text));
  std::snprintf(text, sizeof text, "%d,%d", settings.urlColumnWidth, settings.statusColumnWidth);
  WriteText(key, u"ListView", Utf8ToUtf16(text));
  RegCloseKey(key);
}

}  // namespace velloc::gui
