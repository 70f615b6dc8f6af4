// The engine instance record and the engine's internal operations on it: everything about one
// capture job (settings, live objects, driver timers and signals, results), the internal
// accessors the engine's other modules, the host objects and the front ends use, the error and
// status texts, and the driver state setter.
#pragma once

#include <stdint.h>

#include "tarn-core.h"
#include "velloc.h"

// Records of other modules the instance owns or points at.
struct BitmapStruct;      // off-screen capture bitmap
struct ClientSiteStruct;  // container site of the rendering control
struct EventsStruct;      // browser event sink
struct StorageStruct;     // storage handed to the control at creation
struct IOleObject;        // the hosted rendering control
struct IWebBrowser2;      // the same control's browser interface

// The record's type tag; handles are checked against this address.
extern const char* const VELLOC_TAG;

// Capacities of the instance's text fields (characters, terminator included).
inline constexpr int VELLOC_ID_GUID_BYTES = 240;
inline constexpr int VELLOC_THREAD_ID_BYTES = 12;
inline constexpr int VELLOC_REDIRECT_URL_SIZE = 2084;
// Longest URL any URL field accepts (the redirect URL's larger buffer keeps the same limit).
inline constexpr int VELLOC_URL_MAX_LENGTH = 2082;
// Paths as long as Linux takes them (PATH_MAX, terminator included).
inline constexpr int VELLOC_LONG_PATH_SIZE = 4096;
// Capacities of the presentation settings (characters, terminator included).
inline constexpr int VELLOC_COLOR_SCHEME_SIZE = 8;
inline constexpr int VELLOC_SELECTOR_SIZE = 1024;

// Insets removed from each side of the page image.
struct VellocCrop {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
};

// Created zero-filled by Velloc_Create; only plain data, so that zero is a valid empty state.
struct VellocStruct {
  const char* Tag;

  // Identity and windows
  uint32_t InstanceNumber;
  char IdGuidString[VELLOC_ID_GUID_BYTES];
  int32_t State;
  uint32_t StateChanged;
  int32_t PreviousState;
  HWND Window;
  HWND BrowserWindow;
  HWND ParentWindow;

  // Request and page texts
  // Masks of image files take paths as long as the system's (the public size bounds copies out).
  char16_t OutputPath[VELLOC_LONG_PATH_SIZE];
  int32_t OutputPathTooLong;  // the last mask set did not fit: no image name can be made from it
  int32_t UrlTooLong;         // the last URL set did not fit its field: the job fails with its cut form
  char16_t Url[VELLOC_URL_SIZE];
  char16_t NavigatedUrl[VELLOC_URL_SIZE];
  char16_t Title[VELLOC_TITLE_SIZE];
  char16_t UserAgent[VELLOC_USER_AGENT_SIZE];
  char16_t MetaKeywords[VELLOC_META_SIZE];
  char16_t MetaDescription[VELLOC_META_SIZE];
  char16_t CustomHeaders[VELLOC_HEADERS_SIZE];
  char16_t ResponseHeaders[VELLOC_HEADERS_SIZE];
  char16_t PostData[VELLOC_HEADERS_SIZE];

  // Browser settings
  int32_t BrowserWidthMinimum;
  int32_t BrowserWidthMaximum;
  int32_t BrowserHeightMinimum;
  int32_t BrowserHeightMaximum;
  int32_t BrowserWidth;
  int32_t BrowserHeight;
  int32_t BrowserVisible;
  int32_t BrowserPrint;
  float BrowserZoom;

  // Live objects of the job
  uint32_t EventsCookie;
  BitmapStruct* Bitmap;
  IOleObject* OleObject;
  IWebBrowser2* WebBrowser;
  uint32_t WindowEventsCookie;
  uint32_t DocumentEventsCookie;

  // Image settings
  char16_t ImageType[VELLOC_PATH_SIZE];
  int32_t ImageWidth;
  int32_t ImageHeight;
  int32_t ImageWidthMaximum;
  int32_t ImageHeightMaximum;
  int32_t ImageQuality;
  int32_t ImageResolution;
  int32_t ImageGrayscale;
  int32_t ImageSaveToDisk;

  // Redirects
  int32_t RedirectMaximum;
  int32_t RedirectCount;
  int32_t RedirectPending;
  char16_t RedirectUrl[VELLOC_REDIRECT_URL_SIZE];

  // Waits and timers (seconds)
  int32_t DocumentWait;
  int32_t DocumentWaitFlash;
  int32_t ImageWait;
  int32_t ImageWaitLoop;
  int32_t ImageLoopCount;
  int32_t PageTimeout;
  int32_t MetaRefreshTimeout;

  // Signals of the processing driver (manual reset)
  SIGNAL PageTimerSignal;
  SIGNAL DocumentWaitSignal;
  SIGNAL ImageWaitSignal;
  SIGNAL PreparedSignal;
  SIGNAL FinalSizeSignal;
  SIGNAL FirstMeasureSignal;

  // Host objects and job flags
  int32_t FlashDetected;
  IDispatch* TopDispatch;
  ClientSiteStruct* ClientSite;
  EventsStruct* EventSink;
  StorageStruct* Storage;
  int32_t Verbose;

  // Caller callbacks: (function, user value) pairs
  VellocProgressCallback ProgressCallback;
  void* ProgressUser;
  VellocStatusCallback StatusCallback;
  void* StatusUser;
  VellocDocumentCallback DocumentCallback;
  void* DocumentUser;
  VellocCaptureCallback CaptureCallback;
  void* CaptureUser;
  VellocExitCallback ExitCallback;
  void* ExitUser;

  // Thread and results
  uint32_t OwnerThreadId;
  char ThreadIdString[VELLOC_THREAD_ID_BYTES];
  char16_t ImageFileName[VELLOC_PATH_SIZE];
  int32_t CurrentBrowserWidth;
  int32_t CurrentBrowserHeight;
  int32_t CapturedImageWidth;
  int32_t CapturedImageHeight;
  double StartTime;  // whole seconds since 1970
  double StateTime;  // seconds since 1970 with milliseconds
  int32_t PageTimerMs;
  int32_t DocumentWaitMs;
  int32_t ImageWaitMs;
  int32_t TickMs;
  int32_t ElapsedSeconds;
  int32_t DocumentCompleteDone;
  char16_t ErrorText[VELLOC_ERROR_SIZE];
  char16_t CsvFilename[VELLOC_PATH_SIZE];
  char16_t HtmlFilename[VELLOC_PATH_SIZE];
  char16_t LinkFilename[VELLOC_PATH_SIZE];
  int32_t DisableActiveX;
  int32_t DisableScripts;
  int32_t HttpCode;
  int32_t IgnoreErrors;
  char16_t Username[VELLOC_PATH_SIZE];
  char16_t Password[VELLOC_PATH_SIZE];
  char16_t WatermarkFilename[VELLOC_PATH_SIZE];
  float WatermarkPositionX;
  float WatermarkPositionY;
  float WatermarkOpacity;
  VellocCrop ImageCrop;
  int32_t StopRequested;
  SIGNAL BrowserDoneSignal;
  // How the page is shown for its picture (all off by default).
  int32_t ScrollLazy;
  int32_t FreezeMotion;
  int32_t ExpandPane;
  int32_t ReducedMotion;
  char16_t ColorScheme[VELLOC_COLOR_SCHEME_SIZE];
  char16_t Selector[VELLOC_SELECTOR_SIZE];
  // Pixels of the image per pixel of the page, 1 to 4 (0 stands for 1).
  float Scale;
  // Jobs started on this instance; what the host keeps for one job (the message box rules as read)
  // is told apart by it.
  uint32_t JobNumber;
  // The page was stopped as it stood at its time-out (Velloc_StopPageAsItStands).
  int32_t PageStopped;
  // The memory the page's browser processes may use, in MB; 0 for no limit.
  int32_t PageMemory;
};

extern "C" {

// ---- Instance -----------------------------------------------------------------------------------
// 1 when the handle is not null and carries the instance tag; never asserts.
int Velloc_IsValid(const VellocStruct* velloc);
// Instances created so far in this process (the next instance's number).
uint32_t Velloc_GetInstanceCounter(void);

// The module handle given to Velloc_Init; engine windows are created with it.
void* Velloc_GetModuleInstance(void);

// ---- Driver state -------------------------------------------------------------------------------
// Moves to a new state: clears the browser-done signal, remembers the previous state, marks the
// change and its time. Setting the current state changes nothing.
int Velloc_SetState(VellocStruct* velloc, int32_t state);
// Back to the start of a job: state -1, then 0, so that state 0 is entered as a change.
int Velloc_Reset(VellocStruct* velloc);
// Writes the state; returns 1 when it is not 0.
int Velloc_GetState(VellocStruct* velloc, int32_t* state);

// The page memory budget of a new instance, in MB: a quarter of the machine's memory, at most 4096.
int32_t Velloc_DefaultPageMemory(void);

// 1 with the numbers when the job's page renderer was ended for going past the page memory budget.
int Velloc_GetPageMemoryEnd(VellocStruct* velloc, int64_t* usedBytes, int64_t* budgetBytes);

// Stops the page's loading and its own navigations (the control's Stop), once per job; 1 when it
// was stopped now.
int Velloc_StopPageAsItStands(VellocStruct* velloc);
// 1 when the page, stopped at its time-out, then let a call into it run out.
int Velloc_GetPageStoppedAnswering(VellocStruct* velloc);

// ---- Internal accessors -------------------------------------------------------------------------
int Velloc_SetUrl(VellocStruct* velloc, const char16_t* url);
int Velloc_SetNavigatedUrl(VellocStruct* velloc, const char16_t* url);
int Velloc_GetUrlPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetNavigatedUrlPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetUserAgentPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetCustomHeadersPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetResponseHeadersPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetRedirectUrlPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetUsernamePtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetPasswordPtr(VellocStruct* velloc, const char16_t** text);
int Velloc_GetRedirectPending(VellocStruct* velloc, int32_t* pending);
int Velloc_SetRedirectPending(VellocStruct* velloc, int32_t pending);
int Velloc_SetFlashDetected(VellocStruct* velloc, int32_t detected);
int Velloc_GetIgnoreErrors(VellocStruct* velloc, int32_t* ignore);
int Velloc_SetIgnoreErrors(VellocStruct* velloc, int32_t ignore);
int Velloc_SetImageResolution(VellocStruct* velloc, int32_t dotsPerInch);
int Velloc_SetBrowserPrint(VellocStruct* velloc, int32_t print);
// 1 once the document-complete handler ran in the current job.
int Velloc_IsDocumentCompleteDone(VellocStruct* velloc);

// ---- Output names -------------------------------------------------------------------------------
// Expands a name mask with the job's URL, page title and current image index; a mask without an
// extension gets "." and the default extension. Returns 1.
int Velloc_ExpandMask(VellocStruct* velloc, const char16_t* mask, const char16_t* defaultExtension,
                      char16_t* buffer, int size);

// ---- Status and reports -------------------------------------------------------------------------
// Formats a status text (at most 259 characters), hands it to the status callback and, when
// verbose, writes it to the debug log. The format is wide; "%s" takes UTF-16 text.
int Velloc_Status(VellocStruct* velloc, const char16_t* format, ...);
// A named value of the instance ("Url", "Elapsed", "RedirectUrl"), written to the debug log when
// verbose.
int Velloc_Report(VellocStruct* velloc, const char16_t* name, const char16_t* format, ...);

}  // extern "C"
