// The command target part: printing refused, other commands left to the control, and a script
// error always answered as handled with the page's scripts stopped, whether or not its details
// could be read. (The details in the log are checked against the real browser.)
#include <gtest/gtest.h>

#include "clientsite_record.h"
#include "host_fixture.h"

namespace {

using host_test::EngineFixture;

class CommandTargetTest : public EngineFixture {
 protected:
  IOleCommandTarget* Target() { return static_cast<CommandTargetPart*>(velloc_->ClientSite); }
};

TEST_F(CommandTargetTest, CommandsByIdWhateverTheGroup) {
  static const GUID kSomeGroup = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    DWORD id;
    HRESULT expected;
  };
  const Case cases[] = {
      {OLECMDID_PRINT, OLECMDERR_E_NOTSUPPORTED}, {49, OLECMDERR_E_NOTSUPPORTED},
      {22, OLECMDERR_E_UNKNOWNGROUP},             {63, OLECMDERR_E_UNKNOWNGROUP},
      {1, OLECMDERR_E_UNKNOWNGROUP},              {1000, OLECMDERR_E_UNKNOWNGROUP},
  };
  for (const GUID* group : {static_cast<const GUID*>(nullptr), &kSomeGroup}) {
    for (const Case& c : cases) {
      VARIANT out;
      VariantInit(&out);
      EXPECT_EQ(Target()->Exec(group, c.id, 0, nullptr, &out), c.expected) << c.id;
    }
  }
  EXPECT_EQ(Target()->QueryStatus(nullptr, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
}

TEST_F(CommandTargetTest, AScriptErrorIsHandledAndStopsScriptsEvenWithoutDetails) {
  EXPECT_EQ(Target()->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, nullptr), E_POINTER);
  host_test::StubDocument document;  // its window cannot be had
  VARIANT withDocument;
  VariantInit(&withDocument);
  withDocument.vt = VT_UNKNOWN;
  withDocument.punkVal = static_cast<IHTMLDocument2*>(&document);
  for (VARIANT* in : {static_cast<VARIANT*>(nullptr), &withDocument}) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(Target()->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, in, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    EXPECT_EQ(out.boolVal, VARIANT_FALSE);
  }
}

TEST_F(CommandTargetTest, WithoutALiveEngineNothingIsSupported) {
  ClientSiteStruct* site = velloc_->ClientSite;
  ASSERT_EQ(ClientSite_SetEngine(site, nullptr), S_OK);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(static_cast<CommandTargetPart*>(site)->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, &out),
            OLECMDERR_E_NOTSUPPORTED);
  ClientSite_SetEngine(site, velloc_);
}

}  // namespace
