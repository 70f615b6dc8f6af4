// The folder tokens of the file layer ("{Desktop}", "{UserProfile}", ...), answered from the XDG
// base and user directories. None of the paths ends in '/'.
//
//   token             folder
//   Desktop           XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop
//   Favorites         $XDG_DATA_HOME/favorites          (no desktop-wide equivalent; per user data)
//   ProgramFiles      /opt                              (add-on software packages)
//   UserProfile       $HOME
//   UserLocalAppData  $XDG_DATA_HOME
//   RecentFiles       $XDG_DATA_HOME/RecentDocuments
//   Startup           $XDG_CONFIG_HOME/autostart        (XDG autostart entries)
//   StartupMenu       $XDG_DATA_HOME/applications       (XDG menu entries)
//   Windows           /usr                              (the operating system's own files)
//   RecycleBin        $XDG_DATA_HOME/Trash              (freedesktop.org trash)
// with $XDG_DATA_HOME defaulting to $HOME/.local/share and $XDG_CONFIG_HOME to $HOME/.config, and
// $HOME to the account's home directory when unset.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tarn-core.h"
#include "tarn-str.h"

namespace {

std::string Home() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  const passwd* account = getpwuid(getuid());
  return account && account->pw_dir ? account->pw_dir : "/";
}

// An XDG base directory: the variable when it holds an absolute path, else $HOME + fallback.
std::string BaseDirectory(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;
  return Home() + fallback;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" style line of user-dirs.dirs; "$HOME" is the only substitution.
std::string DesktopDirectory() {
  std::ifstream file(BaseDirectory("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
  const std::string key = "XDG_DESKTOP_DIR=";
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = Home() + value.substr(5);
    if (!value.empty() && value[0] == '/') {
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      return value;
    }
  }
  return Home() + "/Desktop";
}

bool FolderPath(const char16_t* token, std::string& path) {
  const auto is = [token](const char16_t* name) { return Str_CompareNoCaseW(token, name) == 1; };
  const auto data = [] { return BaseDirectory("XDG_DATA_HOME", "/.local/share"); };
  if (is(u"Desktop")) path = DesktopDirectory();
  else if (is(u"Favorites")) path = data() + "/favorites";
  else if (is(u"ProgramFiles")) path = "/opt";
  else if (is(u"UserProfile")) path = Home();
  else if (is(u"UserLocalAppData")) path = data();
  else if (is(u"RecentFiles")) path = data() + "/RecentDocuments";
  else if (is(u"Startup")) path = BaseDirectory("XDG_CONFIG_HOME", "/.config") + "/autostart";
  else if (is(u"StartupMenu")) path = data() + "/applications";
  else if (is(u"Windows")) path = "/usr";
  else if (is(u"RecycleBin")) path = data() + "/Trash";
  else return false;
  return true;
}

}  // namespace

extern "C" int Str_ExpandFolderToken(void*, const char16_t* token, const char16_t*,
                                     char16_t* output, int outputSize) {
  TARN_CHECK_POINTER(token);
  TARN_CHECK_POINTER(output);
  std::string path;
  if (!FolderPath(token, path)) return 0;
  return Str_Utf8ToWide(output, path.c_str(), outputSize);
}
