// The client site as the control sees it: which part answers which interface and service, one
// count for all parts, the ambients built from the engine's settings, and the window answers.
#include <gtest/gtest.h>

#include <string>

#include "clientsite_record.h"
#include "host_fixture.h"

namespace {

using host_test::EngineFixture;
using velloc::ComPtr;

// Holds the engine's client site record and its IOleClientSite. Each part helper casts the record
// to one part base and then to that part's interface, giving the exact pointer that part's
// QueryInterface is expected to hand out.
class ClientSiteTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    site_ = velloc_->ClientSite;
    ASSERT_NE(site_, nullptr);
    // After this the shared count reads 1, as the count test checks.
    ASSERT_EQ(S_OK, ClientSite_GetOleClientSite(site_, &clientSite_));
  }

 public:
  // The parts, as interface pointers of the record (public: the case tables point at them).
  IUnknown* ClientSitePart() { return static_cast<IOleClientSite*>(static_cast<OleClientSitePart*>(site_)); }
  IUnknown* FramePart() { return static_cast<IOleInPlaceFrame*>(static_cast<InPlaceFramePart*>(site_)); }
  IUnknown* InPlacePart() { return static_cast<IOleInPlaceSiteEx*>(static_cast<InPlaceSitePart*>(site_)); }
  IUnknown* CommandPart() { return static_cast<IOleCommandTarget*>(static_cast<CommandTargetPart*>(site_)); }
  IUnknown* AmbientPart() { return static_cast<IDispatchEx*>(static_cast<AmbientDispatchPart*>(site_)); }
  IUnknown* ShowUiPart() { return static_cast<IDocHostShowUI*>(static_cast<MessageBoxHookPart*>(site_)); }
  IUnknown* UiPart() { return static_cast<IDocHostUIHandler2*>(static_cast<UiHandlerPart*>(site_)); }
  IUnknown* ServicePart() { return static_cast<IServiceProvider*>(static_cast<ServiceProviderPart*>(site_)); }
  IUnknown* NewWindowPart() { return static_cast<INewWindowManager*>(static_cast<NewWindowManagerPart*>(site_)); }
  IUnknown* BindingPart() { return static_cast<IWindowForBindingUI*>(static_cast<BindingWindowPart*>(site_)); }
  IUnknown* TargetFramePartOf() { return static_cast<ITargetFrame2*>(static_cast<TargetFramePart*>(site_)); }
  IUnknown* FocusPart() { return static_cast<IProtectFocus*>(static_cast<FocusGuardPart*>(site_)); }
  IUnknown* HttpSecurityPartOf() { return static_cast<IHttpSecurity*>(static_cast<HttpSecurityPart*>(site_)); }
  IUnknown* AuthenticationPartOf() { return static_cast<IAuthenticate*>(static_cast<AuthenticationPart*>(site_)); }


 protected:
  // Reads the one atomic count that every part's AddRef and Release change.
  int32_t Count() { return site_->ReferenceCount.load(); }

  // An ambient property read as the control reads it.
  HRESULT Ambient(DISPID id, VARIANT* result) {
    ComPtr<IDispatch> ambient;
    // The ambient part is reached through the client site's IDispatch, the way the control asks
    // for it.
    EXPECT_EQ(S_OK, clientSite_->QueryInterface(IID_IDispatch, ambient.PutVoid()));
    // A property get takes no arguments.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The result pointer is passed as given, so the null-result cases reach the part itself.
    return ambient->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr,
                           nullptr);
  }

  ClientSiteStruct* site_ = nullptr;
  IOleClientSite* clientSite_ = nullptr;
};

// ---- Interface and service lookup ----------------------------------------------------------------

struct Lookup {
  const char* name;
  // The interface asked for; the expected member below says which part should answer.
  const IID* asked;
  IUnknown* (ClientSiteTest::*expected)();  // null: E_NOINTERFACE
};

// The site hands out the named part and raises the shared count by one; IUnknown gives the client
// site part. Interfaces served only as services, plus IOleInPlaceFrame and IStorage, are refused
// with the out pointer cleared and the count unchanged.
TEST_F(ClientSiteTest, ClientSiteQueryInterfaceReachesItsParts) {
  const Lookup cases[] = {
      {"IUnknown", &IID_IUnknown, &ClientSiteTest::ClientSitePart},
      {"IOleClientSite", &IID_IOleClientSite, &ClientSiteTest::ClientSitePart},
      {"IOleInPlaceSite", &IID_IOleInPlaceSite, &ClientSiteTest::InPlacePart},
      {"IOleInPlaceSiteEx", &IID_IOleInPlaceSiteEx, &ClientSiteTest::InPlacePart},
      {"IDispatch", &IID_IDispatch, &ClientSiteTest::AmbientPart},
      {"IDispatchEx", &IID_IDispatchEx, &ClientSiteTest::AmbientPart},
      {"IDocHostUIHandler", &IID_IDocHostUIHandler, &ClientSiteTest::UiPart},
      {"IDocHostUIHandler2", &IID_IDocHostUIHandler2, &ClientSiteTest::UiPart},
      {"IDocHostShowUI", &IID_IDocHostShowUI, &ClientSiteTest::ShowUiPart},
      {"IServiceProvider", &IID_IServiceProvider, &ClientSiteTest::ServicePart},
      {"IWindowForBindingUI", &IID_IWindowForBindingUI, &ClientSiteTest::BindingPart},
      // Services, not interfaces of the site.
      {"IOleCommandTarget", &IID_IOleCommandTarget, nullptr},
      {"IAuthenticate", &IID_IAuthenticate, nullptr},
      {"IHttpSecurity", &IID_IHttpSecurity, nullptr},
      {"IOleInPlaceFrame", &IID_IOleInPlaceFrame, nullptr},
      {"IStorage", &IID_IStorage, nullptr},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with a non-null value, so a refusal can be seen clearing it.
    void* object = reinterpret_cast<void*>(1);
    const int32_t before = Count();
    HRESULT hr = clientSite_->QueryInterface(*c.asked, &object);
    if (c.expected == nullptr) {
      EXPECT_EQ(E_NOINTERFACE, hr);
      EXPECT_EQ(nullptr, object);
      EXPECT_EQ(before, Count());
    } else {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ((this->*c.expected)(), object);
      EXPECT_EQ(before + 1, Count());
      // Gives back the reference just taken, so the next case's count before the call is where
      // this one started.
      static_cast<IUnknown*>(object)->Release();
    }
  }
}

// Parts answer for themselves, and not every part reaches every other. The in-place site also
// gives the command target but not the frame or IDispatch. The frame gives only itself, and the
// ambient part gives IDispatchEx but not the client site.
TEST_F(ClientSiteTest, InPlaceSiteAndFrameAnswerTheirOwnInterfaces) {
  struct PartLookup {
    const char* name;
    IUnknown* (ClientSiteTest::*part)();
    const IID* asked;
    IUnknown* (ClientSiteTest::*expected)();
  };
  const PartLookup cases[] = {
      {"site: IUnknown", &ClientSiteTest::InPlacePart, &IID_IUnknown, &ClientSiteTest::InPlacePart},
      {"site: IOleInPlaceSite", &ClientSiteTest::InPlacePart, &IID_IOleInPlaceSite, &ClientSiteTest::InPlacePart},
      {"site: IOleCommandTarget", &ClientSiteTest::InPlacePart, &IID_IOleCommandTarget,
       &ClientSiteTest::CommandPart},
      {"site: IOleInPlaceFrame", &ClientSiteTest::InPlacePart, &IID_IOleInPlaceFrame, nullptr},
      {"site: IDispatch", &ClientSiteTest::InPlacePart, &IID_IDispatch, nullptr},
      {"frame: IOleInPlaceFrame", &ClientSiteTest::FramePart, &IID_IOleInPlaceFrame, &ClientSiteTest::FramePart},
      {"frame: GUID_NULL", &ClientSiteTest::FramePart, &GUID_NULL, nullptr},
      {"services: GUID_NULL", &ClientSiteTest::ServicePart, &GUID_NULL, nullptr},
      {"ambient: IDispatchEx", &ClientSiteTest::AmbientPart, &IID_IDispatchEx, &ClientSiteTest::AmbientPart},
      {"ambient: IOleClientSite", &ClientSiteTest::AmbientPart, &IID_IOleClientSite, nullptr},
      {"http security: IHttpSecurity", &ClientSiteTest::HttpSecurityPartOf, &IID_IHttpSecurity,
       &ClientSiteTest::HttpSecurityPartOf},
  };
  for (const PartLookup& c : cases) {
    SCOPED_TRACE(c.name);
    void* object = reinterpret_cast<void*>(1);
    // Asked of the part directly rather than of the site, so each part's own QueryInterface is
    // what is tested.
    HRESULT hr = (this->*c.part)()->QueryInterface(*c.asked, &object);
    if (c.expected == nullptr) {
      EXPECT_EQ(E_NOINTERFACE, hr);
      EXPECT_EQ(nullptr, object);
    } else {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ((this->*c.expected)(), object);
      static_cast<IUnknown*>(object)->Release();
    }
  }
}

// The service id picks the part, and the four service parts answer under their own ids. An
// IOleCommandTarget request gets the command part even under the IStorage service id. The
// ITargetFrame2 service gives the target frame part for IID_IUnknown. IOleWindow, IDocHostShowUI
// and a plain IStorage request are refused.
TEST_F(ClientSiteTest, QueryServiceFindsTheServiceParts) {
  ComPtr<IServiceProvider> services;
  ASSERT_EQ(S_OK, clientSite_->QueryInterface(IID_IServiceProvider, services.PutVoid()));
  struct ServiceCase {
    const char* name;
    const GUID* service;
    const IID* asked;
    IUnknown* (ClientSiteTest::*expected)();
  };
  const ServiceCase cases[] = {
      {"HTTP security", &IID_IHttpSecurity, &IID_IHttpSecurity, &ClientSiteTest::HttpSecurityPartOf},
      {"credentials", &IID_IAuthenticate, &IID_IAuthenticate, &ClientSiteTest::AuthenticationPartOf},
      {"new windows", &IID_INewWindowManager, &IID_INewWindowManager, &ClientSiteTest::NewWindowPart},
      {"focus", &IID_IProtectFocus, &IID_IProtectFocus, &ClientSiteTest::FocusPart},
      {"command target under any service", &IID_IStorage, &IID_IOleCommandTarget, &ClientSiteTest::CommandPart},
      {"target frame by service", &IID_ITargetFrame2, &IID_IUnknown, &ClientSiteTest::TargetFramePartOf},
      {"window: no part", &IID_IOleWindow, &IID_IOleWindow, nullptr},
      {"message boxes are no service", &IID_IDocHostShowUI, &IID_IDocHostShowUI, nullptr},
      {"unknown", &IID_IStorage, &IID_IStorage, nullptr},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* object = reinterpret_cast<void*>(1);
    HRESULT hr = services->QueryService(*c.service, *c.asked, &object);
    if (c.expected == nullptr) {
      EXPECT_EQ(E_NOINTERFACE, hr);
      EXPECT_EQ(nullptr, object);
    } else {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ((this->*c.expected)(), object);
      static_cast<IUnknown*>(object)->Release();
    }
  }
}

// Each of the three security manager ids, asked as both service and interface, returns the very
// pointer held in SecurityManager.
TEST_F(ClientSiteTest, SecurityManagerServiceIsThePlatformsManagerOverThisSite) {
  ComPtr<IServiceProvider> services;
  ASSERT_EQ(S_OK, clientSite_->QueryInterface(IID_IServiceProvider, services.PutVoid()));
  for (const IID* iid : {&IID_IInternetSecurityManager, &IID_IInternetSecurityManagerEx,
                         &IID_IInternetSecurityManagerEx2}) {
    ComPtr<IInternetSecurityManager> manager;
    ASSERT_EQ(S_OK, services->QueryService(*iid, *iid, manager.PutVoid()));
    ASSERT_TRUE(manager);
    EXPECT_EQ(site_->SecurityManager, manager.Get());
  }
}

// ---- One count -----------------------------------------------------------------------------------

TEST_F(ClientSiteTest, AllPartsShareOneCountThatNeverGoesBelowZero) {
  // Two AddRefs through different parts take the count from 1 to 3, and Release through any part
  // lowers that same count. Once it reaches 0, further Releases return 0 and it stays there. The
  // record is still usable afterwards: an AddRef brings it to 1 and a QueryInterface to 2.
  ASSERT_EQ(1, Count());
  EXPECT_EQ(2u, FramePart()->AddRef());
  EXPECT_EQ(3u, HttpSecurityPartOf()->AddRef());
  EXPECT_EQ(2u, AmbientPart()->Release());
  EXPECT_EQ(1u, ClientSitePart()->Release());
  EXPECT_EQ(0u, UiPart()->Release());
  EXPECT_EQ(0u, UiPart()->Release());
  EXPECT_EQ(0u, InPlacePart()->Release());
  // Still alive and whole.
  EXPECT_EQ(1u, ServicePart()->AddRef());
  void* object = nullptr;
  EXPECT_EQ(S_OK, clientSite_->QueryInterface(IID_IDocHostUIHandler, &object));
  EXPECT_EQ(UiPart(), object);
  EXPECT_EQ(2, Count());
}

// ---- Ambients ------------------------------------------------------------------------------------

TEST_F(ClientSiteTest, DownloadControlFlagsFollowScriptsAndActiveX) {
  // The expected values are whole flag words. Scripts at 1 add 0x80 and ActiveX at 1 adds 0x200 to
  // the base 0x40000030, and with both the total is 0x400002B0.
  struct FlagsCase {
    int32_t disableScripts;
    int32_t disableActiveX;
    LONG expected;
  };
  const FlagsCase cases[] = {
      {0, 0, 0x40000030},
      {1, 0, 0x400000B0},
      {0, 1, 0x40000230},
      {1, 1, 0x400002B0},
      {2, 2, 0x40000030},  // only 1 switches a feature off
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "scripts " << c.disableScripts << " activex " << c.disableActiveX);
    Velloc_SetDisableScripts(velloc_, c.disableScripts);
    Velloc_SetDisableActiveX(velloc_, c.disableActiveX);
    velloc::ScopedVariant result;
    ASSERT_EQ(S_OK, Ambient(DISPID_AMBIENT_DLCONTROL, &result));
    EXPECT_EQ(VT_I4, result.Get().vt);
    EXPECT_EQ(c.expected, result.Get().lVal);
  }
  // For this ambient a null result pointer is E_POINTER.
  EXPECT_EQ(E_POINTER, Ambient(DISPID_AMBIENT_DLCONTROL, nullptr));
}

// With no user agent set, the read succeeds with VT_EMPTY, and succeeds even with a null result.
// Once one is set it comes back as a BSTR of the same text, and a null result becomes E_POINTER.
// USERMODE is answered with VT_EMPTY.
TEST_F(ClientSiteTest, UserAgentAmbientOnlyWhenTheEngineHasOne) {
  velloc::ScopedVariant unset;
  EXPECT_EQ(S_OK, Ambient(DISPID_AMBIENT_USERAGENT, &unset));
  EXPECT_EQ(VT_EMPTY, unset.Get().vt);
  EXPECT_EQ(S_OK, Ambient(DISPID_AMBIENT_USERAGENT, nullptr));

  Velloc_SetUserAgent(velloc_, u"Velloc/1.0 (capture)");
  velloc::ScopedVariant agent;
  ASSERT_EQ(S_OK, Ambient(DISPID_AMBIENT_USERAGENT, &agent));
  ASSERT_EQ(VT_BSTR, agent.Get().vt);
  EXPECT_EQ(std::u16string(u"Velloc/1.0 (capture)"), std::u16string(agent.Get().bstrVal));
  EXPECT_EQ(E_POINTER, Ambient(DISPID_AMBIENT_USERAGENT, nullptr));

  velloc::ScopedVariant userMode;
  EXPECT_EQ(S_OK, Ambient(DISPID_AMBIENT_USERMODE, &userMode));
  EXPECT_EQ(VT_EMPTY, userMode.Get().vt);
}

// A site made by ClientSite_Create has no engine. Getting the engine fails and clears the out
// pointer, and the ambient Invoke fails with DISP_E_UNKNOWNLCID. The frame has no window
// (E_NOTIMPL) and the binding window answer is S_FALSE. Destroy takes the pointer's address and
// leaves it null.
TEST(ClientSiteAlone, WithoutALiveEngineTheEngineAnswersFail) {
  ClientSiteStruct* site = nullptr;
  ASSERT_EQ(S_OK, ClientSite_Create(&site));
  // Seeded with a non-null value, so the failure can be seen clearing it.
  VellocStruct* engine = reinterpret_cast<VellocStruct*>(1);
  EXPECT_EQ(E_FAIL, ClientSite_GetEngine(site, &engine));
  EXPECT_EQ(nullptr, engine);

  IDispatch* ambient = static_cast<AmbientDispatchPart*>(site);
  velloc::ScopedVariant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(DISP_E_UNKNOWNLCID,
            ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                            nullptr));
  HWND window = nullptr;
  EXPECT_EQ(E_NOTIMPL, static_cast<InPlaceFramePart*>(site)->GetWindow(&window));
  EXPECT_EQ(S_FALSE, static_cast<BindingWindowPart*>(site)->GetWindow(IID_IHttpSecurity, &window));
  ClientSite_Destroy(&site);
  EXPECT_EQ(nullptr, site);
}

// ---- Windows and host information ---------------------------------------------------------------

TEST_F(ClientSiteTest, WindowAnswersAreTheEngineWindow) {
  // The frame, the in-place site and the binding window, here asked for IAuthenticate, all answer
  // with the fixture's engine window.
  HWND window = nullptr;
  EXPECT_EQ(S_OK, static_cast<IOleInPlaceFrame*>(static_cast<InPlaceFramePart*>(site_))->GetWindow(&window));
  EXPECT_EQ(window_, window);
  window = nullptr;
  EXPECT_EQ(S_OK, static_cast<IOleInPlaceSiteEx*>(static_cast<InPlaceSitePart*>(site_))->GetWindow(&window));
  EXPECT_EQ(window_, window);
  window = nullptr;
  EXPECT_EQ(S_OK, static_cast<BindingWindowPart*>(site_)->GetWindow(IID_IAuthenticate, &window));
  EXPECT_EQ(window_, window);

  IOleInPlaceSiteEx* inPlace = static_cast<InPlaceSitePart*>(site_);
  IOleInPlaceFrame* frame = nullptr;
  // Seeded with a non-null value, so the call can be seen clearing the document.
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position{}, clip{};
  OLEINPLACEFRAMEINFO info{};
  const int32_t before = Count();
  // The frame comes back as the frame part with no reference added, and the document is cleared.
  // The position spans (10,20) to (650,500), a 640 by 480 area. The clip starts at 0 and is 640
  // wide and 480 high.
  ASSERT_EQ(S_OK, inPlace->GetWindowContext(&frame, &document, &position, &clip, &info));
  EXPECT_EQ(FramePart(), frame);
  EXPECT_EQ(before, Count());  // no reference handed out
  EXPECT_EQ(nullptr, document);
  EXPECT_EQ(10, position.left);
  EXPECT_EQ(20, position.top);
  EXPECT_EQ(650, position.right);
  EXPECT_EQ(500, position.bottom);
  EXPECT_EQ(0, clip.left);
  EXPECT_EQ(640, clip.right);
  EXPECT_EQ(480, clip.bottom);
  EXPECT_EQ(32u, info.cb);
  EXPECT_EQ(FALSE, info.fMDIApp);
  EXPECT_EQ(window_, info.hwndFrame);

  BOOL noRedraw = TRUE;
  // The flag comes in as TRUE and goes out as FALSE.
  EXPECT_EQ(S_OK, inPlace->OnInPlaceActivateEx(&noRedraw, 0));
  EXPECT_EQ(FALSE, noRedraw);
}

// GetHostInfo fills in a size of 32 and a fixed flag word, and leaves the caller's pchHostCss
// untouched. It returns E_NOTIMPL for null. Context menus are answered S_OK and accelerators
// S_FALSE. GetExternal returns the ambient part with one reference added.
TEST_F(ClientSiteTest, HostInformationAndExternal) {
  IDocHostUIHandler2* handler = static_cast<UiHandlerPart*>(site_);
  DOCHOSTUIINFO info{};
  info.pchHostCss = const_cast<OLECHAR*>(u"kept");
  ASSERT_EQ(S_OK, handler->GetHostInfo(&info));
  EXPECT_EQ(32u, info.cbSize);
  EXPECT_EQ(0x0420000Cu, info.dwFlags);
  EXPECT_EQ(0u, info.dwDoubleClick);
  EXPECT_EQ(std::u16string(u"kept"), info.pchHostCss);
  EXPECT_EQ(E_NOTIMPL, handler->GetHostInfo(nullptr));
  EXPECT_EQ(S_OK, handler->ShowContextMenu(0, nullptr, nullptr, nullptr));
  EXPECT_EQ(S_FALSE, handler->TranslateAccelerator(nullptr, nullptr, 0));

  const int32_t before = Count();
  IDispatch* external = nullptr;
  ASSERT_EQ(S_OK, handler->GetExternal(&external));
  EXPECT_EQ(AmbientPart(), external);
  EXPECT_EQ(before + 1, Count());
  external->Release();

  IOleInPlaceFrame* frame = static_cast<InPlaceFramePart*>(site_);
  // EnableModeless returns the value it is given: 1 gives 1 and 0 gives 0.
  EXPECT_EQ(1, frame->EnableModeless(1));
  EXPECT_EQ(0, frame->EnableModeless(0));

  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  // A container is refused, and the out pointer, seeded with 1, is cleared.
  EXPECT_EQ(E_NOINTERFACE, clientSite_->GetContainer(&container));
  EXPECT_EQ(nullptr, container);
}

// ---- Storage -------------------------------------------------------------------------------------

TEST_F(ClientSiteTest, StorageAcceptsTheClassAndNothingElse) {
  // The storage answers only IStorage. Its AddRef and each Release all return 1, so its count
  // never moves. SetClass succeeds for CLSID_WebBrowser, while Commit and CreateStream are not
  // implemented.
  IStorage* storage = nullptr;
  ASSERT_EQ(S_OK, Storage_GetStorage(velloc_->Storage, &storage));
  void* object = nullptr;
  EXPECT_EQ(S_OK, storage->QueryInterface(IID_IStorage, &object));
  EXPECT_EQ(storage, object);
  EXPECT_EQ(E_NOINTERFACE, storage->QueryInterface(IID_IOleClientSite, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(1u, storage->AddRef());
  EXPECT_EQ(1u, storage->Release());
  EXPECT_EQ(1u, storage->Release());
  EXPECT_EQ(S_OK, storage->SetClass(CLSID_WebBrowser));
  EXPECT_EQ(E_NOTIMPL, storage->Commit(0));
  EXPECT_EQ(E_NOTIMPL, storage->CreateStream(u"x", 0, 0, 0, nullptr));
}

}  // namespace
