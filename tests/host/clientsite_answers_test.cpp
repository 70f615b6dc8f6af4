// The client site's fixed answers to the control: certificate problems waved through except a
// client certificate request, new windows refused, frames scrolling on their own, focus allowed,
// and the engine's credentials handed out without a prompt.
#include <gtest/gtest.h>

#include <string>

#include "clientsite_record.h"
#include "host_fixture.h"

namespace {

using host_test::EngineFixture;

// The engine's client site record; each part is reached by converting it to that part's base.
class ClientSiteAnswersTest : public EngineFixture {
 protected:
  ClientSiteStruct* Site() { return velloc_->ClientSite; }
};

// Both problem codes 12037 and 999 are accepted with S_OK, while 12044 gets RPC_E_RETRY. The
// window given for IHttpSecurity is the fixture's window.
TEST_F(ClientSiteAnswersTest, SecurityProblemsAndWindows) {
  HttpSecurityPart* security = Site();
  EXPECT_EQ(S_OK, security->OnSecurityProblem(12037));
  EXPECT_EQ(S_OK, security->OnSecurityProblem(999));
  EXPECT_EQ(RPC_E_RETRY, security->OnSecurityProblem(12044));
  HWND window = nullptr;
  EXPECT_EQ(S_OK, security->GetWindow(IID_IHttpSecurity, &window));
  EXPECT_EQ(window, window_);
}

TEST_F(ClientSiteAnswersTest, NewWindowsFramesAndFocus) {
  EXPECT_EQ(E_FAIL, static_cast<NewWindowManagerPart*>(Site())->EvaluateNewWindow(u"http://pop.test/", u"pop",
                                                                                 nullptr, nullptr, FALSE, 0, 0));
  TargetFramePart* frame = Site();
  DWORD options = 0;
  // Frame options come back as 4. Naming a frame succeeds, but finding one fails, even under the
  // name just set.
  EXPECT_EQ(S_OK, frame->GetFrameOptions(&options));
  EXPECT_EQ(options, 4u);
  EXPECT_EQ(S_OK, frame->SetFrameName(u"x"));
  EXPECT_EQ(E_FAIL, frame->FindFrame(u"x", 0, nullptr));
  BOOL allow = FALSE;
  EXPECT_EQ(S_OK, static_cast<FocusGuardPart*>(Site())->AllowFocusChange(&allow));
  EXPECT_TRUE(allow);
}

TEST_F(ClientSiteAnswersTest, CredentialsComeFromTheEngine) {
  AuthenticationPart* authentication = Site();
  HWND window = window_;
  LPOLESTR user = nullptr, password = nullptr;
  // With no password out pointer the call is denied and user is left null.
  EXPECT_EQ(E_ACCESSDENIED, authentication->Authenticate(&window, &user, nullptr));
  EXPECT_EQ(user, nullptr) << "nothing is allocated for a missing out pointer";
  Velloc_SetUsername(velloc_, u"ann");
  ASSERT_EQ(S_OK, authentication->Authenticate(&window, &user, &password));
  // On success the window is set to null and the password is empty when only a user name was set.
  // Both strings are task memory that the caller frees.
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(std::u16string(user), u"ann");
  EXPECT_EQ(std::u16string(password), u"");
  CoTaskMemFree(user);
  CoTaskMemFree(password);
}

}  // namespace
