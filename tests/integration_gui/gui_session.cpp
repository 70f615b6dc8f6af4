/*
 * Runs vellocgui as a person would use it, on a private Xvfb display started by the constructor.
 * The program runs in a scratch folder with its own home and configuration folder. Keys, typing
 * and clicks go through the xdotool command line, and the screen comes back as RGB pixels through
 * Xlib loaded at run time. The registry is read and written as the XML file the program keeps
 * under that folder. Launch must run before Keys, Type or Geometry are used without a window,
 * since it sets the dialog id they default to; Running reaps the program, and Close and Output
 * read what it recorded.
 */
#include "gui_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace velloc::test {
namespace {

// Wraps the text in single quotes for the shell, with each quote inside written as '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Collects the command's standard output in 256-byte pieces and strips trailing newlines and
// spaces, so one-line xdotool answers compare as plain values; a command that cannot start gives
// "".
std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// Xlib is loaded by hand so that the test programs link nothing from X themselves.
struct Xlib {
  Display* (*openDisplay)(const char*) = nullptr;
  int (*closeDisplay)(Display*) = nullptr;
  XImage* (*getImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  bool loaded = false;
  // loaded stays false when the library or any of the three symbols is missing; Shot then returns
  // an empty screen.
  Xlib() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(library, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(library, "XCloseDisplay"));
    getImage = reinterpret_cast<decltype(getImage)>(dlsym(library, "XGetImage"));
    loaded = openDisplay && closeDisplay && getImage;
  }
};

}  // namespace

int Screen::Count(const std::function<bool(int, int, int)>& match) const {
  int count = 0;
  // Three bytes a pixel; the i + 2 bound keeps a trailing partial triple out, and an empty screen
  // counts 0.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (match(rgb[i], rgb[i + 1], rgb[i + 2])) ++count;
  }
  return count;
}

bool Screen::Find(const std::function<bool(int, int, int)>& match, int* x, int* y) const {
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // The pixel index i / 3 splits into column and row by width: with width 1024 and i = 3 * (2 *
    // 1024 + 5), x is 5 and y is 2.
    if (match(rgb[i], rgb[i + 1], rgb[i + 2])) {
      *x = static_cast<int>((i / 3) % width);
      *y = static_cast<int>((i / 3) / width);
      return true;
    }
  }
  return false;
}

bool Screen::SavePng(const std::string& path, int x, int y, int w, int h) const {
  // Also rejects every rectangle on an empty screen, since width and height are then 0.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return false;
  std::vector<uint8_t> part(static_cast<size_t>(w) * h * 3);
  // Copies the rectangle's rows into a packed buffer, which matches the row stride of 0 passed to
  // libpng (rows taken as exactly w pixels wide).
  for (int row = 0; row < h; ++row) {
    std::copy_n(&rgb[(static_cast<size_t>(y + row) * width + x) * 3], static_cast<size_t>(w) * 3,
                &part[static_cast<size_t>(row) * w * 3]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, part.data(), 0, nullptr) != 0;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Checks before sleeping, so a condition that already holds returns at once; the last check can
  // come up to 100 ms after the limit.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

GuiSession::GuiSession() {
  char pattern[] = "/tmp/vellocgui-test-XXXXXX";
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  std::filesystem::create_directories(dir_ + "/config");

  // The server picks a free display number itself and writes it once it accepts connections. It
  // never resets: by default it does when its last client goes, and a program started again right
  // after the one before ended could not open the display ("cannot open display").
  int fds[2];
  // Without the pipe no display number is read, display_ stays empty and DisplayReady is false.
  if (pipe(fds) != 0) return;
  xvfb_ = fork();
  if (xvfb_ == 0) {
    // -displayfd 3 makes Xvfb write its display number to descriptor 3, here the pipe's write end.
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr);
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file if Xvfb dies before writing, instead
  // of blocking.
  close(fds[1]);
  std::string number;
  char c;
  while (xvfb_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) {
    display_ = ":" + number;
    // Set in this process's environment so that Launch, which copies environ, passes it to the
    // program.
    setenv("DISPLAY", display_.c_str(), 1);
  }
}

GuiSession::~GuiSession() {
  if (program_ > 0) {
    // SIGKILL because a program still running here has already failed to close; waitpid then reaps
    // it.
    kill(program_, SIGKILL);
    waitpid(program_, nullptr, 0);
  }
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }
  unsetenv("DISPLAY");
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void GuiSession::SeedRegistry(const std::vector<Value>& values) const {
  // Replaces the whole file, so only the given values exist when the program starts; number
  // selects REG_DWORD, otherwise REG_SZ.
  std::filesystem::create_directories(dir_ + "/config/velloc");
  std::ofstream file(dir_ + "/config/velloc/HKEY_CURRENT_USER.xml");
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n<Key Name=\"Software\">\n<Key Name=\"Velloc\">\n";
  for (const Value& v : values) {
    file << "<Value Name=\"" << v.name << "\" Type=\"" << (v.number ? "REG_DWORD" : "REG_SZ") << "\" Data=\""
         << v.data << "\"/>\n";
  }
  file << "</Key>\n</Key>\n</Registry>\n";
}

std::string GuiSession::RegistryValue(const std::string& name) const {
  std::ifstream file(dir_ + "/config/velloc/HKEY_CURRENT_USER.xml");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  const std::string content = text.str();
  // The first matching value wins and Data stops at its first quote; a missing file or value gives
  // "".
  const std::regex value("<Value Name=\"" + name + "\" Type=\"[A-Z_]+\" Data=\"([^\"]*)\"");
  return std::regex_search(content, match, value) ? match[1].str() : "";
}

bool GuiSession::Launch() {
  if (!DisplayReady()) return false;
  const std::string program = VELLOC_BINARY_DIR "/vellocgui";
  // Everything the child needs is made before the fork: only async-signal-safe calls after it.
  std::vector<std::string> settings = {"HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                                       "NO_AT_BRIDGE=1"};  // no accessibility bus on the display
  // The inherited HOME and XDG_CONFIG_HOME are dropped so the scratch ones above take their place;
  // everything else, DISPLAY included, is passed on.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0) settings.push_back(text);
  }
  std::vector<char*> environment;
  // The pointers point into settings, which stays in scope past the fork.
  for (std::string& entry : settings) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const std::string logPath = dir_ + "/output.log";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  program_ = fork();
  if (program_ == 0) {
    // Relative files such as vellocauto.xml and debug.log are then read and written in the scratch
    // folder.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    // Appended, so the output of every launch in one session accumulates in output.log.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1);
    dup2(log, 2);
    execve(program.c_str(), argv, environment.data());
    _exit(127);
  }
  // A program that ended (a crash at start, say) shows no window: no need to wait the whole minute.
  bool shown = false;
  WaitUntil(
      [this, &shown] {
        const auto windows = Windows();
        if (!windows.empty()) {
          // The first visible window with the dialog's default title becomes the one Keys and Type
          // address.
          window_ = windows.front();
          shown = true;
        }
        // Stops early as soon as the window shows or the program has ended.
        return shown || !Running();
      },
      std::chrono::seconds(60));
  return shown;
}

std::string GuiSession::Output() const {
  std::ifstream file(dir_ + "/output.log");
  std::stringstream text;
  text << file.rdbuf();
  std::string report = "the program's output: [" + text.str() + "]";
  // program_ is at most 0 only after Running reaped it, which also set endedCleanly_.
  if (program_ <= 0) report += "; it has ended" + std::string(endedCleanly_ ? "" : ", not cleanly");
  siginfo_t ended{};  // looked at, not reaped: the destructor still ends and reaps it
  if (xvfb_ > 0 && waitid(P_PID, static_cast<id_t>(xvfb_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == xvfb_)
    report += "; the display server has ended";
  return report;
}

bool GuiSession::Running() {
  // After the first reap program_ is -1, and later calls return false without calling waitpid.
  if (program_ <= 0) return false;
  int status = 0;
  // WNOHANG: a program still running returns 0 here and counts as running.
  if (waitpid(program_, &status, WNOHANG) == program_) {
    program_ = -1;
    endedCleanly_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return false;
  }
  return true;
}

bool GuiSession::Close(std::chrono::seconds limit) {
  Keys("Escape");
  // Success needs both an end within the limit and exit code 0.
  return WaitUntil([this] { return !Running(); }, limit) && endedCleanly_;
}

std::string GuiSession::Xdotool(const std::string& arguments) const {
  // DISPLAY is set on the command so xdotool talks to this session's server; its error output is
  // dropped.
  return Shell("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null");
}

std::vector<std::string> GuiSession::Windows(const std::string& title) const {
  std::vector<std::string> windows;
  std::string pattern;
  for (char c : title) {
    // Escapes regex metacharacters and anchors the pattern for an exact title: "Velloc (IE)"
    // becomes ^Velloc \(IE\)$, then shell-quoted. xdotool prints one window id a line.
    if (std::string("()[].*+?^$|\\").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  std::istringstream lines(Xdotool("search --onlyvisible --name " + Quote("^" + pattern + "$")));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) windows.push_back(line);
  }
  return windows;
}

void GuiSession::Keys(const std::string& keys, const std::string& window) const {
  // --sync waits until the window has focus, so the keys do not go to the window that had it
  // before.
  Xdotool("windowfocus --sync " + (window.empty() ? window_ : window));
  Xdotool("key --delay 30 " + keys);
}

void GuiSession::DoubleClick(int x, int y) const {
  Xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  Xdotool("click --repeat 2 --delay 80 1");
}

void GuiSession::Type(const std::string& text, const std::string& window) const {
  Xdotool("windowfocus --sync " + (window.empty() ? window_ : window));
  Xdotool("type --delay 10 " + Quote(text));
}

void GuiSession::ReplaceText(const std::string& text) const {
  Keys("ctrl+a BackSpace");
  Type(text);
}

Screen GuiSession::Shot() const {
  // Static, so libX11 is opened once; each call still opens and closes its own display connection.
  static Xlib xlib;
  Screen screen;
  if (!xlib.loaded) return screen;
  Display* display = xlib.openDisplay(display_.c_str());
  if (display == nullptr) return screen;
  const int number = DefaultScreen(display);
  screen.width = DisplayWidth(display, number);
  screen.height = DisplayHeight(display, number);
  XImage* image = xlib.getImage(display, RootWindow(display, number), 0, 0, screen.width, screen.height, AllPlanes,
                                ZPixmap);
  if (image != nullptr) {
    screen.rgb.resize(static_cast<size_t>(screen.width) * screen.height * 3);
    for (int y = 0; y < screen.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < screen.width; ++x) {
        const uint32_t pixel = row[x];  // 24-bit depth: 32 bits a pixel, red in the high byte
        uint8_t* out = &screen.rgb[(static_cast<size_t>(y) * screen.width + x) * 3];
        out[0] = static_cast<uint8_t>(pixel >> 16);
        out[1] = static_cast<uint8_t>(pixel >> 8);
        out[2] = static_cast<uint8_t>(pixel);
      }
    }
    // Frees the image and its pixel data.
    image->f.destroy_image(image);
  } else {
    // Zero size makes Count return 0 and SavePng refuse, as for an unreadable screen.
    screen.width = screen.height = 0;
  }
  xlib.closeDisplay(display);
  return screen;
}

bool GuiSession::Geometry(int* x, int* y, int* w, int* h) const {
  const std::string shell = Xdotool("getwindowgeometry --shell " + window_);
  std::smatch m;
  // Parses the X=, Y=, WIDTH= and HEIGHT= lines that --shell prints; any missing one gives false
  // with nothing written.
  const std::regex pattern("X=(\\d+)\\s+Y=(\\d+)\\s+WIDTH=(\\d+)\\s+HEIGHT=(\\d+)");
  if (!std::regex_search(shell, m, pattern)) return false;
  *x = std::stoi(m[1]);
  *y = std::stoi(m[2]);
  *w = std::stoi(m[3]);
  *h = std::stoi(m[4]);
  return true;
}

}  // namespace velloc::test
