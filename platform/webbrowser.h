// The rendering control of this platform: headless Chromium behind the WebBrowser control's
// interfaces. OleCreate with CLSID_WebBrowser makes one; these are the entry points around it.
#pragma once

#include "mshtml.h"

// Creates a control hosted by site (may be null) and returns riid of it.
HRESULT WebBrowser_CreateInstance(IOleClientSite* site, REFIID riid, void** object);

// The NavigateError code for a failed document load with the browser's net error text
// ("net::ERR_CONNECTION_REFUSED" -> INET_E_CANNOT_CONNECT); 0 when the failure is no navigation error
// (the load was aborted: stopped, replaced, turned into a download, refused by the protocol filter).
HRESULT WebBrowser_NetErrorCode(const char* errorText);

// Controls alive in this process (diagnostics and tests).
int WebBrowser_LiveCount(void);
