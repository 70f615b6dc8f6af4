// The URL moniker layer's process-wide state: feature controls, the internet session and its
// name-space registrations, the cookies given to InternetSetCookieW, the security manager, IUri, and
// the download threads on which paused requests are handled.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tarn-core.h"
#include "urlmon.h"
#include "urlmon_internal.h"
#include "webbrowser_control.h"

namespace velloc {

using nlohmann::json;

namespace {

// One mutex guards the feature flags, the factory map and the cookie list. Every reader and writer
// in this file takes it before touching any of them.
struct SessionState {
  std::mutex mutex;
  // Indexed by INTERNETFEATURELIST value and all false at start. CoInternetSetFeatureEnabled
  // writes it and Urlmon_FeatureEnabled reads it, and both reject indexes outside [0,
  // FEATURE_ENTRY_COUNT).
  bool features[FEATURE_ENTRY_COUNT] = {};
  std::map<std::string, IClassFactory*> factories;  // scheme -> registered factory (counted)
  struct Cookie {
    std::string url, name, value, path, domain;
    bool secure = false, httpOnly = false;
  };
  // At most one entry per (url, name) pair, because InternetSetCookieW replaces a match in place.
  // Urlmon_ApplyCookies replays them into a page.
  std::vector<Cookie> cookies;
};

// Heap-allocated and never deleted, so the mutex stays valid for detached download threads and for
// callers that run after static destructors.
SessionState& State() {
  static SessionState* state = new SessionState;  // used until process end by late threads
  return *state;
}

// Casts each byte to unsigned char before std::tolower, because passing a negative char, such as a
// byte of a multibyte UTF-8 sequence, is undefined behaviour; other bytes keep their value.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips only spaces and tabs, not other whitespace. " a b\t" gives "a b", and an all-blank string
// gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// ---- Download threads --------------------------------------------------------------------------
class DownloadThreads {
 public:
  // Leaked on purpose like State(), since the detached workers capture this and keep running until
  // the process exits.
  static DownloadThreads& Instance() {
    static DownloadThreads* threads = new DownloadThreads;  // never joined: they outlive static teardown
    return *threads;
  }
  // Queues the work first, then starts a new detached worker only if none is idle and fewer than
  // kMaxThreads exist. The notify happens after the lock is released, so the woken worker does not
  // block at once on the mutex.
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(work));
      // For example, the first Post sees idle_ 0 and threads_ 0 and starts a worker. A fifth Post
      // while four workers are busy only queues, and the job waits for one of them to finish.
      if (idle_ == 0 && threads_ < kMaxThreads) {
        threads_++;
        std::thread([this] { Run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  static constexpr int kMaxThreads = 4;
  // Each worker loops forever, so threads_ only grows, up to four. idle_ counts the workers
  // blocked in wait, which Post reads to decide whether to spawn. The lock is dropped while the
  // work runs so Post and other workers can proceed, and a std::exception thrown by the work is
  // logged rather than ending the loop.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      idle_++;
      // The predicate handles spurious wakeups, and also the case where another worker took the
      // job that caused the notify.
      wake_.wait(lock, [this] { return !queue_.empty(); });
      idle_--;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        work();
      } catch (const std::exception& e) {
        DEBUG_LOG("Error: Download thread work failed: %s\n", e.what());
      }
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

// ---- Session object ----------------------------------------------------------------------------
class InternetSession final : public IInternetSession {
 public:
  // Hands out the pointer without AddRef, because reference counts on this object are constants.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IInternetSession) return E_NOINTERFACE;
    *object = static_cast<IInternetSession*>(this);
    return S_OK;  // process-wide, never freed
  }
  // Fixed counts: the single instance made by CoInternetGetSession lives for the whole process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Accepts only "http" and "https", compared case-insensitively. The CLSID, pattern list and
  // flags are ignored.
  HRESULT RegisterNameSpace(IClassFactory* factory, REFCLSID, LPCOLESTR scheme, ULONG, const LPCOLESTR*,
                            DWORD) override {
    if (!factory || !scheme) return E_INVALIDARG;
    const std::string name = Lower(Utf16ToUtf8(std::u16string(scheme)));
    if (name != "http" && name != "https") return E_INVALIDARG;  // only these travel through the browser
    // AddRef comes before the swap and the old factory's Release after the unlock. If the same
    // factory is registered again, its count goes up before it drops, so it stays alive, and no
    // Release runs under the session mutex.
    factory->AddRef();
    IClassFactory* old = nullptr;
    {
      auto& s = State();
      std::lock_guard<std::mutex> hold(s.mutex);
      // operator[] inserts a null entry on first registration, so old stays null and nothing is
      // released.
      old = s.factories[name];
      s.factories[name] = factory;
    }
    if (old) old->Release();
    return S_OK;
  }
  // A null factory removes whatever is registered for the scheme. A non-null factory must match
  // the registered one. An unknown scheme or a mismatch returns E_INVALIDARG and leaves the map
  // unchanged.
  HRESULT UnregisterNameSpace(IClassFactory* factory, LPCOLESTR scheme) override {
    if (!scheme) return E_INVALIDARG;
    const std::string name = Lower(Utf16ToUtf8(std::u16string(scheme)));
    IClassFactory* old = nullptr;
    {
      auto& s = State();
      std::lock_guard<std::mutex> hold(s.mutex);
      auto it = s.factories.find(name);
      if (it == s.factories.end() || (factory && it->second != factory)) return E_INVALIDARG;
      old = it->second;
      s.factories.erase(it);
    }
    // Drops the reference taken in RegisterNameSpace, outside the lock.
    old->Release();
    return S_OK;
  }
  // MIME filters, bindings and session options are not supported.
  HRESULT RegisterMimeFilter(IClassFactory*, REFCLSID, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT UnregisterMimeFilter(IClassFactory*, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT CreateBinding(void*, LPCOLESTR, IUnknown*, IUnknown**, IInternetProtocol**, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT SetSessionOption(DWORD, void*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetSessionOption(DWORD, void*, DWORD*, DWORD) override { return E_NOTIMPL; }
};

// ---- Security manager: the browser applies its own policy --------------------------------------
class SecurityManager final : public IInternetSecurityManagerEx2 {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Every accepted IID gets the same pointer, cast through IInternetSecurityManagerEx2, which
    // derives from the older two interfaces.
    if (riid != IID_IUnknown && riid != IID_IInternetSecurityManager && riid != IID_IInternetSecurityManagerEx &&
        riid != IID_IInternetSecurityManagerEx2)
      return E_NOINTERFACE;
    *object = static_cast<IInternetSecurityManagerEx2*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  HRESULT SetSecuritySite(IInternetSecurityMgrSite*) override { return S_OK; }
  HRESULT GetSecuritySite(IInternetSecurityMgrSite** site) override {
    if (site) *site = nullptr;
    return E_NOTIMPL;
  }
  // Every URL maps to zone 3, whatever the URL or flags.
  HRESULT MapUrlToZone(LPCOLESTR, DWORD* zone, DWORD) override {
    if (!zone) return E_POINTER;
    *zone = 3;  // the Internet zone
    return S_OK;
  }
  // INET_E_DEFAULT_ACTION from these methods tells the caller to apply its default policy.
  HRESULT GetSecurityId(LPCOLESTR, BYTE*, DWORD*, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
  HRESULT ProcessUrlAction(LPCOLESTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT QueryCustomPolicy(LPCOLESTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT SetZoneMapping(DWORD, LPCOLESTR, DWORD) override { return E_NOTIMPL; }
  HRESULT GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }
  HRESULT ProcessUrlActionEx(LPCOLESTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD, DWORD*) override {
    return INET_E_DEFAULT_ACTION;
  }
  // Clears the mapped-URL output, then reuses MapUrlToZone, so the IUri is not read.
  HRESULT MapUrlToZoneEx2(IUri*, DWORD* zone, DWORD, LPOLESTR* mapped, DWORD*) override {
    if (mapped) *mapped = nullptr;
    return MapUrlToZone(nullptr, zone, 0);
  }
  HRESULT ProcessUrlActionEx2(IUri*, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD_PTR, DWORD*) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT GetSecurityIdEx2(IUri*, BYTE*, DWORD*, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
  HRESULT QueryCustomPolicyEx2(IUri*, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD_PTR) override {
    return INET_E_DEFAULT_ACTION;
  }

 private:
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
};

// ---- IUri over a text --------------------------------------------------------------------------
class SimpleUri final : public IUri {
 public:
  // Keeps the text unparsed. Whole-URI getters return it, component getters return an empty string
  // with S_FALSE, and the scheme is whatever precedes the first colon.
  explicit SimpleUri(std::u16string text) : text_(std::move(text)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QuerySingleInterface(static_cast<IUri*>(this), riid, object, {&IID_IUri});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Release(this); }
  // The property id is ignored, so every string property is the whole text.
  HRESULT GetPropertyBSTR(DWORD, BSTR* value, DWORD) override { return Whole(value); }
  HRESULT GetPropertyLength(DWORD, DWORD* length, DWORD) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(text_.size());
    return S_OK;
  }
  HRESULT GetPropertyDWORD(DWORD, DWORD*, DWORD) override { return E_NOTIMPL; }
  // Reports no property as present, consistent with the component getters returning nothing.
  HRESULT HasProperty(DWORD, BOOL* has) override {
    if (has) *has = FALSE;
    return S_OK;
  }
  HRESULT GetAbsoluteUri(BSTR* value) override { return Whole(value); }
  HRESULT GetAuthority(BSTR* value) override { return None(value); }
  HRESULT GetDisplayUri(BSTR* value) override { return Whole(value); }
  HRESULT GetDomain(BSTR* value) override { return None(value); }
  HRESULT GetExtension(BSTR* value) override { return None(value); }
  HRESULT GetFragment(BSTR* value) override { return None(value); }
  HRESULT GetHost(BSTR* value) override { return None(value); }
  HRESULT GetPassword(BSTR* value) override { return None(value); }
  HRESULT GetPath(BSTR* value) override { return None(value); }
  HRESULT GetPathAndQuery(BSTR* value) override { return None(value); }
  HRESULT GetQuery(BSTR* value) override { return None(value); }
  HRESULT GetRawUri(BSTR* value) override { return Whole(value); }
  HRESULT GetSchemeName(BSTR* value) override {
    if (!value) return E_POINTER;
    size_t colon = text_.find(u':');
    *value = SysAllocStringLen(text_.data(), static_cast<UINT>(colon == std::u16string::npos ? 0 : colon));
    return S_OK;
  }
  HRESULT GetUserInfo(BSTR* value) override { return None(value); }
  HRESULT GetUserName(BSTR* value) override { return None(value); }
  HRESULT GetHostType(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetPort(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetScheme(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetZone(DWORD* zone) override {
    if (zone) *zone = 3;
    return S_OK;
  }
  HRESULT GetProperties(DWORD* flags) override {
    if (flags) *flags = 0;
    return S_OK;
  }
  // Equal only if the other URI's absolute form matches this text exactly, case included. A null
  // other, or a failed call, leaves FALSE with S_OK.
  HRESULT IsEqual(IUri* other, BOOL* equal) override {
    if (!equal) return E_POINTER;
    *equal = FALSE;
    BSTR b = nullptr;
    if (other && SUCCEEDED(other->GetAbsoluteUri(&b)) && b)
      *equal = std::u16string(b, SysStringLen(b)) == text_;
    SysFreeString(b);
    return S_OK;
  }

 private:
  // Length-based allocation copies the text exactly, embedded null characters included.
  HRESULT Whole(BSTR* value) {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return S_OK;
  }
  // S_FALSE with an empty string signals the component is absent.
  HRESULT None(BSTR* value) {
    if (!value) return E_POINTER;
    *value = SysAllocString(u"");
    return S_FALSE;
  }
  friend class velloc::RefCount;  // deletes the object on its last release
  RefCount refs_;
  std::u16string text_;
};

}  // namespace

// ---- Shared with the interception and the control ----------------------------------------------
bool Urlmon_InterceptionEnabled() {
  // True as soon as any scheme has a factory registered.
  auto& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return !s.factories.empty();
}

ComPtr<IClassFactory> Urlmon_FactoryFor(const std::string& scheme) {
  auto& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Lowercases the lookup so "HTTP" finds the factory registered as "http".
  auto it = s.factories.find(Lower(scheme));
  return it == s.factories.end() ? ComPtr<IClassFactory>() : ComPtr<IClassFactory>(it->second);
}

void Urlmon_PostWork(std::function<void()> work) { DownloadThreads::Instance().Post(std::move(work)); }

// Copies the list under the lock, then makes the page calls without it, so a slow page does not
// block InternetSetCookieW. Each cookie is a separate call, and a CdpError on one is logged and
// the rest still go through.
void Urlmon_ApplyCookies(PageSession& page) {
  std::vector<SessionState::Cookie> cookies;
  {
    auto& s = State();
    std::lock_guard<std::mutex> hold(s.mutex);
    cookies = s.cookies;
  }
  for (const auto& c : cookies) {
    // Optional fields are sent only when set, so the page derives the rest from the URL.
    json params = {{"name", c.name}, {"value", c.value}, {"url", c.url}};
    if (!c.path.empty()) params["path"] = c.path;
    if (!c.domain.empty()) params["domain"] = c.domain;
    if (c.secure) params["secure"] = true;
    if (c.httpOnly) params["httpOnly"] = true;
    try {
      page.Call("Network.setCookie", params, kPageQuickTimeout);
    } catch (const CdpError& e) {
      DEBUG_LOG("Error: Cannot set cookie [%s]: %s\n", c.name.c_str(), e.what());
    }
  }
}

bool Urlmon_FeatureEnabled(INTERNETFEATURELIST feature) {
  // Out-of-range features read as disabled, matching the E_INVALIDARG the setter returns for them.
  if (feature < 0 || feature >= FEATURE_ENTRY_COUNT) return false;
  auto& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.features[feature];
}

}  // namespace velloc

using velloc::State;

// The flags argument is ignored: one process-wide flag per feature.
HRESULT CoInternetSetFeatureEnabled(INTERNETFEATURELIST feature, DWORD, BOOL enable) {
  if (feature < 0 || feature >= FEATURE_ENTRY_COUNT) return E_INVALIDARG;
  auto& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.features[feature] = enable != FALSE;
  return S_OK;
}

// S_FALSE covers both a disabled feature and an out-of-range one.
HRESULT CoInternetIsFeatureEnabled(INTERNETFEATURELIST feature, DWORD) {
  return velloc::Urlmon_FeatureEnabled(feature) ? S_OK : S_FALSE;
}

HRESULT CoInternetGetSession(DWORD, IInternetSession** session, DWORD) {
  if (!session) return E_POINTER;
  // One instance for the process, handed out without AddRef since its counts are fixed.
  static velloc::InternetSession* instance = new velloc::InternetSession;
  *session = instance;
  return S_OK;
}

// Each call makes a new manager, which RefCount deletes on its last release.
HRESULT CoInternetCreateSecurityManager(IServiceProvider*, IInternetSecurityManager** manager, DWORD) {
  if (!manager) return E_POINTER;
  *manager = new velloc::SecurityManager;
  return S_OK;
}

// Rejects null or empty text. Flags are ignored and the text is not validated.
HRESULT CreateUri(LPCOLESTR uri, DWORD, DWORD_PTR, IUri** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!uri || !*uri) return E_INVALIDARG;
  *result = new velloc::SimpleUri(std::u16string(uri));
  return S_OK;
}

BOOL InternetSetCookieW(LPCOLESTR url, LPCOLESTR name, LPCOLESTR data) {
  if (!url || !data) return FALSE;
  velloc::SessionState::Cookie cookie;
  cookie.url = velloc::Utf16ToUtf8(std::u16string(url));
  std::string text = velloc::Utf16ToUtf8(std::u16string(data));
  // "value; attribute=...; ..." (or "name=value; ..." when no name is given).
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= test also emits a final empty part. "a=b;" gives ["a=b", ""], and "" gives [""], so
  // parts is never empty.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(velloc::Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  cookie.name = name ? velloc::Utf16ToUtf8(std::u16string(name)) : "";
  cookie.value = parts.empty() ? "" : parts[0];
  // With no name given, the first part splits at its first '='. "sid=42; path=/" gives name "sid"
  // and value "42". Without '=' the call fails.
  if (cookie.name.empty()) {
    size_t eq = cookie.value.find('=');
    if (eq == std::string::npos) return FALSE;
    cookie.name = velloc::Trim(cookie.value.substr(0, eq));
    cookie.value = cookie.value.substr(eq + 1);
  }
  if (cookie.name.empty()) return FALSE;
  for (size_t i = 1; i < parts.size(); i++) {
    // Only the key is lowercased. Lowercasing keeps the length, so eq found in the original part
    // indexes both strings. "Path=/App" gives key "path" and value "/App", and "Secure" with no
    // '=' gives key "secure". Other attributes, such as expires, are ignored.
    std::string attribute = velloc::Lower(parts[i]);
    size_t eq = parts[i].find('=');
    std::string key = velloc::Trim(attribute.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : velloc::Trim(parts[i].substr(eq + 1));
    if (key == "path") cookie.path = value;
    if (key == "domain") cookie.domain = value;
    if (key == "secure") cookie.secure = true;
    if (key == "httponly") cookie.httpOnly = true;
  }
  auto& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  // A cookie with the same url and name is replaced whole, so earlier path, domain or flags not
  // repeated are lost.
  for (auto& c : s.cookies) {
    if (c.url == cookie.url && c.name == cookie.name) {
      c = cookie;
      return TRUE;
    }
  }
  s.cookies.push_back(cookie);
  return TRUE;
}
