// Pieces of the rendering control that need no browser: event argument lists and connection points,
// the navigation error codes of net errors, certificate problem codes, and the distinctness of ids.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "com_objects.h"
#include "mshtml.h"
#include "urlmon.h"
#include "urlmon_internal.h"
#include "webbrowser.h"

using namespace velloc;

namespace {

// Keeps the last call's arguments as the sink saw them.
class Sink final : public IDispatch {
 public:
  // These fields record what the last Invoke call received.
  int calls = 0;
  DISPID last = 0;
  std::string url;
  LONG code = 0;
  VARIANT_BOOL* cancel = nullptr;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Release never deletes, because the sink lives on the stack; refs is kept only so the test can
  // check how many references the point holds.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Arguments arrive last first: for DISPID_NAVIGATEERROR, rgvarg[3] is the URL, rgvarg[1] the
  // status code and rgvarg[0] the cancel flag. The sink writes VARIANT_TRUE through that flag's
  // pointer.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    calls++;
    last = id;
    if (id == DISPID_NAVIGATEERROR && p->cArgs == 5) {
      url = BstrToUtf8(VariantDeref(&p->rgvarg[3])->bstrVal);
      code = VariantDeref(&p->rgvarg[1])->lVal;
      cancel = p->rgvarg[0].pboolVal;
      *cancel = VARIANT_TRUE;
    }
    return S_OK;
  }
  ULONG refs = 1;
};

}  // namespace

TEST(ControlUnits, EventArgumentsArriveLastFirstAndByReference) {
  Sink sink;
  // The point is created on the heap with no container and is released at the end of the test.
  ConnectionPoint* point = new ConnectionPoint(nullptr, DIID_DWebBrowserEvents2);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(sink.refs, 2u);  // the point holds the sink

  VARIANT_BOOL cancel = VARIANT_FALSE;
  {
    DispatchArgs args;
    // The builder appends in call order, but DISPPARAMS stores the arguments reversed, so the
    // Dispatch argument becomes rgvarg[4] and BoolRef becomes rgvarg[0]. BstrRef wraps its text in
    // a VT_VARIANT|VT_BYREF, and EmptyRef dereferences to VT_EMPTY.
    args.Dispatch(&sink).BstrRef(u"http://x/").EmptyRef().I4Ref(404).BoolRef(&cancel);
    DISPPARAMS* p = args.Params();
    ASSERT_EQ(p->cArgs, 5u);
    EXPECT_EQ(p->rgvarg[4].vt, VT_DISPATCH);
    EXPECT_EQ(p->rgvarg[3].vt, VT_VARIANT | VT_BYREF);
    EXPECT_EQ(VariantDeref(&p->rgvarg[2])->vt, VT_EMPTY);
    EXPECT_EQ(p->rgvarg[0].vt, VT_BOOL | VT_BYREF);
    point->Fire(DISPID_NAVIGATEERROR, p);
  }
  EXPECT_EQ(sink.url, "http://x/");
  EXPECT_EQ(sink.code, 404);
  EXPECT_EQ(cancel, VARIANT_TRUE) << "the sink's answer reaches the caller's variable";

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie that was already unadvised gives CONNECT_E_NOCONNECTION.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  DispatchArgs none;
  // With no sink left, Fire reaches nobody: the call count stays 1 and refs is back to 1.
  point->Fire(DISPID_TITLECHANGE, none.Params());
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.refs, 1u);
  point->Release();
}

TEST(ControlUnits, NetErrorsMapToNavigationCodes) {
  struct Case {
    const char* error;
    HRESULT code;
  };
  // Chromium net error names map to INET_E navigation codes, and 0 means the error is not reported
  // as a navigation error.
  const Case cases[] = {
      {"net::ERR_CONNECTION_REFUSED", INET_E_CANNOT_CONNECT},
      {"net::ERR_NAME_NOT_RESOLVED", INET_E_RESOURCE_NOT_FOUND},
      {"net::ERR_CONNECTION_TIMED_OUT", INET_E_CONNECTION_TIMEOUT},
      {"net::ERR_CERT_AUTHORITY_INVALID", INET_E_INVALID_CERTIFICATE},
      {"net::ERR_SSL_PROTOCOL_ERROR", INET_E_SECURITY_PROBLEM},
      {"net::ERR_TOO_MANY_REDIRECTS", INET_E_REDIRECT_FAILED},
      {"net::ERR_INVALID_URL", INET_E_INVALID_URL},
      {"net::ERR_EMPTY_RESPONSE", INET_E_DOWNLOAD_FAILURE},
      // Not navigation errors: a stopped or replaced load, a download, a request the filter refused.
      {"net::ERR_ABORTED", 0},
      {"net::ERR_BLOCKED_BY_CLIENT", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WebBrowser_NetErrorCode(c.error), c.code) << c.error;
  // A null name also gives 0.
  EXPECT_EQ(WebBrowser_NetErrorCode(nullptr), 0);
}

TEST(ControlUnits, CertificateErrorsMapToProblemCodes) {
  // Both ERR_CERT_AUTHORITY_INVALID and ERR_CERT_REVOKED map to the same problem code.
  EXPECT_EQ(Urlmon_CertificateProblem("ERR_CERT_DATE_INVALID"), 12037u);
  EXPECT_EQ(Urlmon_CertificateProblem("ERR_CERT_COMMON_NAME_INVALID"), 12038u);
  EXPECT_EQ(Urlmon_CertificateProblem("ERR_CERT_AUTHORITY_INVALID"), 12045u);
  EXPECT_EQ(Urlmon_CertificateProblem("ERR_CERT_REVOKED"), 12045u);
}

TEST(ControlUnits, InterfaceIdsAreDistinctAndKnownOnesKeepTheirValues) {
  const GUID* ids[] = {&IID_IUnknown, &IID_IDispatch, &IID_IClassFactory, &IID_IOleWindow, &IID_IOleInPlaceFrame,
                       &IID_IOleInPlaceSite, &IID_IOleInPlaceSiteEx, &IID_IOleClientSite, &IID_IOleObject,
                       &IID_IOleInPlaceObject, &IID_IOleControl, &IID_IOleCommandTarget, &IID_IServiceProvider,
                       &IID_IConnectionPoint, &IID_IConnectionPointContainer, &IID_IStorage, &IID_IPersistFile,
                       &IID_IViewObject, &IID_IDocHostUIHandler, &IID_IDocHostUIHandler2, &IID_IDocHostShowUI,
                       &IID_INewWindowManager, &IID_IWindowForBindingUI, &IID_IHttpSecurity, &IID_IAuthenticate,
                       &IID_IProtectFocus, &IID_ITargetFrame2, &CLSID_WebBrowser, &IID_IWebBrowser2,
                       &DIID_DWebBrowserEvents2, &DIID_DWebBrowserEvents, &IID_IHTMLDocument2, &IID_IHTMLDocument3,
                       &IID_IHTMLElement, &IID_IHTMLElement2, &IID_IHTMLWindow2, &IID_IHTMLWindow4,
                       &IID_IHTMLFramesCollection2, &IID_IHTMLElementCollection, &IID_IHTMLCommentElement,
                       &IID_IHTMLMetaElement, &IID_IHTMLFrameSetElement, &IID_IHTMLFrameBase2,
                       &CLSID_HttpProtocol, &CLSID_HttpSProtocol, &IID_IInternetProtocol, &IID_IInternetProtocolEx,
                       &IID_IInternetProtocolRoot, &IID_IInternetProtocolSink, &IID_IInternetBindInfo,
                       &IID_IHttpNegotiate, &IID_IHttpNegotiate2, &IID_IInternetSession,
                       &IID_IInternetSecurityManager, &IID_IWinInetHttpInfo, &IID_IUri};
  // Each id's text goes into a set; a duplicate makes the insert return false, and the failure
  // prints that text.
  std::set<std::string> seen;
  for (const GUID* id : ids) {
    OLECHAR text[39];
    StringFromGUID2(*id, text, 39);
    EXPECT_TRUE(seen.insert(Utf16ToUtf8(std::u16string(text))).second) << Utf16ToUtf8(std::u16string(text));
  }
  OLECHAR text[39];
  // Two well-known ids are also checked against their fixed text.
  StringFromGUID2(IID_IWebBrowser2, text, 39);
  EXPECT_EQ(std::u16string(text), u"{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
  StringFromGUID2(DIID_DWebBrowserEvents2, text, 39);
  EXPECT_EQ(std::u16string(text), u"{34A715A0-6587-11D0-924A-0020AFC7AC4D}");
}

TEST(ControlUnits, SessionRegistersOnlyTheWebSchemesAndFeaturesAreKept) {
  ComPtr<IInternetSession> session;
  ASSERT_EQ(CoInternetGetSession(0, session.Put(), 0), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_HttpProtocol, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()), S_OK);
  // Only web schemes can be registered, so ftp is refused. "HTTP" is registered and then
  // unregistered as "http", so scheme names are compared without regard to case; a second
  // unregister fails.
  EXPECT_EQ(session->RegisterNameSpace(factory.Get(), GUID_NULL, u"ftp", 0, nullptr, 0), E_INVALIDARG);
  ASSERT_EQ(session->RegisterNameSpace(factory.Get(), GUID_NULL, u"HTTP", 0, nullptr, 0), S_OK);
  EXPECT_EQ(session->UnregisterNameSpace(factory.Get(), u"http"), S_OK);
  EXPECT_EQ(session->UnregisterNameSpace(factory.Get(), u"http"), E_INVALIDARG);

  EXPECT_EQ(CoInternetSetFeatureEnabled(FEATURE_BLOCK_INPUT_PROMPTS, SET_FEATURE_ON_PROCESS, TRUE), S_OK);
  EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_BLOCK_INPUT_PROMPTS, GET_FEATURE_FROM_PROCESS), S_OK);
  EXPECT_EQ(CoInternetSetFeatureEnabled(FEATURE_TABBED_BROWSING, SET_FEATURE_ON_PROCESS, FALSE), S_OK);
  EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_TABBED_BROWSING, GET_FEATURE_FROM_PROCESS), S_FALSE);
  // An unknown feature value such as 99 is refused with E_INVALIDARG.
  EXPECT_EQ(CoInternetSetFeatureEnabled(static_cast<INTERNETFEATURELIST>(99), SET_FEATURE_ON_PROCESS, TRUE),
            E_INVALIDARG);

  // A cookie needs a name: given, or in front of the value.
  EXPECT_TRUE(InternetSetCookieW(u"http://127.0.0.1/", nullptr, u"a=b; path=/"));
  // "novalue" has no '=', so with no name argument there is no cookie name and the call fails.
  EXPECT_FALSE(InternetSetCookieW(u"http://127.0.0.1/", nullptr, u"novalue"));
}
