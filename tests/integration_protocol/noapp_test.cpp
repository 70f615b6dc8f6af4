// The word "noapp" on a program's command line leaves the protocol filter out: velloccmd still
// captures the page, and only with the filter does its verbose log show the page's response headers.
#include <gtest/gtest.h>

#include "../integration_cmd/cmd_sandbox.cpp"  // the velloccmd runner of the command-line tests
#include "../integration_engine/engine_job_harness.h"

namespace {

using engine_test::Server;
using velloc::test::CmdSandbox;
using velloc::test::TestRequest;
using velloc::test::TestResponse;

TEST(Noapp, TheFilterIsLeftOutAndTheJobStillWorks) {
  Server().Route("/plain", [](const TestRequest&, TestResponse& r) {
    r.SetHeader("X-Plain", "yes");
    r.SetBody("<html><head><title>Plain</title></head><body>plain</body></html>", "text/html");
  });
  for (bool noapp : {false, true}) {
    SCOPED_TRACE(noapp ? "noapp" : "filter");
    CmdSandbox box;
    std::vector<std::string> arguments = {"/url", Server().Url("/plain"), "/out", box.Path("shot.png"),
                                          "/verbose", "/file", box.Path("run.log")};
    if (noapp) arguments.push_back("/noapp");
    const auto run = box.Run(arguments, std::chrono::seconds(120));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(box.Exists("shot.png"));
    const std::string log = box.ReadFile("run.log");
    EXPECT_EQ(log.find("Response headers (HTTP/1.1 200") != std::string::npos, !noapp) << log;
    EXPECT_EQ(log.find("X-Plain: yes") != std::string::npos, !noapp);
  }
}

}  // namespace
