// Modules: the shared object that holds this code, loading others by path, the process's command
// line rebuilt as one line of text, and the kernel version.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "args_line.h"
#include "str-convert.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// Copies a UTF-8 path into a wide buffer; fails rather than hand out a cut path.
int CopyWide(const std::string& text, char16_t* buffer, int size) {
  // Fails on a size below 1. The scratch string has one unit per byte plus a terminator, which is
  // enough because UTF-8 never yields more UTF-16 units than it has bytes.
  if (size < 1) return 0;
  std::u16string wide(text.size() + 1, u'\0');
  Str_Utf8ToWide(wide.data(), text.c_str(), (int)wide.size());
  int length = Str_LengthW(wide.c_str());
  // A path of 10 units needs a size of at least 11 for the terminator. With size 10 this returns 0
  // and leaves the buffer untouched.
  if (length >= size) return 0;
  Str_CopyW(buffer, wide.c_str(), size);
  return 1;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // When realpath fails, for example on a missing file, the text is returned as given, so path
  // comparisons still work on the unresolved form.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string. A result of 0 or -1
  // gives an empty path, which the callers treat as failure.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  return std::string(path, (size_t)length);
}

std::string ModuleFilePath(MODULE module) {
  // A null module stands for the main program.
  if (module == nullptr) return ExecutablePath();
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == 0) {
    return ExecutablePath();  // the main program has no name in the link map
  }
  return RealPath(map->l_name);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/usr/lib/a.so" gives "/usr/lib/", and a bare "a.so" gives "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// An argument with blanks or quotes goes in quotes.
void AppendArgument(std::u16string& line, const std::u16string& argument) {
  // An empty argument is quoted too, so it still shows up as an argument in the joined line.
  Args_AppendArgument(line, argument, argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos);
}

std::u16string BuildCommandLine() {
  std::ifstream input("/proc/self/cmdline", std::ios::binary);
  // Reads the whole file, in which each argument ends in a NUL byte.
  std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  std::u16string line;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    // A final argument without a NUL is still taken up to the end of the data.
    if (end == std::string::npos) end = bytes.size();
    std::string argument = bytes.substr(start, end - start);
    std::u16string wide(argument.size() + 1, u'\0');
    Str_Utf8ToWide(wide.data(), argument.c_str(), (int)wide.size());
    // Trims the scratch string to the converted length, so the padding zeros do not become part of
    // the argument.
    wide.resize((size_t)Str_LengthW(wide.c_str()));
    AppendArgument(line, wide);
    start = end + 1;
  }
  return line;
}

int LoadError(const std::string& path) {
  // The file's existence is the only test: ENOEXEC if it exists, ENOENT if not, whatever the real
  // reason dlopen failed.
  return access(path.c_str(), F_OK) == 0 ? ENOEXEC : ENOENT;
}

}  // namespace

extern "C" {

int Module_GetSelf(MODULE* module) {
  TARN_CHECK_POINTER(module);
  Dl_info info;
  *module = nullptr;
  // dladdr on a function of this code names the object that contains it.
  if (dladdr((void*)&Module_GetSelf, &info) != 0 && info.dli_fname != nullptr) {
    // Already loaded: this only finds the handle; the extra reference is given back at once.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
      dlclose(handle);
      *module = handle;
      return 1;
    }
  }
  *module = dlopen(nullptr, RTLD_LAZY);  // the main program
  if (*module != nullptr) dlclose(*module);
  return *module != nullptr;
}

int Module_GetFilename(MODULE module, char16_t* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  std::string path = ModuleFilePath(module);
  return !path.empty() && CopyWide(path, buffer, size);
}

int Module_GetPath(MODULE module, char16_t* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  std::string path = ModuleFilePath(module);
  return !path.empty() && CopyWide(DirectoryOf(path), buffer, size);
}

int Module_GetDirectory(char16_t* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  MODULE self = nullptr;
  if (!Module_GetSelf(&self)) return 0;
  return Module_GetPath(self, buffer, size);
}

int Module_GetCurrentDirectory(char16_t* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  char path[PATH_MAX];
  if (getcwd(path, sizeof(path)) == nullptr) return 0;
  std::string directory = path;
  // Adds a trailing slash so a file name can be appended directly. The root "/" is left as it is.
  if (directory.empty() || directory.back() != '/') directory += '/';
  return CopyWide(directory, buffer, size);
}

int Module_GetCommandLine(const char16_t** pointer) {
  TARN_CHECK_POINTER(pointer);
  // The line is built once, on the first call from any thread. Later calls hand out the same
  // static string, which is never modified after that.
  static std::once_flag built;
  static std::u16string line;
  std::call_once(built, [] { line = BuildCommandLine(); });
  *pointer = line.c_str();
  return 1;
}

int Module_GetHandleFromPath(const char16_t* path, MODULE* module) {
  TARN_CHECK_POINTER(path);
  TARN_CHECK_POINTER(module);
  std::string file = velloc::Utf16ToWtf8(path);
  // The main program has no name in the link map, so the loader does not find it by its path.
  const bool mainProgram = RealPath(file) == RealPath(ExecutablePath());
  void* handle = mainProgram ? dlopen(nullptr, RTLD_LAZY) : dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    // The reported code is always ENOENT, whatever the reason dlopen failed.
    errno = 0;
    Debug_Error("Module_GetHandleFromPath", ENOENT, "Path %!s\n", path);
    return 0;
  }
  dlclose(handle);  // finding a loaded module takes no reference
  *module = handle;
  return 1;
}

int Module_Load(const char16_t* path, MODULE* module) {
  TARN_CHECK_POINTER(path);
  TARN_CHECK_POINTER(module);
  std::string file = velloc::Utf16ToWtf8(path);
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at the first
  // call. RTLD_LOCAL keeps the module's symbols from being used to resolve modules loaded later.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    int error = LoadError(file);
    errno = 0;
    Debug_Error("Module_Load", (uint32_t)error, "Path: %!s\n", path);
    return 0;
  }
  *module = handle;
  return 1;
}

int Module_LoadFromModuleDirectory(const char16_t* fileName, MODULE* module) {
  TARN_CHECK_POINTER(fileName);
  char16_t path[PATH_MAX];
  // The file name is appended to a directory that ends in a slash. The call fails if the combined
  // path does not fit in PATH_MAX units.
  if (!Module_GetDirectory(path, PATH_MAX) || !Str_AppendW(path, fileName, PATH_MAX)) return 0;
  return Module_Load(path, module);
}

int Module_LoadFromSystemDirectory(const char16_t* fileName, MODULE* module) {
  // The loader's own search path stands for the system directory.
  return Module_Load(fileName, module);
}

int Module_GetProcAddress(MODULE module, const char* name, void** pointer) {
  TARN_CHECK_POINTER(module);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(pointer);
  *pointer = dlsym(module, name);
  return *pointer != nullptr;
}

int Module_Free(MODULE* module) {
  TARN_CHECK_POINTER(module);
  if (*module == nullptr) return 0;
  // The caller's variable is cleared even when dlclose reports an error.
  int result = dlclose(*module) == 0;
  *module = nullptr;
  return result;
}

int Os_GetVersion(uint32_t* version) {
  TARN_CHECK_POINTER(version);
  struct utsname name;
  if (uname(&name) != 0) return 0;
  unsigned major = 0, minor = 0;
  // For a release such as "5.15.0-91", major is 5 and minor is 15, giving 5 × 256 + 15 = 1295. A
  // release that starts without digits gives 0.
  const char* c = name.release;
  while (*c >= '0' && *c <= '9') major = major * 10 + (unsigned)(*c++ - '0');
  if (*c == '.') ++c;
  while (*c >= '0' && *c <= '9') minor = minor * 10 + (unsigned)(*c++ - '0');
  *version = major * 256 + minor;
  return 1;
}

}  // extern "C"
