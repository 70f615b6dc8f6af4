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

std::string Quote(const std::string& text) { return "'" + text + "'"; }

TEST(AutomationScriptTest, PythonScriptsDriveTheEngineThroughTheAutomationObject) {
  velloc::test::TestServer server;
  char pattern[] = "/tmp/velloc-automation-script-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::filesystem::create_directories(folder + "/config");
  std::filesystem::create_directories(folder + "/output");

  const std::string source = VELLOC_SOURCE_DIR;
  const std::string command =
      "env XDG_CONFIG_HOME=" + Quote(folder + "/config") + " VELLOC_TEST_OUTPUT=" + Quote(folder + "/output") +
      " VELLOC_LIBRARY=" + Quote(std::string(VELLOC_BINARY_DIR) + "/libvelloc.so") +
      " VELLOC_TEST_URL=" + Quote(server.Url("/example.html")) + " PYTHONPATH=" + Quote(source + "/python") +
      " timeout 240 python3 " + Quote(source + "/tests/integration_automation/automation_script_test.py") +
      " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("OK"), std::string::npos) << output;
  // The registration went into the scratch folder and was removed again.
  EXPECT_TRUE(std::filesystem::exists(folder + "/config/velloc/HKEY_CLASSES_ROOT.xml"));
  std::filesystem::remove_all(folder);
}

}  // namespace
