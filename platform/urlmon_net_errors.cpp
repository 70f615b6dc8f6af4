// What the browser's network errors are called here: the navigation error code of a failed document
// load, and the WinINet problem code of a certificate the browser distrusts.
#include <string>

#include "urlmon_internal.h"
#include "webbrowser.h"

HRESULT WebBrowser_NetErrorCode(const char* errorText) {
  if (!errorText) return 0;
  const std::string e = errorText;
  auto is = [&](const char* name) { return e == std::string("net::") + name; };
  auto starts = [&](const char* prefix) { return e.rfind(std::string("net::") + prefix, 0) == 0; };
  if (is("ERR_ABORTED") || is("ERR_BLOCKED_BY_CLIENT")) return 0;
  if (is("ERR_NAME_NOT_RESOLVED") || is("ERR_NAME_RESOLUTION_FAILED") || is("ERR_ADDRESS_INVALID"))
    return INET_E_RESOURCE_NOT_FOUND;
  if (is("ERR_CONNECTION_REFUSED") || is("ERR_CONNECTION_FAILED") || is("ERR_ADDRESS_UNREACHABLE") ||
      is("ERR_UNSAFE_PORT") || is("ERR_INTERNET_DISCONNECTED") || is("ERR_NETWORK_ACCESS_DENIED"))
    return INET_E_CANNOT_CONNECT;
  if (is("ERR_CONNECTION_TIMED_OUT") || is("ERR_TIMED_OUT")) return INET_E_CONNECTION_TIMEOUT;
  if (is("ERR_INVALID_URL")) return INET_E_INVALID_URL;
  if (is("ERR_UNKNOWN_URL_SCHEME") || is("ERR_DISALLOWED_URL_SCHEME")) return INET_E_UNKNOWN_PROTOCOL;
  if (starts("ERR_CERT_")) return INET_E_INVALID_CERTIFICATE;
  if (starts("ERR_SSL_") || is("ERR_BAD_SSL_CLIENT_AUTH_CERT")) return INET_E_SECURITY_PROBLEM;
  if (is("ERR_TOO_MANY_REDIRECTS") || is("ERR_UNSAFE_REDIRECT") || is("ERR_INVALID_REDIRECT"))
    return INET_E_REDIRECT_FAILED;
  if (is("ERR_INVALID_AUTH_CREDENTIALS") || is("ERR_UNEXPECTED_PROXY_AUTH")) return INET_E_AUTHENTICATION_REQUIRED;
  if (is("ERR_FILE_NOT_FOUND")) return INET_E_OBJECT_NOT_FOUND;
  return INET_E_DOWNLOAD_FAILURE;
}

namespace velloc {

DWORD Urlmon_CertificateProblem(const std::string& errorType) {
  if (errorType == "ERR_CERT_DATE_INVALID") return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
  if (errorType == "ERR_CERT_COMMON_NAME_INVALID") return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  return ERROR_INTERNET_INVALID_CA;  // the authority, and every other reason to distrust the certificate
}

}  // namespace velloc
