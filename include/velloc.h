/*
 * Velloc: capture a web page into an image file.
 *
 * Public C interface of libvelloc.so. Compiles as C (C11) and as C++.
 *
 * Conventions
 * -----------
 * Handles   Every object is reached through an opaque handle (VellocStruct*). A constructor takes
 *           the address of the caller's handle variable and fills it; a destructor takes the same
 *           address and sets the variable to NULL. Every method takes the handle first. A NULL or
 *           foreign handle, and a NULL pointer argument, is a programming error: the library logs
 *           an "ASSERT:" message and ends the process with exit code 1.
 * Results   Functions return 1 for success and 0 for failure, unless the description says
 *           otherwise. Values come back through out-parameters.
 * Numbers   Setters store numbers unchanged: nothing is clamped, rounded or validated.
 * Text      Wide text is UTF-16 in char16_t arrays. Buffer sizes are counted in characters of the
 *           buffer's own width, terminator included. A getter copies at most size - 1 characters
 *           and always terminates (a size below 1 copies nothing); a setter cuts text that is longer
 *           than the setting's capacity, without a report.
 * Ownership Text handed out by the pointer-form getters (..._Ptr) belongs to the instance. It stays
 *           valid until the instance is destroyed or the setting is written again. Callers never
 *           free it.
 * Threads   An instance lives on the thread that created it: create it, use it and destroy it on
 *           that thread only. That thread must pump its window messages while a job runs
 *           (Velloc_Open does this by itself). Several instances may run at once on several
 *           threads of one process. Every callback runs on the instance's thread and must not
 *           destroy the instance.
 * Start     Call Velloc_DllInit (or Velloc_Init when the debug log and memory tracking are started
 *           by the program itself) once per process before the first instance, and
 *           Velloc_DllUninit (or Velloc_Uninit) once after the last one is destroyed.
 */
#ifndef VELLOC_H
#define VELLOC_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#define VELLOC_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ------------------------------------------------------------------------------- */

/* One capture engine instance: settings, the live objects of a job and its results. */
typedef struct VellocStruct VellocStruct;

/* Handles of the platform layer, opaque to callers. */
#ifndef VELLOC_PLATFORM_HANDLES_DEFINED
#define VELLOC_PLATFORM_HANDLES_DEFINED
typedef struct HWND__* HWND;       /* a window */
typedef struct HBITMAP__* HBITMAP; /* a bitmap */
#endif

/* Objects of the rendering control, handed to callers as opaque pointers. */
#ifdef __cplusplus
struct IDispatch;      /* the top-level browser object of the page */
struct IHTMLDocument2; /* a completed document (the page or one of its frames) */
#else
typedef struct IDispatch IDispatch;
typedef struct IHTMLDocument2 IHTMLDocument2;
#endif

/* ---- Constants ----------------------------------------------------------------------------- */

/* Capacities of the text settings in characters, terminator included. */
#define VELLOC_PATH_SIZE 260       /* file names, masks, image type, user name, password */
#define VELLOC_URL_SIZE 2083       /* page URL */
#define VELLOC_TITLE_SIZE 2048     /* page title */
#define VELLOC_USER_AGENT_SIZE 280 /* user agent */
#define VELLOC_META_SIZE 512       /* meta keywords and description */
#define VELLOC_HEADERS_SIZE 4096   /* custom headers, response headers, post data */
#define VELLOC_ERROR_SIZE 2048     /* accumulated error text */
#define VELLOC_STATUS_SIZE 260     /* one status text */

/* Image types understood by the output-path setter (the encoder also takes MIME type names). */
#define VELLOC_IMAGE_TYPE_DEFAULT u"jpg"
#define VELLOC_IMAGE_TYPE_PNG u"png"
#define VELLOC_IMAGE_TYPE_JPG u"jpg"
#define VELLOC_IMAGE_TYPE_JPEG u"jpeg"
#define VELLOC_IMAGE_TYPE_GIF u"gif"
#define VELLOC_IMAGE_TYPE_BMP u"bmp"

/* Defaults of a new instance. */
#define VELLOC_DEFAULT_IMAGE_QUALITY 100
#define VELLOC_DEFAULT_IMAGE_SAVE_TO_DISK 1
#define VELLOC_DEFAULT_IMAGE_WAIT_LOOP 1
#define VELLOC_DEFAULT_REDIRECT_MAXIMUM 1
#define VELLOC_DEFAULT_META_REFRESH_TIMEOUT 10
#define VELLOC_DEFAULT_WATERMARK_OPACITY 1.0f

/* ---- Callbacks ----------------------------------------------------------------------------- */
/* Each is set together with a user value that is passed back unchanged. The results of the
 * progress, status, document and capture callbacks are ignored. */

/* Page load progress in percent (progress / maximum * 100). */
typedef int (*VellocProgressCallback)(VellocStruct* velloc, void* user, float percent);
/* A status text (at most 259 characters). */
typedef int (*VellocStatusCallback)(VellocStruct* velloc, void* user, const char16_t* text);
/* A document (the page or one of its frames) reported complete, before the engine looks at it. */
typedef int (*VellocDocumentCallback)(VellocStruct* velloc, void* user, struct IHTMLDocument2* document);
/* An image was made, before it is encoded. *saveToFile holds 1; set it to 0 to keep the image
 * from being saved. */
typedef int (*VellocCaptureCallback)(VellocStruct* velloc, void* user, HBITMAP bitmap, int32_t* saveToFile);
/* Polled while a job runs: return 1 to abandon the job. Also called once when the job ends (the
 * result is then ignored). */
typedef int32_t (*VellocExitCallback)(void* user);

/* ---- Process start and stop ---------------------------------------------------------------- */

/* Starts the debug log (path, flags as in tarn-core's DEBUG_FLAG_*), memory tracking, the thread
 * pool and the image codecs, then Velloc_Init. */
VELLOC_API int Velloc_DllInit(const char16_t* debugPath, uint32_t debugFlags);
/* Starts the engine for this process; instance = the module handle of the caller (may be NULL). */
VELLOC_API int Velloc_Init(void* instance);
/* Stops what Velloc_Init started. */
VELLOC_API int Velloc_Uninit(void);
/* Velloc_Uninit, then stops what Velloc_DllInit started and writes the memory leak report. */
VELLOC_API int Velloc_DllUninit(void);

/* ---- Instance ------------------------------------------------------------------------------ */

/* Constructor. */
VELLOC_API int Velloc_Create(VellocStruct** velloc);
/* Destructor; sets *velloc to NULL. No job may be running. */
VELLOC_API int Velloc_Destroy(VellocStruct** velloc);

/* Methods that run a job (the processing driver). */
/* Runs one whole job; url may be NULL to use the URL already set. 1 = success, 0 = failure. */
VELLOC_API int Velloc_Open(VellocStruct* velloc, const char16_t* url);
/* One step of the job for callers with their own message loop: 1 when the job has ended. */
VELLOC_API int Velloc_Process(VellocStruct* velloc);
/* Asks the running job to end. */
VELLOC_API int Velloc_Stop(VellocStruct* velloc);

/* ---- Methods: settings and results --------------------------------------------------------- */

/* Image file name mask; the setter also picks the image type from a known extension. */
VELLOC_API int Velloc_GetOutputPath(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetOutputPath(VellocStruct* velloc, const char16_t* path);

/* Waits, in whole seconds. */
VELLOC_API int Velloc_GetPageTimeout(VellocStruct* velloc, int32_t* seconds);
VELLOC_API int Velloc_SetPageTimeout(VellocStruct* velloc, int32_t seconds);
VELLOC_API int Velloc_GetDocumentWait(VellocStruct* velloc, int32_t* seconds);
VELLOC_API int Velloc_SetDocumentWait(VellocStruct* velloc, int32_t seconds);
VELLOC_API int Velloc_GetDocumentWaitFlash(VellocStruct* velloc, int32_t* seconds);
VELLOC_API int Velloc_SetDocumentWaitFlash(VellocStruct* velloc, int32_t seconds);
VELLOC_API int Velloc_GetImageWait(VellocStruct* velloc, int32_t* seconds);
VELLOC_API int Velloc_SetImageWait(VellocStruct* velloc, int32_t seconds);
/* Number of images taken per job. */
VELLOC_API int Velloc_GetImageWaitLoop(VellocStruct* velloc, int32_t* count);
VELLOC_API int Velloc_SetImageWaitLoop(VellocStruct* velloc, int32_t count);
VELLOC_API int Velloc_GetMetaRefreshTimeout(VellocStruct* velloc, int32_t* seconds);
VELLOC_API int Velloc_SetMetaRefreshTimeout(VellocStruct* velloc, int32_t seconds);

/* The memory the page's browser processes may use, in MB (0: no limit). A page's renderer that
 * grows past it is ended and the job fails. The default is a quarter of the machine's memory, at
 * most 4096 MB. */
VELLOC_API int Velloc_GetPageMemory(VellocStruct* velloc, int32_t* megabytes);
VELLOC_API int Velloc_SetPageMemory(VellocStruct* velloc, int32_t megabytes);

/* Redirects. */
VELLOC_API int Velloc_GetRedirectMaximum(VellocStruct* velloc, int32_t* count);
VELLOC_API int Velloc_SetRedirectMaximum(VellocStruct* velloc, int32_t count);
VELLOC_API int Velloc_GetRedirectCount(VellocStruct* velloc, int32_t* count);
VELLOC_API int Velloc_GetRedirectUrl(VellocStruct* velloc, char16_t* buffer, int size);

/* The page and what it reported. */
VELLOC_API int Velloc_GetUrl(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_GetTitle(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetTitle(VellocStruct* velloc, const char16_t* title);
VELLOC_API int Velloc_GetMetaKeywords(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_GetMetaDescription(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_GetHttpCode(VellocStruct* velloc, int32_t* code);
VELLOC_API int Velloc_SetHttpCode(VellocStruct* velloc, int32_t code);
VELLOC_API int Velloc_GetResponseHeaders(VellocStruct* velloc, char16_t* buffer, int size);

/* The request. */
VELLOC_API int Velloc_GetUserAgent(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetUserAgent(VellocStruct* velloc, const char16_t* userAgent);
VELLOC_API int Velloc_GetCustomHeaders(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetCustomHeaders(VellocStruct* velloc, const char16_t* headers);
VELLOC_API int Velloc_GetPostData(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetPostData(VellocStruct* velloc, const char16_t* postData);
VELLOC_API int Velloc_SetUsername(VellocStruct* velloc, const char16_t* username);
VELLOC_API int Velloc_SetPassword(VellocStruct* velloc, const char16_t* password);
VELLOC_API int Velloc_GetDisableActiveX(VellocStruct* velloc, int32_t* disable);
VELLOC_API int Velloc_SetDisableActiveX(VellocStruct* velloc, int32_t disable);
VELLOC_API int Velloc_GetDisableScripts(VellocStruct* velloc, int32_t* disable);
VELLOC_API int Velloc_SetDisableScripts(VellocStruct* velloc, int32_t disable);

/* Browser size (0 = from the page, or no bound), visibility and zoom (percent, used when > 0). */
VELLOC_API int Velloc_GetBrowserWidth(VellocStruct* velloc, int32_t* width);
VELLOC_API int Velloc_SetBrowserWidth(VellocStruct* velloc, int32_t width);
VELLOC_API int Velloc_GetBrowserHeight(VellocStruct* velloc, int32_t* height);
VELLOC_API int Velloc_SetBrowserHeight(VellocStruct* velloc, int32_t height);
VELLOC_API int Velloc_GetBrowserWidthMinimum(VellocStruct* velloc, int32_t* width);
VELLOC_API int Velloc_SetBrowserWidthMinimum(VellocStruct* velloc, int32_t width);
VELLOC_API int Velloc_GetBrowserHeightMinimum(VellocStruct* velloc, int32_t* height);
VELLOC_API int Velloc_SetBrowserHeightMinimum(VellocStruct* velloc, int32_t height);
VELLOC_API int Velloc_GetBrowserWidthMaximum(VellocStruct* velloc, int32_t* width);
VELLOC_API int Velloc_SetBrowserWidthMaximum(VellocStruct* velloc, int32_t width);
VELLOC_API int Velloc_GetBrowserHeightMaximum(VellocStruct* velloc, int32_t* height);
VELLOC_API int Velloc_SetBrowserHeightMaximum(VellocStruct* velloc, int32_t height);
VELLOC_API int Velloc_GetBrowserVisible(VellocStruct* velloc, int32_t* visible);
VELLOC_API int Velloc_SetBrowserVisible(VellocStruct* velloc, int32_t visible);
VELLOC_API int Velloc_GetBrowserZoom(VellocStruct* velloc, float* zoom);
VELLOC_API int Velloc_SetBrowserZoom(VellocStruct* velloc, float zoom);

/* The image. */
VELLOC_API int Velloc_GetImageType(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetImageType(VellocStruct* velloc, const char16_t* type);
VELLOC_API int Velloc_GetImageWidth(VellocStruct* velloc, int32_t* width);
VELLOC_API int Velloc_SetImageWidth(VellocStruct* velloc, int32_t width);
VELLOC_API int Velloc_GetImageHeight(VellocStruct* velloc, int32_t* height);
VELLOC_API int Velloc_SetImageHeight(VellocStruct* velloc, int32_t height);
VELLOC_API int Velloc_GetImageWidthMaximum(VellocStruct* velloc, int32_t* width);
VELLOC_API int Velloc_SetImageWidthMaximum(VellocStruct* velloc, int32_t width);
VELLOC_API int Velloc_GetImageHeightMaximum(VellocStruct* velloc, int32_t* height);
VELLOC_API int Velloc_SetImageHeightMaximum(VellocStruct* velloc, int32_t height);
VELLOC_API int Velloc_GetImageQuality(VellocStruct* velloc, int32_t* quality);
VELLOC_API int Velloc_SetImageQuality(VellocStruct* velloc, int32_t quality);
VELLOC_API int Velloc_GetImageGrayscale(VellocStruct* velloc, int32_t* grayscale);
VELLOC_API int Velloc_SetImageGrayscale(VellocStruct* velloc, int32_t grayscale);
VELLOC_API int Velloc_GetImageSaveToDisk(VellocStruct* velloc, int32_t* save);
VELLOC_API int Velloc_SetImageSaveToDisk(VellocStruct* velloc, int32_t save);
/* The image file name: the output mask expanded with the image type. */
VELLOC_API int Velloc_GetImageFilename(VellocStruct* velloc, char16_t* buffer, int size);
/* Insets removed from the page image. */
VELLOC_API int Velloc_SetImageCrop(VellocStruct* velloc, int32_t left, int32_t top, int32_t right, int32_t bottom);
VELLOC_API int Velloc_SetWatermarkFilename(VellocStruct* velloc, const char16_t* path);
VELLOC_API int Velloc_SetWatermarkPosition(VellocStruct* velloc, float x, float y);
VELLOC_API int Velloc_SetWatermarkOpacity(VellocStruct* velloc, float opacity);

/* Side files. The HTML and link getters return 0 when their mask is empty (the link getter then
 * leaves an empty buffer), else the expanded name. */
VELLOC_API int Velloc_GetHtmlFilename(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetHtmlFilename(VellocStruct* velloc, const char16_t* mask);
VELLOC_API int Velloc_GetLinkFilename(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetLinkFilename(VellocStruct* velloc, const char16_t* mask);
VELLOC_API int Velloc_GetCsvFilename(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_SetCsvFilename(VellocStruct* velloc, const char16_t* path);

/* Settings by name. Velloc_SetOption applies one setting given by its long name ("ImageWidth",
 * "WaitPage", ...) as text, as read from a configuration file; a name it does not know is ignored.
 * Long names are compared exactly. Velloc_SetOptionsFromCommandLine finds the short switches
 * ("/width 800", "-nosave", ASCII case ignored) in a command line and applies each one by its long
 * name, then the page URL of "/url". Both return 1. */
VELLOC_API int Velloc_SetOption(VellocStruct* velloc, const char16_t* name, const char16_t* value);
VELLOC_API int Velloc_SetOptionsFromCommandLine(VellocStruct* velloc, const char16_t* commandLine);
/* The page URL of the next job (at most 2082 characters). */
VELLOC_API int Velloc_SetUrl(VellocStruct* velloc, const char16_t* url);

/* 1 = echo status texts and details to the debug log. */
VELLOC_API int Velloc_GetVerbose(VellocStruct* velloc, int32_t* verbose);
VELLOC_API int Velloc_SetVerbose(VellocStruct* velloc, int32_t verbose);

/* Windows: the parent is only stored for the caller; the browser window is the rendered
 * document's; the engine window exists while a job runs. */
VELLOC_API int Velloc_GetParentWindow(VellocStruct* velloc, HWND* window);
VELLOC_API int Velloc_SetParentWindow(VellocStruct* velloc, HWND window);
VELLOC_API int Velloc_GetBrowserWindow(VellocStruct* velloc, HWND* window);
VELLOC_API int Velloc_SetBrowserWindow(VellocStruct* velloc, HWND window);
VELLOC_API int Velloc_GetWindow(VellocStruct* velloc, HWND* window);
/* The page's top-level browser object, stored without reference counting. */
VELLOC_API int Velloc_GetTopDispatch(VellocStruct* velloc, struct IDispatch** dispatch);
VELLOC_API int Velloc_SetTopDispatch(VellocStruct* velloc, struct IDispatch* dispatch);

/* Error text: every error of a job, each followed by ". ". The setter formats (wide printf
 * format, "%s" takes UTF-16 text, at most 511 characters), logs "Error: <text>" and appends. */
VELLOC_API int Velloc_GetError(VellocStruct* velloc, char16_t* buffer, int size);
VELLOC_API int Velloc_GetErrorPtr(VellocStruct* velloc, const char16_t** text);
VELLOC_API int Velloc_SetError(VellocStruct* velloc, const char16_t* format, ...);

/* Callbacks (the function must not be NULL). */
VELLOC_API int Velloc_GetProgressCallback(VellocStruct* velloc, void** user, VellocProgressCallback* callback);
VELLOC_API int Velloc_SetProgressCallback(VellocStruct* velloc, void* user, VellocProgressCallback callback);
VELLOC_API int Velloc_GetStatusCallback(VellocStruct* velloc, void** user, VellocStatusCallback* callback);
VELLOC_API int Velloc_SetStatusCallback(VellocStruct* velloc, void* user, VellocStatusCallback callback);
VELLOC_API int Velloc_GetDocumentCallback(VellocStruct* velloc, void** user, VellocDocumentCallback* callback);
VELLOC_API int Velloc_SetDocumentCallback(VellocStruct* velloc, void* user, VellocDocumentCallback callback);
VELLOC_API int Velloc_GetCaptureCallback(VellocStruct* velloc, void** user, VellocCaptureCallback* callback);
VELLOC_API int Velloc_SetCaptureCallback(VellocStruct* velloc, void* user, VellocCaptureCallback callback);
VELLOC_API int Velloc_GetExitCallback(VellocStruct* velloc, void** user, VellocExitCallback* callback);
VELLOC_API int Velloc_SetExitCallback(VellocStruct* velloc, void* user, VellocExitCallback callback);


/* ---- Cache ---------------------------------------------------------------------------------- */

/* The browser's disk cache (the HTTP cache of the capture browsers' profiles): a snapshot of its
 * entries, listed newest first, each with its source URL and the local file that holds it; entries
 * can be deleted one by one or all together. Each profile's cookie store (the cookies the jobs of a
 * process share) is one entry too, with the source "Cookie:profile-<n>" and the store's database
 * file; delete it while no browser of that profile runs. Texts are UTF-8 and belong to the cache
 * object; they stay valid until Cache_Destroy. Entries added after Cache_Load are not seen; deleted
 * entries keep their members. */
typedef struct CacheStruct CacheStruct;
typedef struct CacheMemberStruct CacheMemberStruct;

VELLOC_API int Cache_Create(CacheStruct** cache);
/* Frees every member and the object; sets the variable to NULL. */
VELLOC_API int Cache_Destroy(CacheStruct** cache);
/* 1 = log each deletion. */
VELLOC_API int Cache_SetVerbose(CacheStruct* cache, int32_t verbose);
VELLOC_API int Cache_GetVerbose(CacheStruct* cache, int32_t* verbose);
/* Reads every entry of the cache into members (an empty cache gives none); loading twice adds the
 * entries again. */
VELLOC_API int Cache_Load(CacheStruct* cache);
/* The first member, or the one after member; 0 when there is none. */
VELLOC_API int Cache_MemberGetFirst(CacheStruct* cache, CacheMemberStruct** member);
VELLOC_API int Cache_MemberGetNext(CacheStruct* cache, CacheMemberStruct* member, CacheMemberStruct** next);
VELLOC_API int Cache_MemberGetSourcePtr(CacheStruct* cache, CacheMemberStruct* member, const char** source);
VELLOC_API int Cache_MemberGetFilenamePtr(CacheStruct* cache, CacheMemberStruct* member, const char** filename);
/* Deletes the member's entry from the cache; the member stays in the list. */
VELLOC_API int Cache_MemberDelete(CacheStruct* cache, CacheMemberStruct* member);
/* Deletes every loaded entry and logs how many were found and deleted; 0 when there was none. */
VELLOC_API int Cache_Delete(CacheStruct* cache);

/* ---- Automation object --------------------------------------------------------------------- */

/* The library is an in-process COM server with one class, the automation object "Velloc (IE)": an
 * IDispatch whose methods ("DllInit", "Create", "SetOutputPath", "Open", "GetTitle", "Destroy",
 * "DllUninit"...) take a 32-bit engine handle first and run the Velloc_* operation of the same name.
 * Registration writes the class into the registry file $XDG_CONFIG_HOME/velloc/HKEY_CLASSES_ROOT.xml.
 * Results are HRESULTs: 0 (S_OK), 1 (S_FALSE) or a negative error code. */
struct GUID; /* the platform's 16-byte class and interface id: 32-, 16-, 16-bit fields, 8 bytes */
#define VELLOC_DISPLAY_NAME_TEXT "Velloc (IE)"
#define VELLOC_CLSID_TEXT "{89D5F397-FD70-4E5E-A930-200C368A5ED8}"

/* The class factory of clsid, as interface iid (*object is cleared first); CLASS_E_CLASSNOTAVAILABLE
 * (0x80040111) for any other class. */
VELLOC_API int32_t DllGetClassObject(const struct GUID* clsid, const struct GUID* iid, void** object);
/* S_OK when no object or factory of the library is referenced any more, else S_FALSE. */
VELLOC_API int32_t DllCanUnloadNow(void);
/* Writes (and overwrites) the class's keys, naming this library file; SELFREG_E_CLASS (0x80040201)
 * when a key could not be written. */
VELLOC_API int32_t DllRegisterServer(void);
/* Removes the class's keys; S_OK also when they were not there. */
VELLOC_API int32_t DllUnregisterServer(void);

/* What a script host needs to exchange values with the object: BSTR texts (UTF-16 with their length
 * before them, allocated and freed here) and VARIANTs (16-bit type, then the value), cleared here. */
struct VARIANT;
VELLOC_API void Velloc_VariantInit(struct VARIANT* variant);
/* Frees what the variant owns (a BSTR, an interface reference) and leaves it empty; 0 (S_OK). */
VELLOC_API int32_t Velloc_VariantClear(struct VARIANT* variant);
VELLOC_API char16_t* Velloc_SysAllocString(const char16_t* text);
VELLOC_API void Velloc_SysFreeString(char16_t* text);
/* Characters; 0 for null. */
VELLOC_API uint32_t Velloc_SysStringLen(char16_t* text);

#ifdef __cplusplus
}
#endif

#endif /* VELLOC_H */
