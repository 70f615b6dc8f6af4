// Image files are written under a temporary name and renamed into place when complete.
#include "image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "tarn-core.h"
#include "tarn-str.h"

// Sized for three UTF-8 bytes per UTF-16 unit, the most one unit can need (a surrogate pair's two
// units take four bytes). A null path gives an empty string.
std::string ImagePath_ToUtf8(const char16_t* path) {
  if (path == nullptr) return std::string();
  int length = Str_LengthW(path);
  std::vector<char> buffer(static_cast<size_t>(length) * 3 + 1);
  Str_WideToUtf8(buffer.data(), path, static_cast<int>(buffer.size()));
  return std::string(buffer.data());
}

// A UTF-8 string never has fewer bytes than the UTF-16 units it decodes to, so size + 1 units
// always hold the result and its terminator.
std::u16string ImagePath_FromUtf8(const std::string& path) {
  std::vector<char16_t> buffer(path.size() + 1);
  Str_Utf8ToWide(buffer.data(), path.c_str(), static_cast<int>(buffer.size()));
  return std::u16string(buffer.data());
}

// An empty directory means the current one and counts as existing. An existing non-directory fails
// with errno set to ENOTDIR.
int ImagePath_MakeDirectories(const std::string& directory) {
  if (directory.empty()) return 1;
  struct stat info;
  if (stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return 1;
    errno = ENOTDIR;
    return 0;
  }
  // Each missing parent first, from the top down.
  for (size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
    // The search starts at index 1 so that a leading '/' yields no empty prefix. For "/a/b/c" the
    // prefixes are "/a" and "/a/b", then the npos round gives "/a/b/c" itself.
    std::string part = directory.substr(0, slash);
    // Prefixes ending in '/' (from "a//b" or a trailing slash) are skipped. Parents that already
    // exist give EEXIST and are passed over.
    if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      return 0;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST on the last part could also come from a file, so the result is checked again with stat.
  if (stat(directory.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return 0;
  }
  return 1;
}

// The process's file mode mask, read without changing it (umask() would, for every thread).
static mode_t CurrentUmask() {
  FILE* status = fopen("/proc/self/status", "r");
  // Used when the status file cannot be opened or has no Umask line. "%o" reads the value as
  // octal.
  unsigned int mask = 022;
  if (status != nullptr) {
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
      if (sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    fclose(status);
  }
  return static_cast<mode_t>(mask);
}

// The temporary names of the files being written, in fixed storage a signal handler may read.
namespace {

constexpr int kUnfinishedSlots = 64;
constexpr size_t kUnfinishedPathBytes = 4096;
// Filling keeps a reader away from a half-copied path. Only Listed slots are unlinked.
enum SlotState : int { kSlotFree, kSlotFilling, kSlotListed };
struct UnfinishedSlot {
  std::atomic<int> state{kSlotFree};
  char path[kUnfinishedPathBytes];
};
UnfinishedSlot g_unfinished[kUnfinishedSlots];

// Returns the slot index, or -1 when the path does not fit a slot or every slot is taken.
int ListUnfinished(const std::string& path) {
  if (path.size() >= kUnfinishedPathBytes) return -1;
  for (int i = 0; i < kUnfinishedSlots; ++i) {
    int expected = kSlotFree;
    // Only one thread can move a slot from Free to Filling, so no two files share a slot.
    if (!g_unfinished[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    memcpy(g_unfinished[i].path, path.c_str(), path.size() + 1);
    // Listed is stored only after the copy, so a reader that sees Listed also sees the whole path.
    g_unfinished[i].state.store(kSlotListed);
    return i;
  }
  return -1;  // more files at once than slots: that one is not removed on a hard exit
}

void UnlistUnfinished(int slot) {
  if (slot >= 0) g_unfinished[slot].state.store(kSlotFree);
}

}  // namespace

void ImageFile_RemoveUnfinished() {
  for (UnfinishedSlot& slot : g_unfinished) {
    if (slot.state.load() == kSlotListed) unlink(slot.path);
  }
}

ImageFile::~ImageFile() { Abandon(); }

int ImageFile::Descriptor() const { return stream_ != nullptr ? fileno(stream_) : -1; }

int ImageFile::Open(const std::string& path) {
  // Any file this object still holds from an earlier Open is removed first.
  Abandon();
  path_ = path;
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary name starts with the final one, cut so that it stays within a name's 255 bytes.
  std::string pattern = directory + "." + name.substr(0, 200) + ".XXXXXX";
  std::vector<char> writable(pattern.begin(), pattern.end());
  writable.push_back(0);
  // mkstemp replaces the six X's and creates the file exclusively; for "out/a.png" the pattern is
  // "out/.a.png.XXXXXX".
  int descriptor = mkstemp(writable.data());
  if (descriptor < 0) {
    DEBUG_LOG("Error: Unable to create image file in [%s] [%s]\n",
              directory.empty() ? "." : directory.c_str(), strerror(errno));
    return 0;
  }
  temporaryPath_ = writable.data();
  // Listed at once, so an exit from here on can remove the file.
  slot_ = ListUnfinished(temporaryPath_);
  // mkstemp makes the file private; an image gets the usual permissions.
  fchmod(descriptor, 0666 & ~CurrentUmask());
  stream_ = fdopen(descriptor, "wb");
  if (stream_ == nullptr) {
    DEBUG_LOG("Error: Unable to open image file [%s] [%s]\n", temporaryPath_.c_str(), strerror(errno));
    close(descriptor);
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    // std::exchange resets slot_ to -1 before the slot is freed.
    UnlistUnfinished(std::exchange(slot_, -1));
    return 0;
  }
  // A 1 MiB fully buffered stream.
  setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
  return 1;
}

int ImageFile::Commit() {
  if (stream_ == nullptr) return 0;
  int flushed = fflush(stream_) == 0 && !ferror(stream_);
  // The flush's errno is saved before fclose can overwrite it.
  int error = errno;
  int closed = fclose(stream_) == 0;
  // When only the close failed, its errno is the one reported.
  if (!closed && flushed) error = errno;
  // Cleared before Abandon so the stream is not closed a second time.
  stream_ = nullptr;
  if (!flushed || !closed) {
    DEBUG_LOG("Error: Unable to write image file [%s] [%s]\n", path_.c_str(), strerror(error));
    Abandon();
    return 0;
  }
  // The temporary file is in the target's directory, so rename replaces any existing file of that
  // name in one step.
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    DEBUG_LOG("Error: Unable to move image file into place [%s] [%s]\n", path_.c_str(), strerror(errno));
    Abandon();
    return 0;
  }
  // After this, a later Abandon or the destructor has nothing left to remove.
  temporaryPath_.clear();
  UnlistUnfinished(std::exchange(slot_, -1));
  return 1;
}

// Each step checks its own state, so calling Abandon again or after Commit does nothing.
void ImageFile::Abandon() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  UnlistUnfinished(std::exchange(slot_, -1));
}
