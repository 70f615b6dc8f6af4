// Runs the Python script host's test against the built library and pages served on 127.0.0.1: a
// script registers the library, creates "Velloc (IE)" by name and captures a page through it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "test_server.h"

namespace {

// Wraps a value in single quotes so that a path holding spaces stays one word in the shell
// command.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command; the exit code (-1 when it did not exit) and its output.
int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  // The appended 2>&1 sends standard error into the same pipe, so the captured output holds both
  // streams for the failure messages.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output->append(chunk, n);
  const int status = pclose(pipe);
  // pclose gives a wait status. A command ended by a signal yields -1, which never equals an
  // expected exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
  fclose(file);
  return text;
}

// XDG_CONFIG_HOME points vellocreg at a fresh mkdtemp folder, so the hive it writes is the file
// velloc/HKEY_CLASSES_ROOT.xml inside that folder.
TEST(AutomationScriptTest, VellocregRegistersAndRemovesALibrary) {
  char pattern[] = "/tmp/velloc-automation-reg-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable char array and
  // not a string literal.
  const std::string folder = mkdtemp(pattern);
  const std::string build = VELLOC_BINARY_DIR;
  const std::string prefix = "env XDG_CONFIG_HOME=" + Quote(folder) + " " + Quote(build + "/vellocreg");
  const std::string hive = folder + "/velloc/HKEY_CLASSES_ROOT.xml";
  // canonical resolves links and relative parts, so the string matches the Data attribute byte for
  // byte; it throws when the library is absent.
  const std::string library = std::filesystem::canonical(build + "/libvelloc.so");
  std::string output;

  // With no argument, vellocreg registers the built library: the hive then names its canonical
  // path and a "Velloc (IE)" key.
  EXPECT_EQ(RunCommand(prefix, &output), 0) << output;
  EXPECT_NE(ReadFile(hive).find("Data=\"" + library + "\""), std::string::npos) << ReadFile(hive);
  EXPECT_NE(ReadFile(hive).find("<Key Name=\"Velloc (IE)\">"), std::string::npos) << ReadFile(hive);

  EXPECT_EQ(RunCommand(prefix + " /unregister " + Quote(library), &output), 0) << output;
  EXPECT_EQ(ReadFile(hive).find("Velloc"), std::string::npos) << ReadFile(hive);

  // The exit codes tell the failures apart: 1 for a library that cannot be loaded and 2 for an
  // unknown switch.
  EXPECT_EQ(RunCommand(prefix + " " + Quote(folder + "/missing.so"), &output), 1) << output;
  EXPECT_NE(output.find("Error: cannot load"), std::string::npos) << output;
  EXPECT_EQ(RunCommand(prefix + " /bogus", &output), 2) << output;
  std::filesystem::remove_all(folder);
}

TEST(AutomationScriptTest, PythonScriptsDriveTheEngineThroughTheAutomationObject) {
  velloc::test::TestServer server;
  char pattern[] = "/tmp/velloc-automation-script-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::filesystem::create_directories(folder + "/config");
  std::filesystem::create_directories(folder + "/output");

  const std::string source = VELLOC_SOURCE_DIR;
  // Every input of the Python test goes in through environment variables. timeout ends a hung
  // script after 240 s, and its nonzero exit then fails the check below.
  const std::string command =
      "env XDG_CONFIG_HOME=" + Quote(folder + "/config") + " VELLOC_TEST_OUTPUT=" + Quote(folder + "/output") +
      " VELLOC_LIBRARY=" + Quote(std::string(VELLOC_BINARY_DIR) + "/libvelloc.so") +
      " VELLOC_TEST_URL=" + Quote(server.Url("/example.html")) + " PYTHONPATH=" + Quote(source + "/python") +
      " timeout 240 python3 " + Quote(source + "/tests/integration_automation/automation_script_test.py");
  std::string output;
  EXPECT_EQ(RunCommand(command, &output), 0) << output;
  EXPECT_NE(output.find("OK"), std::string::npos) << output;
  // The registration went into the scratch folder and was removed again.
  EXPECT_TRUE(std::filesystem::exists(folder + "/config/velloc/HKEY_CLASSES_ROOT.xml"));
  std::filesystem::remove_all(folder);
}

}  // namespace
