// Navigation events of the sink: the top-level browser and the first URL of the job, redirects,
// script URLs, the page's event connections, and navigation errors with their texts.
#include <string_view>

#include "events_record.h"
#include "tarn-str.h"
#include "velloc_browser.h"
#include "velloc_page.h"

namespace {

struct NavigationError {
  int32_t code;
  const char* text;
};

constexpr int32_t Moniker(uint32_t code) {
  return static_cast<int32_t>(code);
}

// HTTP status codes and URL moniker codes, with the text the engine error carries.
const NavigationError kNavigationErrors[] = {
    {400, "400: Invalid syntax found in request"},
    {401, "401: User authentication required"},
    {402, "402: Payment is required"},
    {403, "403: Request is forbidden"},
    {404, "404: Requested resource not found"},
    {405, "405: The HTTP verb used is not allowed"},
    {406, "406: No responses acceptable were found"},
    {407, "407: Proxy authentication required"},
    {408, "408: Timed out waiting for the request"},
    {409, "409: Conflict occured with requested resource"},
    {410, "410: Resource is gone"},
    {411, "411: Content length required for request"},
    {412, "412: Bad precondition"},
    {413, "413: Request is too large to process"},
    {414, "414: Requested uri is too long for server"},
    {415, "415: Unsupported media encountered"},
    {449, "449: The request should be retried later"},
    {500, "500: Server encountered an unexpected error"},
    {501, "501: Functionality not supported for request"},
    {502, "502: Bad gateway encountered"},
    {503, "503: The service is temporarily overloaded"},
    {504, "504: Gateway timeout on request"},
    {505, "505: Protocol version is not supported"},
    {Moniker(0x800C0002), "Net: Invalid url"},
    {Moniker(0x800C0003), "Net: No session"},
    {Moniker(0x800C0004), "Net: Cannot connect"},
    {Moniker(0x800C0005), "Net: Resource not found"},
    {Moniker(0x800C0006), "Net: Object not found"},
    {Moniker(0x800C0007), "Net: Data not available"},
    {Moniker(0x800C0008), "Net: Download failure"},
    {Moniker(0x800C0009), "Net: Authentication required"},
    {Moniker(0x800C000A), "Net: No valid media"},
    {Moniker(0x800C000B), "Net: Connection timeout"},
    {Moniker(0x800C000C), "Net: Invalid request"},
    {Moniker(0x800C000D), "Net: Unknown protocol"},
    {Moniker(0x800C000E), "Net: Security problem"},
    {Moniker(0x800C000F), "Net: Cannot load data"},
    {Moniker(0x800C0010), "Net: Cannot instantiate object"},
    {Moniker(0x800C0014), "Net: Redirect failed"},
    {Moniker(0x800C0015), "Net: Redirect to directory"},
    {Moniker(0x800C0016), "Net: Cannot lock request"},
    {Moniker(0x800C0017), "Net: Use extend binding"},
    {Moniker(0x800C0018), "Net: Terminate bind"},
    {Moniker(0x800C0019), "Net: Invalid certificate"},
    {Moniker(0x800C0100), "Net: Code download declined"},
    {Moniker(0x800C0200), "Net: Result dispatched"},
    {Moniker(0x800C0300), "Net: Cannot replace sfp file"},
    {Moniker(0x800C0400), "Net: Code install suppressed"},
    {Moniker(0x800C0500), "Net: Code install blocked by hash policy"},
    {Moniker(0x800C0F01), "Browser: The page's renderer crashed (out of memory or killed)"},
    {Moniker(0x800C0F02), "Browser: The browser process was lost (out of memory or killed)"},
    {Moniker(0x800C0F03), "Browser: The page used more memory than its budget"},
    {Moniker(0x800C0F04), "Browser: The remote browser was lost (its connection ended)"},
};

// The page is gone with its browser: the job fails whatever state it was in.
bool IsBrowserLoss(int32_t code) {
  return code == Moniker(0x800C0F01) || code == Moniker(0x800C0F02) || code == Moniker(0x800C0F03) ||
         code == Moniker(0x800C0F04);
}

// The page's renderer was ended for its memory: said with the numbers, as the user's own setting.
bool IsPageMemoryEnd(int32_t code) {
  return code == Moniker(0x800C0F03);
}

bool IsTopBrowser(const EventsStruct* sink, const IDispatch* browser) {
  return sink->TopBrowser != nullptr && browser == sink->TopBrowser;
}

int32_t Verbose(VellocStruct* engine) {
  int32_t verbose = 0;
  Velloc_GetVerbose(engine, &verbose);
  return verbose;
}

}  // namespace

const char* Events_NavigationErrorText(int32_t code) {
  for (const NavigationError& error : kNavigationErrors) {
    if (error.code == code) return error.text;
  }
  return "Unknown navigation error has occured";
}

// BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
HRESULT Events_OnBeforeNavigate2(EventsStruct* sink, VellocStruct* engine, const EventArguments& args) {
  IDispatch* browser = args.Dispatch(6);
  if (sink->TopBrowser == nullptr) {
    // The job's first navigation names the top-level browser.
    sink->TopBrowser = browser;
    Velloc_AttachDocumentEvents(engine);
    Velloc_SetTopDispatch(engine, browser);
  }

  const char16_t* url = args.Text(5);
  if (url == nullptr) return S_OK;
  Str_CopyW(sink->Url, url, EVENTS_URL_SIZE);
  const int32_t verbose = Verbose(engine);
  if (verbose == 1) DEBUG_LOG("Before navigation url [%!s]\n", sink->Url);

  if (engine->StopRequested == 0) {
    if (IsTopBrowser(sink, browser) || sink->TopBrowser == nullptr) {
      // Script URLs are never navigated at top level.
      if (std::u16string_view(url).find(u"javascript:") != std::u16string_view::npos) {
        args.SetFlag(0);
        // A job whose own page is a script URL has nothing to load: it fails now, not at the time-out.
        const char16_t* jobUrl = nullptr;
        if (Velloc_GetUrlPtr(engine, &jobUrl) && jobUrl != nullptr && Str_CompareW(jobUrl, url)) {
          Velloc_SetError(engine, u"Navigation error [%s (%!s)]", url, Events_NavigationErrorText(Moniker(0x800C0002)));
          Velloc_Stop(engine);
        }
        return S_OK;
      }
      sink->TopErrorCode = 0;
      if (sink->Navigated) Velloc_OnRedirect(engine, sink->Url, u"Events");
      // A page that moves on by itself before it was prepared: the new document's completion
      // drives the job as the first one's did.
      if (sink->Complete && engine->DocumentCompleteDone == 0) sink->Complete = 0;
    }
    if (!sink->Navigated) {
      Velloc_SetNavigatedUrl(engine, sink->Url);
      sink->Navigated = 1;
    }
  }

  const char16_t* frame = args.Text(3);
  if (frame != nullptr && verbose == 1) DEBUG_LOG("Before navigation frame [%!s]\n", frame);
  return S_OK;
}

// NavigateComplete2(pDisp, URL): a new top-level document loses the old one's event connections.
HRESULT Events_OnNavigateComplete2(EventsStruct* sink, VellocStruct* engine, const EventArguments& args) {
  if (IsTopBrowser(sink, args.Dispatch(1))) Velloc_DetachDocumentEvents(engine);
  return S_OK;
}

// NavigateError(pDisp, URL, Frame, StatusCode, Cancel)
HRESULT Events_OnNavigateError(EventsStruct* sink, VellocStruct* engine, const EventArguments& args) {
  // Errors of named frames leave the job alone.
  if (args.Text(2) != nullptr) return S_OK;

  const int32_t code = args.Number(1, 0);
  // HTTP status codes, and every negative code of the URL moniker layer.
  if (code < 1000) Velloc_SetHttpCode(engine, code);
  const char* text = Events_NavigationErrorText(code);
  if (!IsTopBrowser(sink, args.Dispatch(4)) || (sink->Complete && !IsBrowserLoss(code))) return S_OK;

  if (code < 1000) sink->TopErrorCode = code;
  const char16_t* url = args.Text(3);
  Str_CopyW(sink->Url, url != nullptr ? url : u"", EVENTS_URL_SIZE);
  int64_t usedBytes = 0, budgetBytes = 0;
  if (IsPageMemoryEnd(code) && Velloc_GetPageMemoryEnd(engine, &usedBytes, &budgetBytes)) {
    Velloc_SetError(engine, u"The page used too much memory [%d MB, the budget is %d MB]",
                    static_cast<int>(usedBytes >> 20), static_cast<int>(budgetBytes >> 20));
  } else {
    Velloc_SetError(engine, u"Navigation error [%s (%!s)]", sink->Url, text);
  }
  int32_t ignoreErrors = 0;
  Velloc_GetIgnoreErrors(engine, &ignoreErrors);
  // The navigation goes on; the job ends unless errors are ignored.
  if (ignoreErrors == 0 || IsBrowserLoss(code)) Velloc_Stop(engine);
  return S_OK;
}
