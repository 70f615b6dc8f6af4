// The decisions the protocol filter and the client site take about a response, as plain functions:
// which content types end a job, which mean Flash, how a certificate or redirect problem is
// answered, which request is the page's own, and how credentials are handed to the platform.
#pragma once

#include <cstdint>

#include "com.h"
#include "velloc_instance.h"

// "application/pdf", executables and the like: the job cannot capture them. Exact, case-sensitive.
bool Protocol_IsBlockedContentType(const char16_t* type);
bool Protocol_IsFlashContentType(const char16_t* type);

// The answer to a certificate or redirect problem (a WinINet problem code): its log text and the
// result for the platform. Only a request for a client certificate is not waved through.
struct SecurityProblemAnswer {
  const char* Text;
  HRESULT Result;
};
SecurityProblemAnswer Protocol_AnswerSecurityProblem(DWORD problem);

// Whether a request's URL is the page's own (the job's first top-level navigation), ignoring ASCII
// letter case. Empty or missing URLs never match.
bool Protocol_IsPageRequest(const char16_t* requestUrl, const char16_t* navigatedUrl);

// Whether a response's headers are the ones the engine keeps: the engine is not stopping and holds
// none yet, so only the job's first response reaches it.
bool Protocol_TakesResponseHeaders(VellocStruct* engine);

// Hands the engine's user name and password to the platform as CoTaskMemAlloc copies owned by the
// caller. E_ACCESSDENIED for a missing out pointer or a failed allocation (then nothing is handed
// out and both are null); S_OK otherwise, with empty texts for empty settings.
HRESULT Protocol_HandCredentials(VellocStruct* engine, LPOLESTR* userName, LPOLESTR* password);
