// The library and program as a user gets them: the dynamic symbols of libvelloc.so, an install into
// a temporary prefix used with pkg-config and with find_package(Velloc), and the Debian package.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_server.h"
#include "velloccmd.h"

namespace fs = std::filesystem;

namespace {

// Both roots come from macros fixed at build time, so every test here reads files and runs tools
// in one configured source and build tree.
const std::string kBuild = VELLOC_BINARY_DIR;
const std::string kSource = VELLOC_SOURCE_DIR;
// The automation object's module entry points, declared by the header beside the engine functions.
const std::set<std::string> kModuleEntryPoints = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                                  "DllUnregisterServer"};

// A status of -1 means popen failed or the shell did not exit normally; otherwise it is the exit
// code, which is 124 when timeout stopped the command.
struct Shell {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command, bounded by `timeout` so that a stuck tool fails the test instead of hanging it.
Shell RunShell(const std::string& command, int seconds = 240) {
  Shell result;
  // The command is placed inside single quotes for sh -c, so each quote inside it becomes '\''
  // (close, escaped quote, reopen). For example, echo 'a' is passed as echo '\''a'\''. Redirecting
  // 2>&1 sends the errors into the same pipe.
  const std::string bounded = "timeout " + std::to_string(seconds) + " sh -c '" +
                              std::regex_replace(command, std::regex("'"), "'\\''") + "' 2>&1";
  FILE* pipe = popen(bounded.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // A shell ended by a signal reports -1, the same as a failed popen, so callers only have to
  // compare against the exit code they expect.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsPngFile(const std::string& path) {
  const std::string bytes = ReadText(path);
  // The file must have more than 100 bytes, start with the eight-byte PNG signature, and have its
  // first "IEND" exactly 8 bytes before the end (the chunk type followed by its 4-byte CRC). A
  // truncated file or one with trailing bytes fails.
  return bytes.size() > 100 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         bytes.find("IEND") == bytes.size() - 8;
}

std::set<std::string> Lines(const std::string& text) {
  // A set drops duplicates and order, which suits symbol names and archive listings; blank lines
  // are skipped.
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// A scratch directory removed with the object.
struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/velloc-install-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    fs::remove_all(path, ignored);
  }
};

TEST(Exports, DynamicSymbolsAreTheHeaderFunctions) {
  // Every function the header declares with VELLOC_API at the start of a line (not its definition).
  const std::string header = ReadText(kSource + "/include/velloc.h");
  std::set<std::string> declared;
  // The pattern matches VELLOC_API at the start of a line and lazily skips text without ';' or
  // '('. It captures the first identifier that is followed by '('. For "VELLOC_API int32_t
  // Velloc_Open(", int32_t is followed by a space and a name, so the capture is Velloc_Open.
  const std::regex declaration(R"((?:^|\n)VELLOC_API[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
    declared.insert((*it)[1]);
  }
  // These checks make a header layout that the pattern no longer matches fail here plainly,
  // instead of as a long list of '+' names.
  ASSERT_GT(declared.size(), 100u);
  ASSERT_TRUE(declared.count("Velloc_Open") && declared.count("Cache_Delete"));

  // --defined-only drops the symbols the library imports. Each remaining line reads address, type,
  // name, so awk keeps the third column.
  const Shell nm = RunShell("nm -D --defined-only " + kBuild + "/libvelloc.so | awk '{print $3}'");
  ASSERT_EQ(nm.status, 0) << nm.output;
  std::set<std::string> exported = Lines(nm.output);
  // The automation object's module entry points are declared by the header too.
  for (const std::string& entry : kModuleEntryPoints) EXPECT_TRUE(declared.count(entry)) << entry;
  // Both directions are gathered into one string, so a single expectation shows every extra (+)
  // and every missing (-) name at once.
  std::string difference;
  for (const std::string& name : exported) {
    if (!declared.count(name)) difference += " +" + name;
  }
  for (const std::string& name : declared) {
    if (!exported.count(name)) difference += " -" + name;
  }
  EXPECT_EQ(difference, "") << "exported (+) or missing (-) beside the header's functions";
  // Every name carries the library's prefix, but for the module entry points: a bare well-known name
  // (SysAllocString, VariantClear) would meet the same name of another library in the process.
  std::string unprefixed;
  for (const std::string& name : exported) {
    if (name.rfind("Velloc_", 0) != 0 && name.rfind("Cache_", 0) != 0 && !kModuleEntryPoints.count(name))
      unprefixed += " " + name;
  }
  EXPECT_EQ(unprefixed, "") << "exported without the library's prefix";

  const Shell soname = RunShell("objdump -p " + kBuild + "/libvelloc.so | grep SONAME");
  // Programs linked against the library record this SONAME and find it at run time through the
  // libvelloc.so.0 link that the install test checks.
  EXPECT_NE(soname.output.find("libvelloc.so.0"), std::string::npos) << soname.output;
}

class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // All Installed tests share one install, done once per suite; the prefix and everything
    // installed into it are removed when prefix_ is deleted.
    prefix_ = new TempDir();
    const Shell install = RunShell("cmake --install " + kBuild + " --prefix " + prefix_->path);
    ASSERT_EQ(install.status, 0) << install.output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  static std::string Prefix() { return prefix_->path; }
  // Runs a built example against the local page; true when it wrote a whole PNG.
  static bool CapturesLocalPage(const std::string& program, const std::string& directory, std::string* output) {
    velloc::test::TestServer server;
    // The program runs inside directory, so the relative shot.png lands there. LD_LIBRARY_PATH
    // makes it load the installed library. The test server lives only for this call.
    const Shell run = RunShell("cd " + directory + " && LD_LIBRARY_PATH=" + Prefix() + "/lib " + program + " " +
                              server.Url("/example.html") + " shot.png",
                          120);
    *output = run.output;
    return run.status == 0 && IsPngFile(directory + "/shot.png");
  }

  // An inline static member can be defined in the class; it is null outside the suite.
  static inline TempDir* prefix_ = nullptr;
};

TEST_F(Installed, TreeHoldsLibraryHeaderPackageFilesProgramAndManPage) {
  const std::string p = Prefix();
  for (const char* file : {"lib/libvelloc.so.0.1.0", "include/velloc.h", "lib/pkgconfig/velloc.pc",
                           "lib/cmake/Velloc/VellocConfig.cmake", "lib/cmake/Velloc/VellocConfigVersion.cmake",
                           "lib/cmake/Velloc/VellocTargets.cmake", "bin/velloccmd", "share/man/man1/velloccmd.1",
                           "share/doc/velloc/examples/velloc_example.c"}) {
    EXPECT_TRUE(fs::is_regular_file(p + "/" + file)) << file;
  }
  // The link targets are compared as text and are relative, forming the chain libvelloc.so →
  // libvelloc.so.0 → libvelloc.so.0.1.0.
  EXPECT_EQ(fs::read_symlink(p + "/lib/libvelloc.so.0"), "libvelloc.so.0.1.0");
  EXPECT_EQ(fs::read_symlink(p + "/lib/libvelloc.so"), "libvelloc.so.0");
  EXPECT_FALSE(fs::exists(p + "/lib/libvelloc_core.a")) << "the internal archives stay in the build";

  // The manual page lists the program's switches from the same table as the help and the README.
  const std::string man = ReadText(p + "/share/man/man1/velloccmd.1");
  // rfind at position 0 returning 0 means the page starts with this header.
  EXPECT_EQ(man.rfind(".TH VELLOCCMD 1", 0), 0u);
  for (const velloc::cmd::DriverSwitch& entry : velloc::cmd::DriverSwitches()) {
    EXPECT_NE(man.find(std::string("\\fB/") + entry.name + "\\fR"), std::string::npos) << entry.name;
  }
  // Without groff the check exits 0 and passes. With it, -ww turns on all warnings and -z discards
  // the formatted page, so any output is a warning.
  const Shell lint = RunShell("command -v groff >/dev/null || exit 0; groff -man -Tutf8 -ww -z " + p +
                         "/share/man/man1/velloccmd.1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "");
}

TEST_F(Installed, ExampleBuiltWithPkgConfigCapturesALocalPage) {
  TempDir work;
  const Shell flags = RunShell("PKG_CONFIG_PATH=" + Prefix() + "/lib/pkgconfig pkg-config --cflags --libs velloc");
  ASSERT_EQ(flags.status, 0) << flags.output;
  // The include flag must name the folder through lib/pkgconfig/../../include, that is, relative
  // to where the .pc file itself lies.
  EXPECT_NE(flags.output.find("-I" + Prefix() + "/lib/pkgconfig/../../include"), std::string::npos) << flags.output;
  // -Werror makes any warning raised by the installed header under C11 fail the build.
  const Shell build = RunShell("cd " + work.path + " && export PKG_CONFIG_PATH=" + Prefix() +
                          "/lib/pkgconfig && cc -std=c11 -Wall -Wextra -Werror " + Prefix() +
                          "/share/doc/velloc/examples/velloc_example.c $(pkg-config --cflags --libs velloc) -o example");
  ASSERT_EQ(build.status, 0) << build.output;
  std::string output;
  EXPECT_TRUE(CapturesLocalPage("./example", work.path, &output)) << output;
}

TEST_F(Installed, ExampleBuiltWithFindPackageCapturesALocalPage) {
  TempDir work;
  // This minimal consumer project tests the package files. Asking for version 0.1 goes through
  // VellocConfigVersion.cmake, and the Velloc::velloc target must supply both the include folder
  // and the library.
  std::ofstream(work.path + "/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                                  "project(uses_velloc C)\n"
                                                  "find_package(Velloc 0.1 REQUIRED)\n"
                                                  "add_executable(example velloc_example.c)\n"
                                                  "target_link_libraries(example PRIVATE Velloc::velloc)\n";
  fs::copy_file(Prefix() + "/share/doc/velloc/examples/velloc_example.c", work.path + "/velloc_example.c");
  const Shell build = RunShell("cmake -S " + work.path + " -B " + work.path + "/build -G Ninja -DCMAKE_PREFIX_PATH=" +
                          Prefix() + " && cmake --build " + work.path + "/build");
  ASSERT_EQ(build.status, 0) << build.output;
  std::string output;
  EXPECT_TRUE(CapturesLocalPage("./build/example", work.path, &output)) << output;
}

TEST_F(Installed, ProgramCapturesALocalPage) {
  TempDir work;
  velloc::test::TestServer server;
  const Shell run = RunShell("cd " + work.path + " && " + Prefix() + "/bin/velloccmd /url " + server.Url("/example.html") +
                            " /out shot.png",
                        120);
  EXPECT_EQ(run.status, 1) << run.output;  // 1: the last job captured its page
  EXPECT_TRUE(IsPngFile(work.path + "/shot.png")) << run.output;
}

TEST(DebianPackage, ControlDeclaresRunTimeDependenciesAndFilesAreInPlace) {
  TempDir work;
  // Packaging gets a longer bound (280 s) than the default 240 s.
  const Shell pack = RunShell("cd " + work.path + " && cpack -G DEB --config " + kBuild + "/CPackConfig.cmake -B " +
                         work.path, 280);
  ASSERT_EQ(pack.status, 0) << pack.output;
  // The file name follows package, version and architecture; the control checks below expect the
  // same three values.
  const std::string deb = work.path + "/velloc_0.1.0_amd64.deb";
  ASSERT_TRUE(fs::is_regular_file(deb)) << pack.output;

  const Shell info = RunShell("dpkg-deb -I " + deb);
  ASSERT_EQ(info.status, 0) << info.output;
  for (const char* field : {"Package: velloc\n", "Version: 0.1.0\n", "Architecture: amd64\n"}) {
    EXPECT_NE(info.output.find(field), std::string::npos) << field << info.output;
  }
  // The whole listing is replaced by its first group, the rest of the line after " Depends: ". The
  // leading space is there because dpkg-deb -I indents control fields.
  const std::string depends = std::regex_replace(info.output, std::regex(R"([\s\S]*\n Depends: ([^\n]*)[\s\S]*)"), "$1");
  for (const char* package : {"chromium-headless-shell", "fonts-noto-core", "fonts-liberation2", "libspng0",
                              "libjpeg62-turbo", "libwebp7", "libgif7", "libtiff6", "libstdc++6"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  }

  // dpkg-deb -c prints a tar-style listing whose sixth column is the path, written with a leading
  // "./".
  const Shell list = RunShell("dpkg-deb -c " + deb + " | awk '{print $6}'");
  ASSERT_EQ(list.status, 0) << list.output;
  const std::set<std::string> files = Lines(list.output);
  for (const char* file : {"./usr/bin/velloccmd", "./usr/lib/libvelloc.so.0.1.0", "./usr/include/velloc.h",
                           "./usr/lib/pkgconfig/velloc.pc", "./usr/lib/cmake/Velloc/VellocConfig.cmake",
                           "./usr/share/man/man1/velloccmd.1"}) {
    EXPECT_TRUE(files.count(file)) << file << " missing from\n" << list.output;
  }
  for (const std::string& file : files) {
    // A path outside /usr would place files the package system does not expect for this package.
    EXPECT_EQ(file.rfind("./usr/", 0), 0u) << file << " lies outside /usr";
  }
}

}  // namespace
