// The browser event sink: its life with the engine instance, its dispatch interface, and the one
// dispatcher that turns each browser event into the engine's state. The events that decide the
// navigation and the completion of the page have files of their own.

#include "events_record.h"
#include "tarn-str.h"
#include "tracked_record.h"
#include "velloc_browser.h"

const char* const EVENTS_TAG = "EventsStruct (events)";

namespace {

// The tag follows the dispatch table, so the handle check looks at the tag field.
void CheckEvents(EventsStruct* events) {
  TARN_CHECK_POINTER(events);
  TARN_CHECK_HANDLE(&events->Tag, EVENTS_TAG);
}

// A status text is passed on once, and only when it changed; "%" reaches the status line as it came.
HRESULT OnStatusTextChange(EventsStruct* sink, VellocStruct* engine, const EventArguments& args) {
  const char16_t* text = args.Text(0);
  if (text == nullptr) return S_OK;
  char16_t copy[EVENTS_STATUS_SIZE];
  Str_CopyW(copy, text, EVENTS_STATUS_SIZE);
  Str_CopyW(sink->StatusText, copy, EVENTS_STATUS_SIZE);
  if (copy[0] == 0 || Str_CompareW(copy, sink->PreviousStatusText)) return S_OK;
  Str_CopyW(sink->PreviousStatusText, copy, EVENTS_STATUS_SIZE);
  Events_DoublePercent(copy, sink->StatusText, EVENTS_STATUS_SIZE);
  Velloc_Status(engine, sink->StatusText);
  return S_OK;
}

// No window is ever opened: the event's cancel flag is set.
HRESULT OnNewWindow(UINT cancelFromLast, const EventArguments& args) {
  args.SetFlag(cancelFromLast);
  DEBUG_LOG("Popup blocked\n");
  return S_OK;
}

HRESULT OnProgressChange(VellocStruct* engine, const EventArguments& args) {
  const LONG progress = args.Number(1, 0);
  const LONG maximum = args.Number(0, 0);
  if (maximum < 1) return S_OK;
  const float percent = static_cast<float>(progress) / static_cast<float>(maximum) * 100.0f;
  void* user = nullptr;
  VellocProgressCallback callback = nullptr;
  Velloc_GetProgressCallback(engine, &user, &callback);
  if (callback != nullptr) callback(engine, user, percent);
  return S_OK;
}

HRESULT OnTitleChange(VellocStruct* engine, const EventArguments& args) {
  const char16_t* title = args.Text(0);
  if (title != nullptr) Velloc_SetTitle(engine, title);
  return S_OK;
}

// Only web pages are captured: a download is refused and fails the job, which ends at once
// rather than waiting for a document that will not come.
HRESULT OnFileDownload(VellocStruct* engine, const EventArguments& args) {
  if (args.Flag(1)) return S_OK;
  if (!args.SetFlag(0)) return E_POINTER;
  Velloc_SetError(engine, u"Active document is not a web page");
  // The job has failed: nothing more will come of the page.
  Velloc_Stop(engine);
  return S_OK;
}

// The page's window events: answered as handled, so a script error opens no dialog.
HRESULT OnWindowEvent(DISPID id, VARIANT* result) {
  if (id == DISPID_HTMLWINDOWEVENTS2_ONERROR) DEBUG_LOG("Javascript error caught\n");
  if (result == nullptr) return E_POINTER;
  result->vt = VT_BOOL;
  result->boolVal = VARIANT_TRUE;
  return S_OK;
}

bool ExitRequested(VellocStruct* engine) {
  void* user = nullptr;
  VellocExitCallback callback = nullptr;
  Velloc_GetExitCallback(engine, &user, &callback);
  return callback != nullptr && callback(user) == 1;
}

}  // namespace

// ---- Dispatch interface --------------------------------------------------------------------------
HRESULT EventsStruct::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_DWebBrowserEvents2 &&
      riid != DIID_DWebBrowserEvents) {
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<IDispatch*>(this);
  return S_OK;
}

ULONG EventsStruct::AddRef() {
  return static_cast<ULONG>(ReferenceCount.fetch_add(1) + 1);
}

ULONG EventsStruct::Release() {
  // The engine frees the sink; a count that would go below zero stays at zero.
  int32_t count = ReferenceCount.load();
  while (count > 0 && !ReferenceCount.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? static_cast<ULONG>(count - 1) : 0;
}

HRESULT EventsStruct::GetTypeInfoCount(UINT* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}

HRESULT EventsStruct::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return S_OK;
}

HRESULT EventsStruct::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return S_OK;
}

HRESULT EventsStruct::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT*) {
  CheckEvents(this);
  VellocStruct* engine = Engine;
  // Events that come before the engine is set, or after it is gone, change nothing.
  if (!Velloc_IsValid(engine)) return S_OK;

  int32_t verbose = 0;
  Velloc_GetVerbose(engine, &verbose);
  if (verbose == 1) Events_LogName(id);
  if (ExitRequested(engine)) {
    Velloc_Stop(engine);
    return S_FALSE;
  }
  // Dialogs of the control block the page: every event is a chance to answer them.
  Velloc_SweepDialogs(engine);

  const EventArguments args{params};
  switch (id) {
    case DISPID_STATUSTEXTCHANGE:
      return OnStatusTextChange(this, engine, args);
    case DISPID_NEWWINDOW:  // (URL, Flags, TargetFrameName, PostData, Headers, Processed)
    case DISPID_NEWWINDOW2:  // (ppDisp, Cancel)
      return OnNewWindow(0, args);
    case DISPID_NEWWINDOW3:  // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
      return OnNewWindow(3, args);
    case DISPID_PROGRESSCHANGE:
      return OnProgressChange(engine, args);
    case DISPID_TITLECHANGE:
      return OnTitleChange(engine, args);
    case DISPID_BEFORENAVIGATE2:
      return Events_OnBeforeNavigate2(this, engine, args);
    case DISPID_NAVIGATECOMPLETE2:
      return Events_OnNavigateComplete2(this, engine, args);
    case DISPID_DOCUMENTCOMPLETE:
      return Events_OnDocumentComplete(this, engine, args);
    case DISPID_FILEDOWNLOAD:
      return OnFileDownload(engine, args);
    case DISPID_NAVIGATEERROR:
      return Events_OnNavigateError(this, engine, args);
    case DISPID_HTMLWINDOWEVENTS2_ONERROR:
    case DISPID_HTMLWINDOWEVENTS2_ONLOAD:
    case DISPID_HTMLWINDOWEVENTS2_ONUNLOAD:
      return OnWindowEvent(id, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- Engine side ---------------------------------------------------------------------------------
HRESULT Events_Create(EventsStruct** handle) {
  TARN_CHECK_POINTER(handle);
  *handle = TRACKED_NEW(EventsStruct);
  return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Events_Destroy(EventsStruct** handle) {
  TARN_CHECK_POINTER(handle);
  EventsStruct* events = *handle;
  CheckEvents(events);
  events->Tag = nullptr;
  TRACKED_DELETE(events);
  *handle = nullptr;
  return S_OK;
}

HRESULT Events_SetEngine(EventsStruct* events, VellocStruct* velloc) {
  CheckEvents(events);
  events->Engine = velloc;
  return S_OK;
}

HRESULT Events_GetEngine(EventsStruct* events, VellocStruct** velloc) {
  CheckEvents(events);
  TARN_CHECK_POINTER(velloc);
  *velloc = events->Engine;
  return S_OK;
}

HRESULT Events_Reset(EventsStruct* events) {
  CheckEvents(events);
  events->TopBrowser = nullptr;
  events->Complete = 0;
  events->MetaWaits = 0;
  events->TopErrorCode = 0;
  return S_OK;
}

HRESULT Events_GetDispatch(EventsStruct* events, IDispatch** dispatch) {
  CheckEvents(events);
  TARN_CHECK_POINTER(dispatch);
  *dispatch = events;
  return S_OK;
}
