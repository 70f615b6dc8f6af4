// vellocgui under a virtual display, driven with keys as a person would; the checks read the screen's
// pixels, the windows on it, the images written and the registry the dialog keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui_session.h"
#include "test_server.h"

namespace velloc::test {
namespace {

using std::chrono::seconds;

// The row icons' flat colours: captured (green), stopped (red), the busy animation (blue).
bool IsCaptured(int r, int g, int b) { return r < 20 && g >= 150 && g <= 170 && b < 20; }
bool IsStopped(int r, int g, int b) { return r >= 190 && r <= 210 && g < 20 && b < 20; }
bool IsBusy(int r, int g, int b) { return r < 60 && g < 110 && b > 200; }
// One 16-pixel icon shows at least this many pixels of its colour (the busy frames only a short arc).
int IconPixels(bool (*colour)(int, int, int)) { return colour == &IsBusy ? 15 : 100; }

int IconsShown(const GuiSession& gui, bool (*colour)(int, int, int)) {
  return gui.Shot().Count(colour) / IconPixels(colour);
}

std::vector<std::filesystem::path> Files(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) files.push_back(entry.path());
  return files;
}

// A PNG's width from its header; 0 when the file is no PNG.
int PngWidth(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!file.read(reinterpret_cast<char*>(head), sizeof head) || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') {
    return 0;
  }
  return (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
}

void ServePage(TestServer& server, const std::string& path, const std::string& colour, const std::string& script = "") {
  server.Route(path, [colour, script](const TestRequest&, TestResponse& response) {
    response.SetBody("<html><body style='margin:0;background:" + colour +
                         "'><div style='height:400px'>page</div><script>" + script + "</script></body></html>",
                     "text/html");
  });
}

TEST(GuiDialog, FirstStartShowsTheDefaultsAndChangesAreKeptAcrossARestart) {
  GuiSession gui;
  ASSERT_TRUE(gui.DisplayReady()) << "Xvfb did not start";
  ASSERT_TRUE(gui.Launch()) << "the dialog did not show; " << gui.Output();
  ASSERT_TRUE(gui.Close(seconds(30)));

  // Written at close from the fields and the settings the first start showed.
  EXPECT_EQ(gui.RegistryValue("Url"), "https://www.example.com/");
  EXPECT_EQ(gui.RegistryValue("Output Path"), gui.Dir() + "/Desktop/%d.jpg");
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"Wait Document", "5"},          {"Timeout Page", "180"},           {"Timeout Thread", "0"},
      {"Timeout Meta Refresh", "10"},  {"Image Width", "1024"},           {"Image Width Enabled", "0"},
      {"Image Height", "768"},         {"Image Height Enabled", "0"},     {"Image Quality", "100"},
      {"Image Grayscale", "0"},        {"Browser Width", "1024"},         {"Browser Width Minimum", "800"},
      {"Browser Width Maximum", "0"},  {"Browser Width Enabled", "0"},    {"Browser Height", "768"},
      {"Browser Height Minimum", "600"}, {"Browser Height Maximum", "0"}, {"Browser Height Enabled", "0"},
  };
  for (const auto& [name, value] : defaults) EXPECT_EQ(gui.RegistryValue(name), value) << name;
  EXPECT_NE(gui.RegistryValue("Window"), "");
  EXPECT_NE(gui.RegistryValue("ListView"), "");

  // Changed by hand: the URL field has the keyboard at start, alt+o reaches the output path.
  ASSERT_TRUE(gui.Launch()) << gui.Output();
  gui.ReplaceText("http://127.0.0.1/changed");
  gui.Keys("alt+o");
  gui.ReplaceText("/tmp/elsewhere/%h.png");
  // Settings: its first field (the document wait) has the keyboard; Return accepts.
  gui.Keys("alt+t");
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows("Settings").size() == 1; }, seconds(30))) << "no settings dialog";
  gui.Keys("ctrl+a BackSpace", gui.Windows("Settings").front());
  gui.Type("7", gui.Windows("Settings").front());
  gui.Keys("Return", gui.Windows("Settings").front());
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows("Settings").empty(); }, seconds(30)));
  ASSERT_TRUE(gui.Close(seconds(30)));
  EXPECT_EQ(gui.RegistryValue("Url"), "http://127.0.0.1/changed");
  EXPECT_EQ(gui.RegistryValue("Wait Document"), "7");

  // The next start shows them again (and writes back what it shows).
  ASSERT_TRUE(gui.Launch()) << gui.Output();
  ASSERT_TRUE(gui.Close(seconds(30)));
  EXPECT_EQ(gui.RegistryValue("Url"), "http://127.0.0.1/changed");
  EXPECT_EQ(gui.RegistryValue("Output Path"), "/tmp/elsewhere/%h.png");
  EXPECT_EQ(gui.RegistryValue("Wait Document"), "7");
}

TEST(GuiDialog, CapturesTwoUrlsAndASwitchLineOneAtATime) {
  TestServer server;
  // A page's question is answered without a second GTK in the process.
  ServePage(server, "/first", "#8080c0", "confirm('from the page')");
  ServePage(server, "/second", "#c0c080");
  ServePage(server, "/third", "#80c0c0");
  GuiSession gui;
  ASSERT_TRUE(gui.DisplayReady()) << "Xvfb did not start";
  const std::string shots = gui.Path("shots");
  std::filesystem::create_directories(shots);
  gui.SeedRegistry({{"Output Path", false, shots + "/%m.png"}, {"Wait Document", true, "1"}});
  // A rule file of the test's own in the program's current folder: the question below has no rule.
  std::ofstream(gui.Path("vellocauto.xml")) << "<VellocAutomation>\n</VellocAutomation>\n";
  ASSERT_TRUE(gui.Launch()) << gui.Output();

  gui.ReplaceText(server.Url("/first"));
  gui.Keys("Return");
  // The second from a batch file, chosen in the file chooser by its path.
  std::ofstream(gui.Path("batch.txt")) << server.Url("/second") << "\r\n\n";
  gui.Keys("alt+b");
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows("Load batch").size() == 1; }, seconds(30))) << "no file chooser";
  // The chooser's location field opens as the path is typed and may drop keys while it does on a
  // busy machine: a person would type the path again.
  for (int attempt = 0; attempt < 5 && !gui.Windows("Load batch").empty(); ++attempt) {
    const std::string chooser = gui.Windows("Load batch").front();
    gui.Keys("ctrl+l", chooser);
    gui.Keys("ctrl+a BackSpace", chooser);
    gui.Type(gui.Path("batch.txt"), chooser);
    gui.Keys("Return", chooser);
    WaitUntil([&] { return gui.Windows("Load batch").empty(); }, seconds(10));
  }
  ASSERT_TRUE(gui.Windows("Load batch").empty()) << "the file chooser did not take the path";
  gui.ReplaceText("/width 300");  // no url switch: not added
  gui.Keys("Return");
  gui.ReplaceText("/url " + server.Url("/third") + " /width 200");
  gui.Keys("Return");
  gui.Keys("alt+s");

  ASSERT_TRUE(WaitUntil([&] { return IconsShown(gui, IsCaptured) >= 3; }, seconds(240)))
      << "captured icons: " << IconsShown(gui, IsCaptured);
  const auto files = Files(shots);
  ASSERT_EQ(files.size(), 3u);
  int narrow = 0;
  for (const auto& file : files) {
    const int width = PngWidth(file);
    EXPECT_GT(width, 0) << file;
    if (width == 200) ++narrow;
  }
  EXPECT_EQ(narrow, 1);
  EXPECT_EQ(server.RequestsTo("/first").size(), 1u);
  EXPECT_EQ(IconsShown(gui, IsBusy), 0);

  // The picture of the dialog that the README shows.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(gui.Geometry(&x, &y, &w, &h));
  std::filesystem::create_directories(VELLOC_BINARY_DIR "/docs");
  EXPECT_TRUE(gui.Shot().SavePng(VELLOC_BINARY_DIR "/docs/vellocgui.png", x, y, w, h));

  ASSERT_TRUE(gui.Close(seconds(30)));
  EXPECT_EQ(gui.RegistryValue("Wait Document"), "1");  // read at start, kept at close
  std::ifstream log(gui.Path("debug.log"));
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("no display to ask on"), std::string::npos) << logText;
}

TEST(GuiDialog, StartWithoutRowsSaysNoUrlsToProcess) {
  GuiSession gui;
  ASSERT_TRUE(gui.DisplayReady()) << "Xvfb did not start";
  ASSERT_TRUE(gui.Launch()) << gui.Output();
  gui.ReplaceText("/width 200");  // begins with "/" and names no url: adds nothing
  gui.Keys("Return");
  gui.Keys("alt+s");
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows().size() == 2; }, seconds(30))) << "no message box";
  // The box is the window that is not the dialog.
  const auto windows = gui.Windows();
  const std::string box = windows.back();
  gui.Keys("Return", box);
  EXPECT_TRUE(WaitUntil([&] { return gui.Windows().size() == 1; }, seconds(30)));
  EXPECT_EQ(IconsShown(gui, IsBusy), 0);
  ASSERT_TRUE(gui.Close(seconds(30)));
}

TEST(GuiDialog, StopWhileASlowPageLoadsAndCloseDuringARun) {
  TestServer server;
  server.Route("/slow", [](const TestRequest&, TestResponse& response) { response.NeverAnswer(); });
  GuiSession gui;
  ASSERT_TRUE(gui.DisplayReady()) << "Xvfb did not start";
  const std::string shots = gui.Path("shots");
  gui.SeedRegistry({{"Output Path", false, shots + "/%m.png"}});
  ASSERT_TRUE(gui.Launch()) << gui.Output();
  gui.ReplaceText(server.Url("/slow"));
  gui.Keys("Return");
  gui.Keys("alt+s");
  ASSERT_TRUE(server.WaitForRequests("/slow", 1, std::chrono::seconds(120)));
  ASSERT_TRUE(WaitUntil([&] { return IconsShown(gui, IsBusy) >= 1; }, seconds(30))) << "no busy row";

  // The dialog answers while the page loads, and Stop ends the run within a few seconds.
  gui.Keys("alt+s");
  const auto stopAsked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return IconsShown(gui, IsStopped) >= 1; }, seconds(60))) << "no stopped row";
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, seconds(15));
  EXPECT_EQ(IconsShown(gui, IsBusy), 0);
  EXPECT_TRUE(Files(shots).empty());

  // A double click on the stopped row: it has no image.
  int x = 0, y = 0;
  ASSERT_TRUE(gui.Shot().Find(IsStopped, &x, &y));
  gui.DoubleClick(x + 40, y + 6);
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows().size() == 2; }, seconds(30))) << "no message box";
  gui.Keys("Return", gui.Windows().back());
  ASSERT_TRUE(WaitUntil([&] { return gui.Windows().size() == 1; }, seconds(30)));

  // The button reads Start again: the same key starts a new run.
  gui.Keys("alt+s");
  ASSERT_TRUE(server.WaitForRequests("/slow", 2, std::chrono::seconds(120))) << "no second run";
  ASSERT_TRUE(WaitUntil([&] { return IconsShown(gui, IsBusy) >= 1; }, seconds(30)));

  // Closing the window during the run stops the capture instead of leaving it behind.
  const auto closeAsked = std::chrono::steady_clock::now();
  ASSERT_TRUE(gui.Close(seconds(60))) << "the program kept running";
  EXPECT_LT(std::chrono::steady_clock::now() - closeAsked, seconds(20));
}

}  // namespace
}  // namespace velloc::test
