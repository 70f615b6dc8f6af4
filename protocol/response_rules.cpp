// The filter's rules about responses, kept apart from the COM objects so they can be read and
// tested as they stand.
#include "response_rules.h"

#include <cstring>
#include <string_view>

#include "tarn-core.h"
#include "tarn-str.h"
#include "urlmon.h"

namespace {

// Compared exactly and case-sensitively by IsListed, so "Application/PDF" or a type with
// parameters such as "application/pdf; charset=x" is not in this list.
constexpr std::u16string_view kBlockedContentTypes[] = {
    u"application/pdf",   u"application/com",      u"application/dos-exe",      u"application/exe",
    u"application/x-exe", u"application/x-com",    u"application/x-msdownload", u"application/x-msdos-program",
};

constexpr std::u16string_view kFlashContentTypes[] = {
    u"application/x-shockwave-flash",
    u"flv-application/octet-stream",
};

// One row maps a WinINet problem code to its log text and the result handed back for it.
struct SecurityProblemRow {
  DWORD Problem;
  SecurityProblemAnswer Answer;
};

// Protocol_AnswerSecurityProblem scans these rows in order and stops at the first matching code,
// so a code listed twice would only ever get its first answer.
constexpr SecurityProblemRow kSecurityProblems[] = {
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, {"Security certificate date invalid", S_OK}},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, {"Security certificate cn invalid", S_OK}},
    {ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR, {"Http to https on redirect", S_OK}},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, {"Https to http on redirect", S_OK}},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, {"Client authorization certificate needed", RPC_E_RETRY}},
    {ERROR_INTERNET_INVALID_CA, {"Invalid certificate authority", S_OK}},
    {ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION, {"Http redirect needs confirmation", S_OK}},
};

// Linear scan over [begin, end); a null type is never listed.
bool IsListed(const char16_t* type, const std::u16string_view* begin, const std::u16string_view* end) {
  if (type == nullptr) return false;
  const std::u16string_view text(type);
  for (const std::u16string_view* entry = begin; entry != end; ++entry) {
    if (*entry == text) return true;
  }
  return false;
}

// A CoTaskMemAlloc copy of text; null when the allocation fails.
LPOLESTR TaskCopy(const char16_t* text) {
  // A null text is copied as the empty text rather than returned as null, so a null result means
  // only a failed allocation; for u"ab" the length is 2 and 6 bytes are allocated, the last two
  // for the terminator.
  const size_t length = text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

}  // namespace

bool Protocol_IsBlockedContentType(const char16_t* type) {
  return IsListed(type, std::begin(kBlockedContentTypes), std::end(kBlockedContentTypes));
}

bool Protocol_IsFlashContentType(const char16_t* type) {
  return IsListed(type, std::begin(kFlashContentTypes), std::end(kFlashContentTypes));
}

SecurityProblemAnswer Protocol_AnswerSecurityProblem(DWORD problem) {
  for (const SecurityProblemRow& row : kSecurityProblems) {
    if (row.Problem == problem) return row.Answer;
  }
  // Codes missing from the table get a generic log text and are still answered S_OK.
  return {"Unknown security problem", S_OK};
}

bool Protocol_IsPageRequest(const char16_t* requestUrl, const char16_t* navigatedUrl) {
  // Null or empty URLs end here with false before any comparison.
  if (requestUrl == nullptr || navigatedUrl == nullptr || requestUrl[0] == 0) return false;
  return Str_CompareNoCaseW(requestUrl, navigatedUrl) != 0;
}

bool Protocol_TakesResponseHeaders(VellocStruct* engine) {
  // A stopping engine takes no more headers, so headers that arrive after a stop request never
  // replace what it has.
  if (engine == nullptr || engine->StopRequested != 0) return false;
  const char16_t* stored = nullptr;
  Velloc_GetResponseHeadersPtr(engine, &stored);
  // A null or empty stored text both count as holding none yet; once a non-empty text is stored,
  // later responses are turned away.
  return stored == nullptr || stored[0] == 0;
}

HRESULT Protocol_HandCredentials(VellocStruct* engine, LPOLESTR* userName, LPOLESTR* password) {
  if (userName == nullptr || password == nullptr) return E_ACCESSDENIED;
  const char16_t* user = nullptr;
  const char16_t* secret = nullptr;
  Velloc_GetUsernamePtr(engine, &user);
  Velloc_GetPasswordPtr(engine, &secret);
  *userName = TaskCopy(user);
  *password = TaskCopy(secret);
  // Both copies are made before checking so that one failure frees the other; CoTaskMemFree
  // ignores a null pointer, so freeing both is fine whichever one failed.
  if (*userName == nullptr || *password == nullptr) {
    CoTaskMemFree(*userName);
    CoTaskMemFree(*password);
    *userName = nullptr;
    *password = nullptr;
    return E_ACCESSDENIED;
  }
  return S_OK;
}
