// The debug log: one text file (and optionally standard output) shared by every thread and every
// process that loaded the same module file. One machine-wide lock, named after the CRC of the
// module path, brackets each message; every write opens, appends and closes the file so that
// several processes can share it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "debug-state.h"
#include "tarn-core-internal.h"
#include "tarn-core.h"
#include "tarn-str.h"

DebugState debugState;

namespace {

constexpr int kPathCapacity = 1025;  // 1,024 characters and the terminator
constexpr int kMessageBoxSize = 512;

bool WriteAll(int fd, const struct iovec* parts, int count) {
  struct iovec pending[2];
  for (int i = 0; i < count; ++i) pending[i] = parts[i];
  int first = 0;
  while (first < count) {
    ssize_t written = writev(fd, pending + first, count - first);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    while (first < count && (size_t)written >= pending[first].iov_len) {
      written -= (ssize_t)pending[first].iov_len;
      ++first;
    }
    if (first < count) {
      pending[first].iov_base = (char*)pending[first].iov_base + written;
      pending[first].iov_len -= (size_t)written;
    }
  }
  return true;
}

// The debug file of the calling thread: with "perthread" the thread id goes before the extension
// of the file name ("debug.log" -> "debug-0A1C.log"); a name without an extension stays as it is.
std::string DebugFilePath(uint32_t flags) {
  char path[kPathCapacity * 3];
  Str_WideToUtf8(path, debugState.path, (int)sizeof(path));
  std::string result = path;
  if (flags & DEBUG_FLAG_PERTHREAD) {
    size_t slash = result.rfind('/');
    size_t dot = result.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      char suffix[16];
      Str_Format(suffix, sizeof(suffix), "-%04X", Debug_ThreadId());
      result.insert(dot, suffix);
    }
  }
  return result;
}

int FormatPrefix(char* buffer, int size, uint32_t flags) {
  buffer[0] = 0;
  if (flags & DEBUG_FLAG_DATE) {
    char date[64];
    Time_GetDateTimeString(date, sizeof(date));
    Str_AppendFormat(buffer, size, "%s ", date);
  }
  if (flags & DEBUG_FLAG_VERBOSE) {
    double now = 0;
    Time_Now(&now);
    Str_AppendFormat(buffer, size, "%04X%04X:%.0f ", (unsigned)getpid(), Debug_ThreadId(), now);
  }
  return Str_Length(buffer);
}

// Formats into a buffer of the log's size; an empty or failed result gives length 0.
int FormatMessage(char* buffer, int size, const char* format, va_list args) {
  buffer[0] = 0;
  if (format == nullptr) return 0;
  int length = Str_FormatV(buffer, size, format, args);
  return length > 0 ? length : 0;
}

// Balances the lock a print operation leaves: the print unlocks what the caller's Debug_Lock took,
// and a print called without it takes the lock for itself first.
struct PrintScope {
  bool locked;
  PrintScope() : locked(false) {
    MutexStruct* mutex = debugState.mutex.load();
    if (mutex == nullptr) return;
    if (!Mutex_IsOwner(mutex)) Mutex_Lock(mutex, MUTEX_INFINITE, __FILE__, __LINE__);
    locked = Mutex_IsOwner(mutex);
  }
  ~PrintScope() {
    if (locked) Mutex_Unlock(debugState.mutex.load(), __FILE__, __LINE__);
  }
};

// Writes one message with the line prefix (and, from level 1, level + 1 blanks). The caller holds
// the lock.
void PrintLocked(int level, bool withPrefix, const char* format, va_list args) {
  char prefix[160];
  int prefixLength = withPrefix ? FormatPrefix(prefix, sizeof(prefix), debugState.flags.load()) : 0;
  if (withPrefix && level >= 1 && prefixLength + level + 1 < (int)sizeof(prefix)) {
    for (int i = 0; i <= level; ++i) prefix[prefixLength++] = ' ';
    prefix[prefixLength] = 0;
  }
  char message[DEBUG_BUFFER_SIZE];
  int length = FormatMessage(message, sizeof(message), format, args);
  if (length > 0) Debug_WriteChunk(prefix, prefixLength, message, length);
}

void PrintLockedF(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLocked(level, true, format, args);
  va_end(args);
}

// The runtime's error number and text as the log reports them. Linux numbers coincide with the
// table's wherever both have the error, except the deadlock error; the rest are unknown.
struct RuntimeError {
  int number;
  const char* text;
};

RuntimeError DescribeRuntimeError(int error) {
  switch (error) {
    case 0: return {0, ""};
    case ENOENT: return {2, "No such file or directory"};
    case E2BIG: return {7, "Argument list too long"};
    case ENOEXEC: return {8, "Exec format error"};
    case EBADF: return {9, "Invalid file handle"};
    case ECHILD: return {10, "No spawned processes"};
    case EAGAIN: return {11, "No more processes"};
    case ENOMEM: return {12, "Not enough memory"};
    case EACCES: return {13, "Permission denied"};
    case EEXIST: return {17, "File exists"};
    case EXDEV: return {18, "Cross-device link"};
    case EINVAL: return {22, "Invalid argument"};
    case EMFILE: return {24, "Too many open files"};
    case ENOSPC: return {28, "No space left on device"};
    case EDOM: return {33, "Math argument"};
    case ERANGE: return {34, "Result too large"};
    case EDEADLK: return {36, "Resource deadlock would occur"};
    default: return {error, "Unknown error"};
  }
}

bool DebuggerAttached() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  bool attached = false;
  while (fgets(line, sizeof(line), status)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      attached = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(status);
  return attached;
}

}  // namespace

void Debug_WriteChunk(const char* prefix, int prefixLength, const char* text, int length) {
  if (length <= 0 || debugState.mutex.load() == nullptr) return;  // the log is not running
  uint32_t flags = debugState.flags.load();
  struct iovec parts[2] = {{(void*)prefix, (size_t)(prefix ? prefixLength : 0)},
                           {(void*)text, (size_t)length}};
  if ((flags & (DEBUG_FLAG_WINDOW | DEBUG_FLAG_DEBUG)) && !(flags & DEBUG_FLAG_NOSTDOUT) &&
      debugState.stdoutFd >= 0) {
    WriteAll(debugState.stdoutFd, parts, 2);
  }
  if (!(flags & DEBUG_FLAG_FILE)) return;
  std::string path = DebugFilePath(flags);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // a log that cannot be written is skipped, never an error for the caller
  WriteAll(fd, parts, 2);
  close(fd);
}

extern "C" {

uint32_t Debug_ThreadId(void) {
  return (uint32_t)gettid();
}

void Debug_BreakIfAsked(void) {
  if ((debugState.flags.load() & DEBUG_FLAG_BREAK) && DebuggerAttached()) raise(SIGTRAP);
}

int Debug_ParseOptions(uint32_t* flags, const char16_t* commandLine) {
  TARN_CHECK_POINTER(flags);
  TARN_CHECK_POINTER(commandLine);
  static const struct {
    const char16_t* word;
    uint32_t bits;
  } options[] = {
      {u"window", DEBUG_FLAG_WINDOW},   {u"file", DEBUG_FLAG_FILE},
      {u"verbose", DEBUG_FLAG_VERBOSE}, {u"append", DEBUG_FLAG_APPEND},
      {u"debug", DEBUG_FLAG_DEBUG},     {u"memtest", DEBUG_FLAG_MEMTEST},
      {u"perthread", DEBUG_FLAG_PERTHREAD | DEBUG_FLAG_FILE},
  };
  for (const auto& option : options) {
    if (Args_HasSwitch(commandLine, option.word)) *flags |= option.bits;
  }
  return 1;
}

int Debug_Init(const char16_t* path, uint32_t flags) {
  debugState.flags.store(flags);
  if ((flags & DEBUG_FLAG_FILE) && path != nullptr) {
    Str_CopyW(debugState.path, path, kPathCapacity);
    if (!(flags & DEBUG_FLAG_APPEND)) {
      std::string file = DebugFilePath(flags & ~DEBUG_FLAG_PERTHREAD);
      unlink(file.c_str());
    }
  }
  if (flags & DEBUG_FLAG_WINDOW) debugState.consoleExisted = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  debugState.stdoutFd = (flags & DEBUG_FLAG_NOSTDOUT) ? -1 : STDOUT_FILENO;
  if (debugState.mutex.load() == nullptr) {
    char16_t modulePath[4096] = u"";
    MODULE self = nullptr;
    if (Module_GetSelf(&self)) Module_GetFilename(self, modulePath, 4096);
    uint32_t crc = 0;
    Str_Crc32(modulePath, &crc);
    char16_t name[64];
    Str_FormatW(name, 64, u"Global\\TarnLibDebug@%08X", crc);
    MutexStruct* mutex = nullptr;
    if (!Mutex_Create(&mutex)) return 0;
    Mutex_SetQuiet(mutex, 1);
    Mutex_SetName(mutex, name);
    Mutex_SetEveryone(mutex, 1);
    debugState.mutex.store(mutex);
  }
  return 1;
}

int Debug_Uninit(void) {
  MutexStruct* mutex = debugState.mutex.exchange(nullptr);
  if (mutex != nullptr) Mutex_Destroy(&mutex);
  return 1;
}

uint32_t Debug_GetFlags(void) {
  return debugState.flags.load();
}

void Debug_SetFlags(uint32_t flags) {
  debugState.flags.store(flags);
}

int Debug_Lock(const char* file, int line) {
  MutexStruct* mutex = debugState.mutex.load();
  if (mutex == nullptr) return 0;
  // Callers log the reason of a failure with strerror(errno) in the same statement: taking the
  // lock must not change it.
  int savedErrno = errno;
  int locked = Mutex_Lock(mutex, MUTEX_INFINITE, __FILE__, __LINE__);
  errno = savedErrno;
  if (!locked) return 0;
  debugState.currentFile = file;
  debugState.currentLine = line;
  return 1;
}

int Debug_LockAlways(const char* file, int line) {
  if (Debug_Lock(file, line)) return 1;
  debugState.currentFile = file;
  debugState.currentLine = line;
  return 0;
}

int Debug_Unlock(void) {
  MutexStruct* mutex = debugState.mutex.load();
  if (mutex == nullptr || !Mutex_IsOwner(mutex)) return 0;
  return Mutex_Unlock(mutex, __FILE__, __LINE__);
}

int Debug_Print(const char* format, ...) {
  PrintScope scope;
  va_list args;
  va_start(args, format);
  PrintLocked(0, true, format, args);
  va_end(args);
  return 1;
}

int Debug_PrintRaw(const char* format, ...) {
  PrintScope scope;
  va_list args;
  va_start(args, format);
  PrintLocked(0, false, format, args);
  va_end(args);
  return 1;
}

int Debug_PrintConsole(const char* format, ...) {
  PrintScope scope;
  char message[DEBUG_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  int length = FormatMessage(message, sizeof(message), format, args);
  va_end(args);
  if (length > 0 && !(debugState.flags.load() & DEBUG_FLAG_NOSTDOUT) && debugState.stdoutFd >= 0) {
    struct iovec part = {message, (size_t)length};
    WriteAll(debugState.stdoutFd, &part, 1);
  }
  return 1;
}

int Debug_PrintIndented(int level, const char* format, ...) {
  PrintScope scope;
  va_list args;
  va_start(args, format);
  PrintLocked(level, true, format, args);
  va_end(args);
  return 1;
}

int Debug_Error(const char* where, uint32_t code, const char* format, ...) {
  RuntimeError error = DescribeRuntimeError(errno);
  if (error.number == 0 && code == 0) return 1;
  PrintScope scope;  // the report's lines stay together
  PrintLockedF(0, "Error @ %s\n", where);
  PrintLockedF(1, "Sys %08x / %s\n", error.number, error.text);
  if (code > 0) {
    char text[kMessageBoxSize];
    char buffer[kMessageBoxSize];
    const char* message = strerror_r((int)code, buffer, sizeof(buffer));
    Str_Copy(text, message, sizeof(text));
    for (char* c = text; *c; ++c) {
      if (*c == '\r' || *c == '\n' || *c == '\t') *c = ' ';
    }
    PrintLockedF(1, "Win32 %08x / %s\n", code, text);
  }
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    PrintLocked(1, true, format, args);
    va_end(args);
  }
  return 1;
}

int Debug_HexDump(const void* bytes, int length) {
  TARN_CHECK_POINTER(bytes);
  const unsigned char* data = (const unsigned char*)bytes;
  PrintScope scope;
  for (int offset = 0; offset < length; offset += 16) {
    char line[128];
    int used = Str_Format(line, sizeof(line), "%08X: ", offset);
    for (int i = 0; i < 16; ++i) {
      unsigned value = offset + i < length ? data[offset + i] : 0;
      used += Str_Format(line + used, (int)sizeof(line) - used, "%02x ", value);
    }
    used += Str_Format(line + used, (int)sizeof(line) - used, "[ ");
    for (int i = 0; i < 16; ++i) {
      unsigned char c = offset + i < length ? data[offset + i] : 0;
      line[used++] = (c >= 0x20 && c < 0x7F && c != '%') ? (char)c : '.';
    }
    line[used] = 0;
    PrintLockedF(0, "%s ]\n", line);
  }
  return 1;
}

int Debug_MessageBox(const char* format, ...) {
  char message[kMessageBoxSize];
  va_list args;
  va_start(args, format);
  int length = FormatMessage(message, sizeof(message), format, args);
  va_end(args);
  // Without a desktop the box is standard error, under the box's title.
  std::string shown = "Debug: ";
  shown.append(message, (size_t)length);
  if (shown.empty() || shown.back() != '\n') shown += '\n';
  struct iovec part = {(void*)shown.data(), shown.size()};
  WriteAll(STDERR_FILENO, &part, 1);
  Debug_BreakIfAsked();
  return 1;
}

int Debug_PrintBits(uint64_t value, int count) {
  char bits[65];
  if (count < 0) count = 0;
  if (count > 64) count = 64;
  for (int i = 0; i < count; ++i) bits[i] = (value >> (count - 1 - i)) & 1 ? '1' : '0';
  bits[count] = 0;
  PrintScope scope;
  PrintLockedF(0, "%s\n", bits);
  return 1;
}

}  // extern "C"
