// The URL moniker layer: process-wide feature controls, the internet session with its name-space
// registration, the protocol handler interfaces and the sink, bind-information and negotiation
// interfaces of a download, the security manager, and the cookie store entry point.
//
// How requests travel here: once a factory is registered for "http" or "https", every request of the
// process's rendering controls pauses in the browser and is handed, on one of the platform's download
// threads (never the thread that reads the browser's pipe), to a protocol object made by that factory.
// The platform starts it with its own sink and bind information, then hands it each paused response
// with Continue (urlmon_handler.h). The real handler behind CLSID_HttpProtocol / CLSID_HttpSProtocol
// (CoGetClassObject) is the browser's network stack: it reports to the sink it was started with, in
// this order for one response:
//   IHttpNegotiate::BeginningTransaction (from the sink's service provider),
//   IHttpNegotiate::OnResponse(status, "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n", ...),
//   ReportProgress(BINDSTATUS_REDIRECTING, Location) for a 3xx response, after which the same protocol
//     object gets the redirected request's response,
//   or ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, type without parameters),
//   ReportData(BSCF_LASTDATANOTIFICATION...), ReportResult(S_OK or the failure).
// An Abort on the protocol object (or a failing report) refuses the response in the browser.
// Credentials are asked through IAuthenticate from the request's services (the protocol object's, or
// the platform sink's, which are the container's), certificate problems through IHttpSecurity from
// the container. The platform's sink also answers IWindowForBindingUI with the rendering control's
// window (a child of the engine window).
#pragma once

#include "com_ole.h"

struct IUri;
struct IInternetProtocolSink;
struct IInternetBindInfo;

typedef union {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef union {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

struct PROTOCOLDATA {
  DWORD grfFlags;
  DWORD dwState;
  void* pData;
  ULONG cbData;
};

struct BINDINFO {
  ULONG cbSize;
  LPOLESTR szExtraInfo;
  DWORD reserved[12];  // STGMEDIUM stays out of our reach
  DWORD grfBindInfoF;
  DWORD dwBindVerb;
  LPOLESTR szCustomVerb;
  DWORD cbstgmedData;
  DWORD dwOptions;
  DWORD dwOptionsFlags;
  DWORD dwCodePage;
  void* securityAttributes[3];
  IID iid;
  IUnknown* pUnk;
  DWORD dwReserved;
};

#define BINDVERB_GET 0
#define BINDVERB_POST 1

// ReportProgress codes.
#define BINDSTATUS_FINDINGRESOURCE 1
#define BINDSTATUS_CONNECTING 2
#define BINDSTATUS_REDIRECTING 3
#define BINDSTATUS_BEGINDOWNLOADDATA 4
#define BINDSTATUS_DOWNLOADINGDATA 5
#define BINDSTATUS_ENDDOWNLOADDATA 6
#define BINDSTATUS_SENDINGREQUEST 11
#define BINDSTATUS_MIMETYPEAVAILABLE 13
#define BINDSTATUS_CACHEFILENAMEAVAILABLE 14
#define BINDSTATUS_RAWMIMETYPE 32

// ReportData flags.
#define BSCF_FIRSTDATANOTIFICATION 0x01
#define BSCF_INTERMEDIATEDATANOTIFICATION 0x02
#define BSCF_LASTDATANOTIFICATION 0x04
#define BSCF_DATAFULLYAVAILABLE 0x08

// Start flags.
#define PI_PARSE_URL 0x1
#define PI_FILTER_MODE 0x2
#define PI_FORCE_ASYNC 0x4

// Bind strings.
#define BINDSTRING_HEADERS 1
#define BINDSTRING_ACCEPT_MIMES 2
#define BINDSTRING_USER_AGENT 4
#define BINDSTRING_POST_COOKIE 5
#define BINDSTRING_URL 13
#define BINDSTRING_FLAG_BIND_TO_OBJECT 14

// Features of CoInternetSetFeatureEnabled.
typedef enum {
  FEATURE_OBJECT_CACHING = 0,
  FEATURE_ZONE_ELEVATION = 1,
  FEATURE_MIME_HANDLING = 2,
  FEATURE_MIME_SNIFFING = 3,
  FEATURE_WINDOW_RESTRICTIONS = 4,
  FEATURE_WEBOC_POPUPMANAGEMENT = 5,
  FEATURE_BEHAVIORS = 6,
  FEATURE_DISABLE_MK_PROTOCOL = 7,
  FEATURE_LOCALMACHINE_LOCKDOWN = 8,
  FEATURE_SECURITYBAND = 9,
  FEATURE_RESTRICT_ACTIVEXINSTALL = 10,
  FEATURE_VALIDATE_NAVIGATE_URL = 11,
  FEATURE_RESTRICT_FILEDOWNLOAD = 12,
  FEATURE_ADDON_MANAGEMENT = 13,
  FEATURE_PROTOCOL_LOCKDOWN = 14,
  FEATURE_HTTP_USERNAME_PASSWORD_DISABLE = 15,
  FEATURE_SAFE_BINDTOOBJECT = 16,
  FEATURE_UNC_SAVEDFILECHECK = 17,
  FEATURE_GET_URL_DOM_FILEPATH_UNENCODED = 18,
  FEATURE_TABBED_BROWSING = 19,
  FEATURE_SSLUX = 20,
  FEATURE_DISABLE_NAVIGATION_SOUNDS = 21,
  FEATURE_DISABLE_LEGACY_COMPRESSION = 22,
  FEATURE_FORCE_ADDR_AND_STATUS = 23,
  FEATURE_XMLHTTP = 24,
  FEATURE_DISABLE_TELNET_PROTOCOL = 25,
  FEATURE_FEEDS = 26,
  FEATURE_BLOCK_INPUT_PROMPTS = 27,
  FEATURE_ENTRY_COUNT = 28,
} INTERNETFEATURELIST;

#define SET_FEATURE_ON_THREAD 0x1
#define SET_FEATURE_ON_PROCESS 0x2
#define GET_FEATURE_FROM_THREAD 0x1
#define GET_FEATURE_FROM_PROCESS 0x2

// WinINet codes of certificate and redirect problems (IHttpSecurity::OnSecurityProblem).
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038
#define ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR 12039
#define ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR 12040
#define ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED 12044
#define ERROR_INTERNET_INVALID_CA 12045
#define ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION 12168

// IWinInetHttpInfo::QueryInfo levels.
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_RAW_HEADERS_CRLF 22
#define HTTP_QUERY_FLAG_NUMBER 0x20000000

// ---- Protocol handler --------------------------------------------------------------------------
struct IInternetProtocolRoot : IUnknown {
  virtual HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                        HANDLE_PTR reserved) = 0;
  virtual HRESULT Continue(PROTOCOLDATA* data) = 0;
  virtual HRESULT Abort(HRESULT reason, DWORD options) = 0;
  virtual HRESULT Terminate(DWORD options) = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT Resume() = 0;
};

struct IInternetProtocol : IInternetProtocolRoot {
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT LockRequest(DWORD options) = 0;
  virtual HRESULT UnlockRequest() = 0;
};

struct IInternetProtocolEx : IInternetProtocol {
  virtual HRESULT StartEx(IUri* uri, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                          HANDLE_PTR reserved) = 0;
};

struct IInternetProtocolSink : IUnknown {
  virtual HRESULT Switch(PROTOCOLDATA* data) = 0;
  virtual HRESULT ReportProgress(ULONG status, LPCOLESTR text) = 0;
  virtual HRESULT ReportData(DWORD flags, ULONG progress, ULONG progressMax) = 0;
  virtual HRESULT ReportResult(HRESULT result, DWORD error, LPCOLESTR text) = 0;
};

struct IInternetBindInfo : IUnknown {
  virtual HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) = 0;
  // Strings come back as CoTaskMemAlloc text owned by the caller.
  virtual HRESULT GetBindString(ULONG kind, LPOLESTR* strings, ULONG count, ULONG* fetched) = 0;
};

struct IHttpNegotiate : IUnknown {
  virtual HRESULT BeginningTransaction(LPCOLESTR url, LPCOLESTR headers, DWORD reserved,
                                       LPOLESTR* additionalHeaders) = 0;
  virtual HRESULT OnResponse(DWORD code, LPCOLESTR responseHeaders, LPCOLESTR requestHeaders,
                             LPOLESTR* additionalRequestHeaders) = 0;
};

struct IHttpNegotiate2 : IHttpNegotiate {
  virtual HRESULT GetRootSecurityId(BYTE* securityId, DWORD* size, DWORD_PTR reserved) = 0;
};

typedef DWORD PARSEACTION;
typedef DWORD QUERYOPTION;

struct IInternetProtocolInfo : IUnknown {
  virtual HRESULT ParseUrl(LPCOLESTR url, PARSEACTION action, DWORD flags, LPOLESTR result, DWORD size,
                           DWORD* written, DWORD reserved) = 0;
  virtual HRESULT CombineUrl(LPCOLESTR base, LPCOLESTR relative, DWORD flags, LPOLESTR result, DWORD size,
                             DWORD* written, DWORD reserved) = 0;
  virtual HRESULT CompareUrl(LPCOLESTR url1, LPCOLESTR url2, DWORD flags) = 0;
  virtual HRESULT QueryInfo(LPCOLESTR url, QUERYOPTION option, DWORD flags, void* buffer, DWORD size,
                            DWORD* written, DWORD reserved) = 0;
};

struct IInternetThreadSwitch : IUnknown {
  virtual HRESULT Prepare() = 0;
  virtual HRESULT Continue() = 0;
};

struct IInternetPriority : IUnknown {
  virtual HRESULT SetPriority(LONG priority) = 0;
  virtual HRESULT GetPriority(LONG* priority) = 0;
};

struct IWinInetInfo : IUnknown {
  virtual HRESULT QueryOption(DWORD option, void* buffer, DWORD* size) = 0;
};

struct IWinInetHttpInfo : IWinInetInfo {
  virtual HRESULT QueryInfo(DWORD option, void* buffer, DWORD* size, DWORD* flags, DWORD* reserved) = 0;
};

// A parsed URL; only the whole text is read by this system.
struct IUri : IUnknown {
  virtual HRESULT GetPropertyBSTR(DWORD property, BSTR* value, DWORD flags) = 0;
  virtual HRESULT GetPropertyLength(DWORD property, DWORD* length, DWORD flags) = 0;
  virtual HRESULT GetPropertyDWORD(DWORD property, DWORD* value, DWORD flags) = 0;
  virtual HRESULT HasProperty(DWORD property, BOOL* has) = 0;
  virtual HRESULT GetAbsoluteUri(BSTR* uri) = 0;
  virtual HRESULT GetAuthority(BSTR* value) = 0;
  virtual HRESULT GetDisplayUri(BSTR* value) = 0;
  virtual HRESULT GetDomain(BSTR* value) = 0;
  virtual HRESULT GetExtension(BSTR* value) = 0;
  virtual HRESULT GetFragment(BSTR* value) = 0;
  virtual HRESULT GetHost(BSTR* value) = 0;
  virtual HRESULT GetPassword(BSTR* value) = 0;
  virtual HRESULT GetPath(BSTR* value) = 0;
  virtual HRESULT GetPathAndQuery(BSTR* value) = 0;
  virtual HRESULT GetQuery(BSTR* value) = 0;
  virtual HRESULT GetRawUri(BSTR* value) = 0;
  virtual HRESULT GetSchemeName(BSTR* value) = 0;
  virtual HRESULT GetUserInfo(BSTR* value) = 0;
  virtual HRESULT GetUserName(BSTR* value) = 0;
  virtual HRESULT GetHostType(DWORD* value) = 0;
  virtual HRESULT GetPort(DWORD* value) = 0;
  virtual HRESULT GetScheme(DWORD* value) = 0;
  virtual HRESULT GetZone(DWORD* value) = 0;
  virtual HRESULT GetProperties(DWORD* flags) = 0;
  virtual HRESULT IsEqual(IUri* other, BOOL* equal) = 0;
};

struct IInternetSession : IUnknown {
  // Routes the scheme's requests of this process through protocol objects of the factory.
  virtual HRESULT RegisterNameSpace(IClassFactory* factory, REFCLSID clsid, LPCOLESTR scheme, ULONG patternCount,
                                    const LPCOLESTR* patterns, DWORD reserved) = 0;
  virtual HRESULT UnregisterNameSpace(IClassFactory* factory, LPCOLESTR scheme) = 0;
  virtual HRESULT RegisterMimeFilter(IClassFactory* factory, REFCLSID clsid, LPCOLESTR type) = 0;
  virtual HRESULT UnregisterMimeFilter(IClassFactory* factory, LPCOLESTR type) = 0;
  virtual HRESULT CreateBinding(void* context, LPCOLESTR url, IUnknown* outer, IUnknown** unknown,
                                IInternetProtocol** protocol, DWORD options) = 0;
  virtual HRESULT SetSessionOption(DWORD option, void* buffer, DWORD size, DWORD reserved) = 0;
  virtual HRESULT GetSessionOption(DWORD option, void* buffer, DWORD* size, DWORD reserved) = 0;
};

struct IInternetSecurityMgrSite;
struct IEnumString;

struct IInternetSecurityManager : IUnknown {
  virtual HRESULT SetSecuritySite(IInternetSecurityMgrSite* site) = 0;
  virtual HRESULT GetSecuritySite(IInternetSecurityMgrSite** site) = 0;
  virtual HRESULT MapUrlToZone(LPCOLESTR url, DWORD* zone, DWORD flags) = 0;
  virtual HRESULT GetSecurityId(LPCOLESTR url, BYTE* securityId, DWORD* size, DWORD_PTR reserved) = 0;
  virtual HRESULT ProcessUrlAction(LPCOLESTR url, DWORD action, BYTE* policy, DWORD policySize, BYTE* context,
                                   DWORD contextSize, DWORD flags, DWORD reserved) = 0;
  virtual HRESULT QueryCustomPolicy(LPCOLESTR url, REFGUID key, BYTE** policy, DWORD* policySize,
                                    BYTE* context, DWORD contextSize, DWORD reserved) = 0;
  virtual HRESULT SetZoneMapping(DWORD zone, LPCOLESTR pattern, DWORD flags) = 0;
  virtual HRESULT GetZoneMappings(DWORD zone, IEnumString** patterns, DWORD flags) = 0;
};

struct IInternetSecurityManagerEx : IInternetSecurityManager {
  virtual HRESULT ProcessUrlActionEx(LPCOLESTR url, DWORD action, BYTE* policy, DWORD policySize, BYTE* context,
                                     DWORD contextSize, DWORD flags, DWORD reserved, DWORD* outFlags) = 0;
};

struct IInternetSecurityManagerEx2 : IInternetSecurityManagerEx {
  virtual HRESULT MapUrlToZoneEx2(IUri* uri, DWORD* zone, DWORD flags, LPOLESTR* mappedUrl, DWORD* outFlags) = 0;
  virtual HRESULT ProcessUrlActionEx2(IUri* uri, DWORD action, BYTE* policy, DWORD policySize, BYTE* context,
                                      DWORD contextSize, DWORD flags, DWORD_PTR reserved, DWORD* outFlags) = 0;
  virtual HRESULT GetSecurityIdEx2(IUri* uri, BYTE* securityId, DWORD* size, DWORD_PTR reserved) = 0;
  virtual HRESULT QueryCustomPolicyEx2(IUri* uri, REFGUID key, BYTE** policy, DWORD* policySize, BYTE* context,
                                       DWORD contextSize, DWORD_PTR reserved) = 0;
};

// ---- Ids ---------------------------------------------------------------------------------------
extern const CLSID CLSID_HttpProtocol;
extern const CLSID CLSID_HttpSProtocol;
extern const IID IID_IInternetProtocolRoot;
extern const IID IID_IInternetProtocol;
extern const IID IID_IInternetProtocolEx;
extern const IID IID_IInternetProtocolSink;
extern const IID IID_IInternetBindInfo;
extern const IID IID_IHttpNegotiate;
extern const IID IID_IHttpNegotiate2;
extern const IID IID_IInternetProtocolInfo;
extern const IID IID_IInternetThreadSwitch;
extern const IID IID_IInternetPriority;
extern const IID IID_IWinInetInfo;
extern const IID IID_IWinInetHttpInfo;
extern const IID IID_IUri;
extern const IID IID_IInternetSession;
extern const IID IID_IInternetSecurityManager;
extern const IID IID_IInternetSecurityManagerEx;
extern const IID IID_IInternetSecurityManagerEx2;

// ---- Functions ---------------------------------------------------------------------------------
// Sets a feature for the process (SET_FEATURE_ON_PROCESS). Pop-up management and restricted file
// downloads change the browser's behaviour for controls created afterwards; the others are recorded.
HRESULT CoInternetSetFeatureEnabled(INTERNETFEATURELIST feature, DWORD flags, BOOL enable);
// S_OK when enabled, S_FALSE when not.
HRESULT CoInternetIsFeatureEnabled(INTERNETFEATURELIST feature, DWORD flags);
HRESULT CoInternetGetSession(DWORD mode, IInternetSession** session, DWORD reserved);
// A security manager that applies the browser's own zone policy (it answers INET_E_DEFAULT_ACTION).
HRESULT CoInternetCreateSecurityManager(IServiceProvider* site, IInternetSecurityManager** manager,
                                        DWORD reserved);
// An IUri over the text (no validation beyond a non-empty text).
HRESULT CreateUri(LPCOLESTR uri, DWORD flags, DWORD_PTR reserved, IUri** result);
// Puts a cookie into the browser's cookie store for the URL (applied before the next navigation of
// each rendering control). data is "value" or "value; attributes"; name may be empty when data holds
// "name=value".
BOOL InternetSetCookieW(LPCOLESTR url, LPCOLESTR name, LPCOLESTR data);
