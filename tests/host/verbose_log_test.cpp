// The host objects' lines in the debug log: event and ambient names under the verbose setting, each
// group with its own line, and nothing of them without it. The log is process-wide, so the events
// run in a child process of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "tarn-core.h"

namespace {

using host_test::StubBrowser;
using velloc::DispatchArgs;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// One round of events of every group, and an ambient read, with the given verbose setting.
void SendEvents(int32_t verbose) {
  VellocStruct* velloc = nullptr;
  Velloc_Create(&velloc);
  Velloc_SetVerbose(velloc, verbose);
  IDispatch* sink = nullptr;
  Events_GetDispatch(velloc->EventSink, &sink);
  auto fire = [&](DISPID id, DispatchArgs& args) {
    VARIANT result;
    VariantInit(&result);
    sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, args.Params(), &result, nullptr, nullptr);
    VariantClear(&result);
  };
  StubBrowser top;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT empty;
  VariantInit(&empty);
  DispatchArgs navigate;
  navigate.Dispatch(top.Dispatch()).BstrRef(u"http://127.0.0.1/a%20b").I4Ref(0).BstrRef(u"left");
  navigate.VariantRef(empty).BstrRef(u"").BoolRef(&cancel);
  fire(DISPID_BEFORENAVIGATE2, navigate);
  const DISPID named[] = {
      DISPID_HTMLDOCUMENTEVENTS2_ONREADYSTATECHANGE,
      static_cast<DISPID>(0x80010005u + 27),  // onrowsdelete
      static_cast<DISPID>(0x8001000Au),       // onhelp
      1014,                                   // onscroll
      DISPID_HTMLWINDOWEVENTS2_ONERROR,
      999,                                    // no name
  };
  for (DISPID id : named) {
    DispatchArgs none;
    fire(id, none);
  }
  IOleClientSite* site = nullptr;
  ClientSite_GetOleClientSite(velloc->ClientSite, &site);
  IDispatch* ambient = nullptr;
  site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient));
  DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &noArguments, &result, nullptr,
                  nullptr);
  ambient->Release();
  Velloc_Destroy(&velloc);
}

class HostLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    path_ = ::testing::TempDir() + "velloc-host-" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(HostLogTest, VerboseNamesEveryEventByItsGroup) {
  const std::u16string path(path_.begin(), path_.end());
  EXPECT_EXIT(
      {
        Debug_Init(path.c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
        SendEvents(1);
        Debug_Uninit();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = ReadFile(path_);
  const char* const lines[] = {
      "Web event: Before navigate 2\n",
      "Before navigation url [http://127.0.0.1/a%20b]\n",
      "Before navigation frame [left]\n",
      "Document event: onreadystatechange\n",
      "Document event: onrowsdelete\n",
      "Window event 2: onhelp\n",
      "Window event 2: onscroll\n",
      "Window event: onerror\n",
      "Javascript error caught\n",
      "Dispatch event: Ambient download control\n",
  };
  for (const char* line : lines) EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
}

TEST_F(HostLogTest, QuietWithoutVerbose) {
  const std::u16string path(path_.begin(), path_.end());
  EXPECT_EXIT(
      {
        Debug_Init(path.c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
        SendEvents(0);
        Debug_Uninit();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = ReadFile(path_);
  for (const char* text : {"event", "Before navigation", "Dispatch event"})
    EXPECT_EQ(std::string::npos, log.find(text)) << text << "\n" << log;
  // Not a verbose line: a script error is always worth a line.
  EXPECT_NE(std::string::npos, log.find("Javascript error caught\n")) << log;
}

}  // namespace
