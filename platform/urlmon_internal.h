// What the URL moniker layer's files share: the registered factories and the feature table.
#pragma once

#include <string>

#include "com.h"
#include "urlmon.h"

namespace velloc {

// The factory registered for a scheme ("http", "https"), or null.
ComPtr<IClassFactory> Urlmon_FactoryFor(const std::string& scheme);
bool Urlmon_FeatureEnabled(INTERNETFEATURELIST feature);
// The WinINet problem code of a browser certificate error ("ERR_CERT_DATE_INVALID" -> 12037).
DWORD Urlmon_CertificateProblem(const std::string& errorType);

}  // namespace velloc
