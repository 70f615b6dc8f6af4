// The browser event sink inside the host folder: the record, the reading of event arguments, and
// the handlers of the events that carry the job's state.
#pragma once

#include <atomic>

#include "host_objects.h"
#include "mshtml.h"

extern const char* const EVENTS_TAG;

// Capacities of the sink's texts, terminator included.
inline constexpr int EVENTS_URL_SIZE = 2084;
inline constexpr int EVENTS_STATUS_SIZE = 4098;

// The sink: its dispatch table first, then its state. One per engine instance.
struct EventsStruct final : IDispatch {
  // The pDisp of the job's first BeforeNavigate2, the top-level browser; identity only, not counted.
  IDispatch* TopBrowser = nullptr;
  const char* Tag = EVENTS_TAG;
  VellocStruct* Engine = nullptr;
  // Set once the job's top-level document was declared complete.
  int32_t Complete = 0;
  // Top-level document completes skipped to wait for an announced redirect.
  int32_t MetaWaits = 0;
  // Set by the first BeforeNavigate2 this sink ever saw; a reset keeps it.
  int32_t Navigated = 0;
  // The code of the top-level document's navigation error since its BeforeNavigate2 (0: none). The
  // completion reports it instead of 200, so a captured error page keeps its status.
  int32_t TopErrorCode = 0;
  // The URL of the latest BeforeNavigate2, or of the latest top-level navigation error.
  char16_t Url[EVENTS_URL_SIZE] = {};
  // The latest status text, "%" doubled for the status format.
  char16_t StatusText[EVENTS_STATUS_SIZE] = {};
  // The last status text passed on, as it came.
  char16_t PreviousStatusText[EVENTS_STATUS_SIZE] = {};
  std::atomic<int32_t> ReferenceCount{1};

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;
};

// ---- Event arguments (events_arguments.cpp) ------------------------------------------------------
// Arguments are counted from the last declared one (rgvarg[0]); by-reference variants are followed.
// A missing argument reads as absent.
struct EventArguments {
  DISPPARAMS* params;

  // The argument's value, or null when the event has no such argument.
  const VARIANT* Value(UINT fromLast) const;
  IDispatch* Dispatch(UINT fromLast) const;
  // The text of a BSTR argument; null when absent or not a text.
  const char16_t* Text(UINT fromLast) const;
  // A 32-bit number, or `absent` when there is none.
  LONG Number(UINT fromLast, LONG absent) const;
  // VARIANT_TRUE -> true; absent -> false.
  bool Flag(UINT fromLast) const;
  // Writes VARIANT_TRUE through a by-reference flag; false when the argument is no such flag.
  bool SetFlag(UINT fromLast) const;
};

// Copies text, doubling every "%", so that the copy can serve as a format that prints the text. A
// doubled pair is never cut in half, nor a surrogate pair.
void Events_DoublePercent(const char16_t* text, char16_t* buffer, int size);

// ---- Handlers ------------------------------------------------------------------------------------
// events_navigation.cpp
HRESULT Events_OnBeforeNavigate2(EventsStruct* sink, VellocStruct* engine, const EventArguments& args);
HRESULT Events_OnNavigateComplete2(EventsStruct* sink, VellocStruct* engine, const EventArguments& args);
HRESULT Events_OnNavigateError(EventsStruct* sink, VellocStruct* engine, const EventArguments& args);
// The text of a navigation error code (HTTP status or URL moniker code).
const char* Events_NavigationErrorText(int32_t code);
// events_document.cpp
HRESULT Events_OnDocumentComplete(EventsStruct* sink, VellocStruct* engine, const EventArguments& args);
// events_names.cpp: logs the event's name with the format of its group; nothing for unnamed ones.
void Events_LogName(DISPID id);
