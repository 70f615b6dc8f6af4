// In-process windows and message queues, without any display.
//
// Window classes, windows with a title, a parent, a class name and user data, one message queue per
// thread, posted and sent messages, timers and the enumeration of a thread's windows, under the names
// and with the message values of the Windows user interface, so that code written for that model
// reads the same here.
//
// Conventions:
// - A window belongs to the thread that created it; its procedure only ever runs on that thread.
//   Messages from other threads reach it through its thread's queue: PostMessageW queues and returns,
//   SendMessageW queues and waits until the owner thread takes the message in PeekMessageW,
//   GetMessageW or its own SendMessageW (a sender gets 0 when the window or its thread goes away).
// - Window handles are never reused: IsWindow is 0 for a destroyed window for ever, and every call
//   with a dead handle fails harmlessly.
// - A thread that ends loses its windows (without WM_DESTROY: its procedures can no longer run) and
//   its queue.
// - Text is UTF-16 (char16_t); the ...A text functions take UTF-8. Sizes are in characters,
//   terminator included. Class names compare ignoring ASCII case.
// - Enumerations and searches visit windows in creation order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "win_types.h"

#ifndef VELLOC_PLATFORM_HANDLES_DEFINED
#define VELLOC_PLATFORM_HANDLES_DEFINED
typedef struct HWND__* HWND;       /* a window */
typedef struct HBITMAP__* HBITMAP; /* a bitmap */
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uint16_t ATOM;
typedef void* HINSTANCE;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM lParam);
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of a monotonic clock, as GetTickCount
  POINT pt;
} MSG;

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;  // extra bytes are not kept: always 0 here
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW;

// What WM_NCCREATE and WM_CREATE receive in lParam.
typedef struct tagCREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

// ---- Messages ----------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// Dialog answers, sent as WM_COMMAND wParam.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---- Constants ---------------------------------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)

#define WS_OVERLAPPED 0x00000000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_THICKFRAME 0x00040000L
#define WS_SYSMENU 0x00080000L
#define WS_CAPTION 0x00C00000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_VISIBLE 0x10000000L
#define WS_CHILD 0x40000000L
#define WS_POPUP 0x80000000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_OWNDC 0x0020

// Position or size chosen by the window layer: (0, 0), 1024 x 768 for a top-level window, 0 x 0 for a
// child.
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)

#define SIZE_RESTORED 0

// A message filter that takes only the messages posted to the thread itself (no window).
#define HWND_THREAD_ONLY ((HWND)(intptr_t)-1)

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif

#define MAKELPARAM(low, high) ((LPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))
#define LOWORD(value) ((WORD)(((uintptr_t)(value)) & 0xFFFF))
#define HIWORD(value) ((WORD)((((uintptr_t)(value)) >> 16) & 0xFFFF))

// ---- Threads -----------------------------------------------------------------------------------
// The calling thread's id (the kernel's thread id), as GetWindowThreadProcessId reports it.
DWORD GetCurrentThreadId(void);
// Milliseconds of a monotonic clock (wraps after 49.7 days).
DWORD GetTickCount(void);

// ---- Classes -----------------------------------------------------------------------------------
// Registers a class; 0 when the name is taken or missing. "Edit", "Button" and "Static" exist from
// the start (they only keep their text).
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails while windows of the class exist.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);

// ---- Windows -----------------------------------------------------------------------------------
// Sends WM_NCCREATE, then WM_CREATE, with a CREATESTRUCTW whose lpCreateParams is `param`. With
// WS_CHILD the window is a child of `parent`; without it, `parent` only owns the new top-level window
// (as a dialog is owned). Parent and owner must be windows of the calling thread. NULL when the class
// is unknown, the parent is not such a window, or the procedure refused the creation (WM_NCCREATE
// answered 0 or WM_CREATE answered -1; the window is then destroyed again).
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Owner thread only. Destroys the windows it owns first; then sends WM_DESTROY to the window and to
// its descendants (all still exist while they handle it), then WM_NCDESTROY from the deepest child
// up, and removes them all: their queued messages and timers go with them.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The default answers: WM_NCCREATE takes the title, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep
// the title, WM_CLOSE destroys the window; every other message answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// GWLP_USERDATA, GWLP_WNDPROC, GWLP_ID, GWLP_HINSTANCE, GWL_STYLE, GWL_EXSTYLE. Set returns the
// previous value; both answer 0 for a dead window or another index.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Owner thread id, 0 for a dead window; the process id goes to *processId when it is not NULL.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
HWND GetParent(HWND window);  // the parent of a child, the owner of an owned window
// Owner thread only: makes the window a child of newParent (a window of the same thread), or a
// top-level window when newParent is NULL, with its messages, timers and data as they were. Returns
// the previous parent, NULL on failure (or when it had none).
HWND SetParent(HWND window, HWND newParent);

// Text: on the owner thread these send WM_SETTEXT / WM_GETTEXT, so a procedure may answer them;
// from another thread SetWindowTextW is sent there and GetWindowTextW reads the kept title.
// GetWindowTextW returns the characters copied (cut at size - 1, always terminated).
BOOL SetWindowTextW(HWND window, const char16_t* text);
int GetWindowTextW(HWND window, char16_t* buffer, int size);
int GetWindowTextLengthW(HWND window);
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* buffer, int size);  // bytes, cut on a character boundary
int GetClassNameW(HWND window, char16_t* buffer, int size);

// Geometry: a window has no frame, so its client area is all of it; a child's position is relative
// to its parent. SetWindowPos sends WM_MOVE and WM_SIZE when they change (insertAfter is ignored).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND window, int command);  // returns whether it was visible before
BOOL IsWindowVisible(HWND window);

// Enumeration: the top-level windows of one thread; the descendants of a window (depth first), or
// every top-level window when parent is NULL. A window destroyed during the walk is skipped.
// EnumThreadWindows is 0 when the callback stopped the walk or the thread has no window.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);
// The next direct child of parent after childAfter (or the first) whose class and title match;
// a NULL class or title matches any. parent NULL searches the top-level windows.
HWND FindWindowExW(HWND parent, HWND childAfter, const char16_t* className, const char16_t* title);
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title);
HWND FindWindowW(const char16_t* className, const char16_t* title);

// ---- Messages ----------------------------------------------------------------------------------
// Any thread. A NULL window posts to the calling thread itself. 0 for a dead window, or when the
// thread's queue already holds 10,000 messages that nobody takes.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// 0 when the thread has no queue (it never created a window nor looked at its messages) or ended.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner thread: calls the procedure. From another thread: waits for the owner thread to
// handle it, meanwhile handling the messages sent to the calling thread. 0 for a dead window, or
// when the window or its thread goes away before the answer.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Handles the messages sent to this thread by other threads, then looks for, in this order: a
// posted message, WM_QUIT, a due timer. window NULL takes every message of the thread,
// HWND_THREAD_ONLY only those without a window; min and max both 0 take every message number.
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Waits for a message: 1, 0 for WM_QUIT, -1 for a dead window filter.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* message);  // no keyboard here: answers 0
// Calls the procedure of the message's window when it belongs to this thread (a WM_TIMER with a
// timer procedure calls that instead).
LRESULT DispatchMessageW(const MSG* message);

// Waits until this thread has a message (posted, sent, WM_QUIT or a due timer) or the time ran out
// (INFINITE: no limit). 1 when a message is there, at once when one is already waiting; 0 at time-out.
BOOL WaitForMessage(DWORD timeoutMs);
BOOL WaitMessage(void);
// Handles at most one message of the calling thread, for a loop that waits on something else (the
// thread pool's waiter); a WM_QUIT is put back for the thread's own message loop.
void PumpOneMessage(void);

// ---- Timers ------------------------------------------------------------------------------------
// A timer of a window (owner thread only) or, with window NULL, of the calling thread (a fresh id is
// returned). WM_TIMER comes through the queue when no other message waits, at most one per timer at a
// time. The interval is kept within USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. Setting an existing id
// restarts it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- System metrics ----------------------------------------------------------------------------
#define SM_CXVSCROLL 2  // width of a vertical scroll bar
#define SM_CYHSCROLL 3  // height of a horizontal scroll bar

// Sizes of the rendering control's furniture in pixels: the scroll bars are those the page's
// browser draws (classic bars of 15 pixels in the headless browser). 0 for an unknown index.
int GetSystemMetrics(int index);

#ifdef __cplusplus
}
#endif
