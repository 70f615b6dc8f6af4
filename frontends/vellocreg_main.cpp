// vellocreg: registers the automation object "Velloc (IE)" of a library in the registry, or removes
// it, by calling the library's own DllRegisterServer or DllUnregisterServer.
//
//   vellocreg [/unregister] [library]     (default library: the libvelloc.so beside this program)
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "velloc.h"

namespace {

typedef int32_t (*EntryPoint)(void);

// A switch begins with '-' or '/'; a token that begins with '/' and holds another '/' is a path.
bool IsSwitchToken(const char* argument) {
  return argument[0] == '-' || (argument[0] == '/' && strchr(argument + 1, '/') == nullptr);
}

bool IsSwitch(const char* argument, const char* name) {
  return IsSwitchToken(argument) && strcasecmp(argument + 1, name) == 0;
}

int Usage() {
  fprintf(stderr, "usage: vellocreg [/unregister] [library]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::string library;
  for (int i = 1; i < argc; i++) {
    if (IsSwitch(argv[i], "unregister") || IsSwitch(argv[i], "u")) {
      unregister = true;
    } else if (IsSwitch(argv[i], "?") || IsSwitch(argv[i], "help")) {
      return Usage();
    } else if (library.empty() && !IsSwitchToken(argv[i])) {
      library = argv[i];
    } else {
      return Usage();
    }
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  EntryPoint entry = nullptr;
  void* module = nullptr;
  if (library.empty()) {
    // This program carries the engine's code itself; the object to register is the shared library.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    library = path.substr(0, path.rfind('/') + 1) + "libvelloc.so";
  }
  {
    // A bare file name means the file here, not a search of the library path.
    if (library.find('/') == std::string::npos) library = "./" + library;
    module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      fprintf(stderr, "Error: cannot load %s: %s\n", library.c_str(), dlerror());
      return 1;
    }
    entry = reinterpret_cast<EntryPoint>(dlsym(module, entryName));
    if (entry == nullptr) {
      fprintf(stderr, "Error: %s has no %s\n", library.c_str(), entryName);
      dlclose(module);
      return 1;
    }
  }
  const int32_t result = entry();
  if (result < 0) {
    fprintf(stderr, "Error: %s failed with 0x%08X\n", entryName, static_cast<unsigned>(result));
  } else {
    printf("%s \"%s\" succeeded\n", entryName, VELLOC_DISPLAY_NAME_TEXT);
  }
  if (module != nullptr) dlclose(module);
  return result < 0 ? 1 : 0;
}
