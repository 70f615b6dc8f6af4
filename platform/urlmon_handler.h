// The platform's real http/https handler, the class behind CLSID_HttpProtocol and CLSID_HttpSProtocol.
// The platform starts one per request (IInternetProtocol::Start, which only binds it to its sink) and
// hands it each paused response of the request with Continue: the response travels as the
// PROTOCOLDATA's data, and Continue's result is the handler's verdict on it. A protocol object in
// front of the handler (the registered factory's) forwards both unchanged.
#pragma once

#include <string>

#include "urlmon.h"

namespace velloc {

// One response the browser paused, as the handler is given it.
struct PausedResponse {
  std::string url;                 // of the request
  std::string requestHeaderBlock;  // "Name: value\r\n..."
  int status = 0;
  std::string headerBlock;  // the head as the server sent it
  std::string contentType;  // the Content-Type header, parameters and all
  std::string contentLength;
  std::string location;     // the Location header
  std::string errorReason;  // set when no response came (the browser's reason); nothing else is
};

// The handler's verdicts, as Continue returns them.
// The browser goes on, and the request ends with this response.
inline constexpr HRESULT kResponseGoesOn = S_OK;
// The browser goes on to the redirect target; the same protocol object gets the target's response.
inline constexpr HRESULT kResponseRedirected = E_PENDING;
// Refused (aborted, or a report was refused): the browser fails the request. Every other failure is
// the protocol object's own and refuses nothing.
inline constexpr HRESULT kResponseRefused = E_ABORT;

// The data Continue carries for a response; it points at `response`.
PROTOCOLDATA Urlmon_ResponseData(const PausedResponse& response);

// Registers the handler's class objects (CLSID_HttpProtocol, CLSID_HttpSProtocol) once.
void Urlmon_RegisterHandlers();

}  // namespace velloc
