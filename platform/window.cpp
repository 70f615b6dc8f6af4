// Window classes and windows: creation and destruction, the default procedure, window data, titles,
// geometry, enumeration and search.
#include "window_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "str-convert.h"

using namespace window_layer;

namespace {

// Size given to a top-level window created with width CW_USEDEFAULT; a child gets 0 x 0 in that
// case instead.
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

// Returns a shared pointer, so the Window stays valid after the registry lock is released here,
// even if it is removed from the registry meanwhile. Callers that read its fields afterwards still
// lock again where those fields can change.
std::shared_ptr<Window> LookUp(HWND handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return FindWindowLocked(registry, handle);
}

// Windows are tied to the creating thread's id; the owner-only operations below refuse a window
// when this is false.
bool IsOwnedByCallingThread(const Window& window) { return window.threadId == GetCurrentThreadId(); }

// Copies text into a caller's buffer of `size` characters: cut at size - 1, always terminated.
int CopyOut(const std::u16string& text, char16_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The copy is cut so the terminator always fits: with text "Hello" and size 3, count is 2 and
  // the buffer holds "He" plus the terminator; with size 1 only the terminator is written.
  int count = std::min(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(count) * sizeof(char16_t));
  buffer[count] = u'\0';
  return count;
}

// lowerClass is already lowered by the caller, and the stored name is lowered here, so class names
// compare ignoring ASCII case. A null pointer means any class.
bool ClassMatches(const Window& window, const std::u16string* lowerClass) {
  return lowerClass == nullptr || Lower(window.windowClass->name) == *lowerClass;
}

// Marks the window and its descendants as going away and lists them, parents before children.
void CollectForDestruction(Registry& registry, HWND handle, std::vector<std::shared_ptr<Window>>* order) {
  auto window = FindWindowLocked(registry, handle);
  if (!window) return;
  // Setting destroying on every descendant makes CreateWindowExW, SetParent and DestroyWindow
  // refuse them while the destroy messages are being sent.
  window->destroying = true;
  order->push_back(window);
  // Pre-order walk: each window is pushed before its children, so order holds parents before
  // children. DestroyWindow relies on that order, both forward and reversed.
  for (HWND child : window->children) CollectForDestruction(registry, child, order);
}

void RemoveFromRegistryLocked(Registry& registry, const std::shared_ptr<Window>& window) {
  // erase returns 0 when the handle is already gone, so a second removal changes nothing and does
  // not lower the class's windowCount twice.
  if (!registry.windows.erase(reinterpret_cast<uintptr_t>(window->handle))) return;
  ForgetWindowMessagesLocked(registry, *window);
  window->windowClass->windowCount--;
  // A child is unlinked from its parent's list. A window without a live parent, including an owned
  // top-level window whose parent field is null, is unlinked from topLevel instead.
  if (auto parent = FindWindowLocked(registry, window->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window->handle), siblings.end());
  } else {
    auto& top = registry.topLevel;
    top.erase(std::remove(top.begin(), top.end(), window->handle), top.end());
  }
}

// Collects all descendants depth first, each child followed by its own subtree; the window itself
// is not included.
void Snapshot(Registry& registry, HWND handle, std::vector<HWND>* out) {
  auto window = FindWindowLocked(registry, handle);
  if (!window) return;
  for (HWND child : window->children) {
    out->push_back(child);
    Snapshot(registry, child, out);
  }
}

// Searches one level only, either the top-level list or the parent's direct children. The class is
// compared ignoring case, and the title is compared exactly.
HWND FindChild(HWND parent, HWND childAfter, const std::u16string* lowerClass, const std::u16string* title) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const std::vector<HWND>* list = &registry.topLevel;
  if (parent != nullptr) {
    auto window = FindWindowLocked(registry, parent);
    if (!window) return nullptr;
    list = &window->children;
  }
  auto start = list->begin();
  // A childAfter that is not in the searched list makes the search fail rather than start from the
  // beginning.
  if (childAfter != nullptr) {
    start = std::find(list->begin(), list->end(), childAfter);
    if (start == list->end()) return nullptr;
    ++start;
  }
  for (auto it = start; it != list->end(); ++it) {
    auto window = FindWindowLocked(registry, *it);
    if (!window) continue;
    if (ClassMatches(*window, lowerClass) && (title == nullptr || window->title == *title)) return *it;
  }
  return nullptr;
}

}  // namespace

// ---- Classes -----------------------------------------------------------------------------------

extern "C" ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // A class needs a non-empty name and a procedure, since every window of the class starts with
  // that procedure.
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpszClassName[0] == 0 ||
      windowClass->lpfnWndProc == nullptr) {
    return 0;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto made = std::make_shared<WindowClass>();
  made->name = windowClass->lpszClassName;
  made->style = windowClass->style;
  made->procedure = windowClass->lpfnWndProc;
  made->instance = windowClass->hInstance;
  auto [it, added] = registry.classes.emplace(Lower(made->name), made);
  // The map key is the lowered name, so registering "Foo" after "FOO" finds the key taken and
  // returns 0 without changing the registry.
  if (!added) return 0;
  // Atoms are only ever tested for zero by callers; the range of string atoms is 0xC000 to 0xFFFF.
  return static_cast<ATOM>(0xC000 + registry.classes.size() % 0x3FFF);
}

extern "C" BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
  if (className == nullptr) return FALSE;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.classes.find(Lower(className));
  // windowCount is raised by CreateWindowExW and lowered by RemoveFromRegistryLocked, so a class
  // stays registered while any of its windows is still in the registry.
  if (found == registry.classes.end() || found->second->windowCount > 0) return FALSE;
  registry.classes.erase(found);
  return TRUE;
}

// ---- Creation and destruction ------------------------------------------------------------------

extern "C" HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style,
                                int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                void* param) {
  if (className == nullptr) return nullptr;
  Registry& registry = TheRegistry();
  auto window = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.classes.find(Lower(className));
    if (found == registry.classes.end()) return nullptr;
    bool child = (style & WS_CHILD) != 0;
    // WS_CHILD without a parent is refused. Without WS_CHILD a null parent simply means no owner.
    if (child && parent == nullptr) return nullptr;
    if (parent != nullptr) {
      auto parentWindow = FindWindowLocked(registry, parent);
      // Parent or owner must be a live window of this thread that is not being destroyed;
      // otherwise the new window could hang under a window about to be removed.
      if (!parentWindow || !IsOwnedByCallingThread(*parentWindow) || parentWindow->destroying) return nullptr;
    }
    CurrentQueueLocked(registry);  // the thread's windows go away with its queue
    window->handle = reinterpret_cast<HWND>(registry.nextHandle);
    // Handles advance by 4 and the counter only grows, so a destroyed window's handle is not
    // handed out again.
    registry.nextHandle += 4;
    window->windowClass = found->second;
    window->procedure = found->second->procedure;
    // The same argument means two things: with WS_CHILD it is the parent; without it, it is the
    // owner, and the new window joins the top-level list.
    window->parent = child ? parent : nullptr;
    window->owner = child ? nullptr : parent;
    window->threadId = GetCurrentThreadId();
    window->instance = instance;
    window->style = style;
    window->exStyle = exStyle;
    // A child's menu argument is its id.
    if (child) window->id = reinterpret_cast<LONG_PTR>(menu);
    int left = x == CW_USEDEFAULT ? 0 : x;
    int top = (x == CW_USEDEFAULT || y == CW_USEDEFAULT) ? 0 : y;
    // The height follows the width's default. With width CW_USEDEFAULT and no WS_CHILD, a window
    // at (10, 20) gets the rect {10, 20, 1034, 788}. A negative width or height is stored as 0.
    int w = width == CW_USEDEFAULT ? (child ? 0 : kDefaultWidth) : std::max(width, 0);
    int h = width == CW_USEDEFAULT ? (child ? 0 : kDefaultHeight) : std::max(height, 0);
    window->rect = RECT{left, top, left + w, top + h};
    found->second->windowCount++;
    registry.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
    if (child) {
      // This lookup cannot fail, because the parent was checked above while the same lock was
      // held.
      FindWindowLocked(registry, parent)->children.push_back(window->handle);
    } else {
      registry.topLevel.push_back(window->handle);
    }
  }
  // The lock is already released here, because SendMessageW runs the procedure. The procedure and
  // DefWindowProcW lock the registry again, and std::mutex is not recursive.
  HWND handle = window->handle;
  CREATESTRUCTW create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.x = static_cast<int>(window->rect.left);
  create.y = static_cast<int>(window->rect.top);
  create.cx = static_cast<int>(window->rect.right - window->rect.left);
  create.cy = static_cast<int>(window->rect.bottom - window->rect.top);
  create.style = static_cast<LONG>(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;
  // A procedure answering 0 to WM_NCCREATE refuses the creation. The half-made window is then
  // removed through the normal destruction path, so it sends WM_DESTROY and WM_NCDESTROY.
  if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyWindow(handle);
    return nullptr;
  }
  // WM_CREATE refuses only with -1; any other answer keeps the window.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The procedure may have destroyed the window itself.
  return IsWindow(handle) ? handle : nullptr;
}

// Runs in phases with the lock taken and released between them, because every SendMessageW may
// re-enter this layer.
extern "C" BOOL DestroyWindow(HWND handle) {
  Registry& registry = TheRegistry();
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    auto window = FindWindowLocked(registry, handle);
    // The destroying flag makes a nested call, such as DestroyWindow from a WM_DESTROY handler,
    // return FALSE instead of destroying twice.
    if (!window || !IsOwnedByCallingThread(*window) || window->destroying) return FALSE;
    window->destroying = true;
    // Only top-level windows can have an owner, since CreateWindowExW sets owner only without
    // WS_CHILD and SetParent clears it. Scanning topLevel therefore finds every owned window.
    for (HWND top : registry.topLevel) {
      auto other = FindWindowLocked(registry, top);
      if (other && other->owner == handle) owned.push_back(top);
    }
  }
  // Owned windows (dialogs of this window) go first, each as a whole.
  for (HWND other : owned) DestroyWindow(other);
  // Collected in a separate locked step after the owned windows are gone. Each recursive
  // DestroyWindow takes the lock itself.
  std::vector<std::shared_ptr<Window>> order;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    CollectForDestruction(registry, handle, &order);
  }
  // Parents hear WM_DESTROY first, while all their children still exist.
  for (auto& window : order) SendMessageW(window->handle, WM_DESTROY, 0, 0);
  // Reversing the parent-first order sends WM_NCDESTROY to the deepest windows first.
  for (auto it = order.rbegin(); it != order.rend(); ++it) SendMessageW((*it)->handle, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(registry.lock);
  // Children are removed before their parents, so RemoveFromRegistryLocked still finds each
  // child's parent and unlinks the child from that parent's list.
  for (auto it = order.rbegin(); it != order.rend(); ++it) RemoveFromRegistryLocked(registry, *it);
  return TRUE;
}

extern "C" BOOL IsWindow(HWND handle) { return handle != nullptr && LookUp(handle) != nullptr; }

extern "C" LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The title is stored through the WM_SETTEXT case directly, not through SendMessageW, so a
      // replaced procedure does not see a WM_SETTEXT during creation.
      if (create != nullptr && create->lpszName != nullptr) DefWindowProcW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(create->lpszName));
      return TRUE;
    }
    case WM_SETTEXT: {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      auto window = FindWindowLocked(registry, handle);
      if (!window) return FALSE;
      auto* text = reinterpret_cast<const char16_t*>(lParam);
      window->title = text != nullptr ? text : u"";
      return TRUE;
    }
    case WM_GETTEXT: {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      auto window = FindWindowLocked(registry, handle);
      // CopyOut takes an int size, so a wParam above INT32_MAX answers 0 instead of being cast to
      // a negative size.
      if (!window || wParam > static_cast<WPARAM>(INT32_MAX)) return 0;
      return CopyOut(window->title, reinterpret_cast<char16_t*>(lParam), static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH: {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      auto window = FindWindowLocked(registry, handle);
      return window ? static_cast<LRESULT>(window->title.size()) : 0;
    }
    case WM_CLOSE:
      // This goes through the owner-thread check in DestroyWindow, so WM_CLOSE destroys the window
      // only when handled on its own thread.
      DestroyWindow(handle);
      return 0;
    default:
      return 0;
  }
}

// A null procedure answers 0 without calling anything.
extern "C" LRESULT CallWindowProcW(WNDPROC procedure, HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(handle, message, wParam, lParam) : 0;
}

// ---- Window data -------------------------------------------------------------------------------

extern "C" LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  // Returns the previous value. A previous value of 0 looks the same as a failure: a dead window,
  // an unknown index or a refused procedure.
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_USERDATA:
      previous = window->userData;
      window->userData = value;
      break;
    case GWLP_WNDPROC:
      // A null procedure is refused and the current one kept, so dispatching to the window always
      // has a procedure to call.
      if (value == 0) return 0;
      previous = reinterpret_cast<LONG_PTR>(window->procedure);
      window->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      previous = window->id;
      window->id = value;
      break;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(window->instance);
      window->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWL_STYLE:
      previous = window->style;
      window->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      previous = window->exStyle;
      window->exStyle = static_cast<DWORD>(value);
      break;
    default:
      return 0;
  }
  return previous;
}

extern "C" LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window) return 0;
  switch (index) {
    case GWLP_USERDATA: return window->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_ID: return window->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWL_STYLE: return window->style;
    case GWL_EXSTYLE: return window->exStyle;
    default: return 0;
  }
}

extern "C" DWORD GetWindowThreadProcessId(HWND handle, DWORD* processId) {
  // The process id is getpid of this process, since all windows live in-process.
  auto window = LookUp(handle);
  if (!window) return 0;
  if (processId != nullptr) *processId = static_cast<DWORD>(getpid());
  return window->threadId;
}

extern "C" HWND GetParent(HWND handle) {
  auto window = LookUp(handle);
  if (!window) return nullptr;
  // A child reports its parent; a top-level window reports its owner, or null when it has none.
  return window->parent != nullptr ? window->parent : window->owner;
}

extern "C" HWND SetParent(HWND handle, HWND newParent) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window || !IsOwnedByCallingThread(*window) || window->destroying || newParent == handle) return nullptr;
  std::shared_ptr<Window> parent;
  if (newParent != nullptr) {
    parent = FindWindowLocked(registry, newParent);
    // The new parent must be a live window of this thread. The climb below then walks its parent
    // chain: if A holds B, SetParent(A, B) meets A while climbing from B and fails.
    if (!parent || !IsOwnedByCallingThread(*parent) || parent->destroying) return nullptr;
    // A window cannot go inside itself.
    for (auto above = parent; above; above = FindWindowLocked(registry, above->parent))
      if (above->handle == handle) return nullptr;
  }
  const HWND previous = window->parent;
  auto oldParent = FindWindowLocked(registry, previous);
  // The window leaves its old parent's children or, with no live old parent, the top-level list,
  // so it is never in two lists.
  auto& from = oldParent ? oldParent->children : registry.topLevel;
  from.erase(std::remove(from.begin(), from.end(), handle), from.end());
  window->parent = newParent;
  window->owner = nullptr;
  if (parent) {
    // WS_CHILD is kept in step with where the window now sits. The owner was cleared above, so a
    // window made top-level this way has no owner.
    window->style |= WS_CHILD;
    parent->children.push_back(handle);
  } else {
    window->style &= ~static_cast<DWORD>(WS_CHILD);
    registry.topLevel.push_back(handle);
  }
  return previous;
}

// ---- Text --------------------------------------------------------------------------------------

extern "C" BOOL SetWindowTextW(HWND handle, const char16_t* text) {
  if (!IsWindow(handle)) return FALSE;
  // The result is whatever the procedure answers; DefWindowProcW answers TRUE once it has stored
  // the text.
  return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

extern "C" int GetWindowTextW(HWND handle, char16_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The buffer is terminated before the lookup, so a dead handle leaves an empty string.
  buffer[0] = u'\0';
  auto window = LookUp(handle);
  if (!window) return 0;
  // On the owner thread the text comes through WM_GETTEXT, so a procedure can answer with text
  // other than the stored title.
  if (IsOwnedByCallingThread(*window)) {
    return static_cast<int>(SendMessageW(handle, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
  }
  // Another thread's window: its kept title, without waiting for that thread.
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // The lock protects the title string while it is copied; the owner thread may be changing it
  // through WM_SETTEXT.
  return CopyOut(window->title, buffer, size);
}

extern "C" int GetWindowTextLengthW(HWND handle) {
  auto window = LookUp(handle);
  if (!window) return 0;
  if (IsOwnedByCallingThread(*window)) return static_cast<int>(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0));
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return static_cast<int>(window->title.size());
}

extern "C" BOOL SetWindowTextA(HWND handle, const char* text) {
  // A null text sets an empty title, passed as a pointer to an empty string.
  std::u16string wide = text != nullptr ? velloc::Utf8ToUtf16(text) : std::u16string();
  return SetWindowTextW(handle, wide.c_str());
}

extern "C" int GetWindowTextA(HWND handle, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  // The wide buffer holds length + 1 characters, so the whole title fits. copied can still be
  // smaller if a procedure answers WM_GETTEXT with less.
  int length = GetWindowTextLengthW(handle);
  std::u16string wide(static_cast<size_t>(length) + 1, u'\0');
  int copied = GetWindowTextW(handle, wide.data(), length + 1);
  wide.resize(static_cast<size_t>(copied));
  std::string narrow = velloc::Utf16ToWtf8(wide);
  // Example of the cut: narrow "aé" has the bytes 61 C3 A9. With size 3, count is 2, narrow[2] is
  // a continuation byte, and count steps back to 1, so the buffer holds "a".
  size_t count = std::min(narrow.size(), static_cast<size_t>(size - 1));
  // Never end inside a multi-byte character.
  if (count < narrow.size()) {
    while (count > 0 && (static_cast<unsigned char>(narrow[count]) & 0xC0) == 0x80) count--;
  }
  std::memcpy(buffer, narrow.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

extern "C" int GetClassNameW(HWND handle, char16_t* buffer, int size) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window) {
    if (buffer != nullptr && size > 0) buffer[0] = u'\0';
    return 0;
  }
  // The name is returned as it was registered, in its original case, not the lowered map key.
  return CopyOut(window->windowClass->name, buffer, size);
}

// ---- Geometry ----------------------------------------------------------------------------------

extern "C" BOOL GetWindowRect(HWND handle, RECT* rect) {
  if (rect == nullptr) return FALSE;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window) return FALSE;
  *rect = window->rect;
  // Screen position: add the positions of the parents.
  for (auto parent = FindWindowLocked(registry, window->parent); parent; parent = FindWindowLocked(registry, parent->parent)) {
    // Each ancestor's left and top are added in turn. A child at {10, 20, 60, 40} inside a
    // top-level window at (100, 50) reports {110, 70, 160, 90}.
    rect->left += parent->rect.left;
    rect->right += parent->rect.left;
    rect->top += parent->rect.top;
    rect->bottom += parent->rect.top;
  }
  return TRUE;
}

extern "C" BOOL GetClientRect(HWND handle, RECT* rect) {
  if (rect == nullptr) return FALSE;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  // The client rectangle is the window's size placed at (0, 0): a window at {10, 20, 110, 70}
  // answers {0, 0, 100, 50}.
  if (!window) return FALSE;
  *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

extern "C" BOOL SetWindowPos(HWND handle, HWND, int x, int y, int width, int height, UINT flags) {
  bool moved = false;
  bool sized = false;
  RECT now{};
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto window = FindWindowLocked(registry, handle);
    if (!window) return FALSE;
    RECT old = window->rect;
    now = old;
    // SWP_NOMOVE keeps the current top-left corner.
    if (!(flags & SWP_NOMOVE)) {
      now.left = x;
      now.top = y;
    }
    // SWP_NOSIZE keeps the current size; otherwise a negative width or height becomes 0.
    LONG w = (flags & SWP_NOSIZE) ? old.right - old.left : std::max(width, 0);
    LONG h = (flags & SWP_NOSIZE) ? old.bottom - old.top : std::max(height, 0);
    now.right = now.left + w;
    now.bottom = now.top + h;
    // Example: {0, 0, 100, 50} with (10, 10) and SWP_NOSIZE becomes {10, 10, 110, 60}. moved is
    // true and sized is false, so only WM_MOVE is sent.
    moved = now.left != old.left || now.top != old.top;
    sized = w != old.right - old.left || h != old.bottom - old.top;
    window->rect = now;
    if (flags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) window->style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  // Messages go out after the lock is released, since the procedure may call back into this layer.
  // MAKELPARAM keeps only 16 bits of each coordinate.
  if (moved) SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.right - now.left, now.bottom - now.top));
  return TRUE;
}

extern "C" BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL) {
  // Neither SWP_NOMOVE nor SWP_NOSIZE is passed, so position and size are both applied; the
  // repaint argument is ignored.
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

extern "C" BOOL ShowWindow(HWND handle, int command) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto window = FindWindowLocked(registry, handle);
  if (!window) return FALSE;
  bool wasVisible = (window->style & WS_VISIBLE) != 0;
  // Only SW_HIDE hides; every other command shows. Only the style bit changes, and no message is
  // sent.
  if (command == SW_HIDE) {
    window->style &= ~static_cast<DWORD>(WS_VISIBLE);
  } else {
    window->style |= WS_VISIBLE;
  }
  // The answer is the visibility before the call, not whether anything changed.
  return wasVisible ? TRUE : FALSE;
}

extern "C" BOOL IsWindowVisible(HWND handle) {
  auto window = LookUp(handle);
  // Only the window's own WS_VISIBLE bit is tested, not the visibility of its parents.
  return window && (window->style & WS_VISIBLE) ? TRUE : FALSE;
}

// ---- Enumeration and search --------------------------------------------------------------------

extern "C" BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) return FALSE;
  // Handles are copied under the lock, and the callback runs after the lock is released, so it may
  // call functions that lock the registry.
  std::vector<HWND> list;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (HWND handle : registry.topLevel) {
      auto window = FindWindowLocked(registry, handle);
      if (window && window->threadId == threadId) list.push_back(handle);
    }
  }
  // A thread with no top-level window answers FALSE, the same as a walk stopped by the callback.
  if (list.empty()) return FALSE;
  for (HWND handle : list) {
    // A window destroyed by an earlier callback is skipped instead of being passed on.
    if (IsWindow(handle) && !callback(handle, lParam)) return FALSE;
  }
  return TRUE;
}

extern "C" BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> list;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (parent == nullptr) {
      // A null parent lists only the top-level windows, not their descendants. A dead parent gives
      // an empty list and still answers TRUE.
      list = registry.topLevel;
    } else {
      Snapshot(registry, parent, &list);
    }
  }
  for (HWND handle : list) {
    // Stopping early still answers TRUE, unlike EnumThreadWindows.
    if (IsWindow(handle) && !callback(handle, lParam)) break;
  }
  return TRUE;
}

extern "C" HWND FindWindowExW(HWND parent, HWND childAfter, const char16_t* className, const char16_t* title) {
  // The class is lowered once here for the whole search. Passing pointers, not strings, keeps
  // "any" (null) apart from an empty string, which matches only an empty title.
  std::u16string lowerClass = className != nullptr ? Lower(className) : std::u16string();
  std::u16string wantedTitle = title != nullptr ? std::u16string(title) : std::u16string();
  return FindChild(parent, childAfter, className != nullptr ? &lowerClass : nullptr,
                   title != nullptr ? &wantedTitle : nullptr);
}

extern "C" HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title) {
  // UTF-8 arguments are converted, and a null argument stays null, so it still matches any class
  // or title.
  std::u16string wideClass = className != nullptr ? velloc::Utf8ToUtf16(className) : std::u16string();
  std::u16string wideTitle = title != nullptr ? velloc::Utf8ToUtf16(title) : std::u16string();
  return FindWindowExW(parent, childAfter, className != nullptr ? wideClass.c_str() : nullptr,
                       title != nullptr ? wideTitle.c_str() : nullptr);
}

extern "C" HWND FindWindowW(const char16_t* className, const char16_t* title) {
  // Searches the top-level windows from the first one.
  return FindWindowExW(nullptr, nullptr, className, title);
}
