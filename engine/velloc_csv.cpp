// The CSV result line of a job: one line per job appended to a file that every job, thread and
// process of a batch shares. The fields are quoted but never escaped, so the page texts that go
// into the line lose their quotes, apostrophes and line breaks first (in the instance itself, so
// the getters agree with the file); the job's own texts are made safe in the line only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image_file.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "velloc_results.h"

namespace {

const char16_t kCsvMutexName[] = u"Global\\VlCsvWrite";

const char kCsvLineFormat[] =
    "\"%!s\", \"%!s\", \"%!s\", %d, %d, %d, %d, %0.0f, \"%!s\", \"%!s\", \"%!s\", \"%!s\"\r\n";

// Removes the characters that would break a quoted field or the line itself.
void RemoveFieldBreakers(char16_t* text) {
  char16_t* out = text;
  for (const char16_t* in = text; *in != 0; ++in) {
    if (*in != u'"' && *in != u'\'' && *in != u'\r' && *in != u'\n') *out++ = *in;
  }
  *out = 0;
}

// The URL, file name and error text keep their values in the instance; in the line a URL's quote
// becomes %22 (the URL still means the same) and the other two lose theirs. None keeps a line break.
std::u16string FieldText(const char16_t* text, bool url) {
  std::u16string field;
  for (const char16_t* c = text; *c != 0; ++c) {
    if (*c == u'\r' || *c == u'\n') continue;
    if (*c == u'"') {
      if (url) field += u"%22";
      continue;
    }
    field += *c;
  }
  return field;
}

std::string FormatLine(const VellocStruct* v) {
  const std::u16string url = FieldText(v->Url, true);
  const std::u16string imageFileName = FieldText(v->ImageFileName, false);
  const std::u16string errorText = FieldText(v->ErrorText, false);
  int length = 0;
  Str_FormatLength(&length, kCsvLineFormat, url.c_str(), imageFileName.c_str(), errorText.c_str(),
                   v->CurrentBrowserWidth, v->CurrentBrowserHeight, v->CapturedImageWidth, v->CapturedImageHeight,
                   v->StartTime, v->Title, v->MetaKeywords, v->MetaDescription, v->RedirectUrl);
  std::vector<char> line(static_cast<size_t>(length) + 2, 0);
  Str_Format(line.data(), static_cast<int>(line.size()), kCsvLineFormat, url.c_str(), imageFileName.c_str(),
             errorText.c_str(),
             v->CurrentBrowserWidth, v->CurrentBrowserHeight, v->CapturedImageWidth, v->CapturedImageHeight,
             v->StartTime, v->Title, v->MetaKeywords, v->MetaDescription, v->RedirectUrl);
  return std::string(line.data());
}

// The machine-wide lock that keeps the lines of concurrent jobs apart.
class CsvLock {
 public:
  CsvLock() {
    Mutex_Create(&mutex_);
    Mutex_SetName(mutex_, kCsvMutexName);
    Mutex_SetEveryone(mutex_, 1);
    Mutex_Lock(mutex_, MUTEX_INFINITE, __FILE__, __LINE__);
  }
  ~CsvLock() {
    Mutex_Unlock(mutex_, __FILE__, __LINE__);
    Mutex_Destroy(&mutex_);
  }
  CsvLock(const CsvLock&) = delete;
  CsvLock& operator=(const CsvLock&) = delete;

 private:
  MutexStruct* mutex_ = nullptr;
};

struct AppendResult {
  int openError = 0;   // errno of a failed open
  int writeError = 0;  // errno of a failed write or close
};

// Appends the whole line with one write on an append-mode descriptor: even a writer that ignores
// the lock cannot land in the middle of it. A line the file could not take whole (a full disk) is
// cut off again, under the same lock, so that the next record starts on a line of its own.
AppendResult AppendLine(const std::string& path, const std::string& line) {
  AppendResult result;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) ImagePath_MakeDirectories(path.substr(0, slash));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.openError = errno;
    return result;
  }
  struct stat before = {};
  const bool sized = fstat(fd, &before) == 0;
  size_t written = 0;
  int& error = result.writeError;
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error != 0 && written > 0 && sized) {
    while (ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
    }
  }
  if (close(fd) != 0 && error == 0) {
    error = errno;
    // The line may not have reached the file whole.
    if (sized && truncate(path.c_str(), before.st_size) != 0) {
      DEBUG_LOG("Error: Unable to cut csv file back [%08x]\n", static_cast<unsigned>(errno));
    }
  }
  return result;
}

}  // namespace

int Velloc_WriteCsvLine(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (velloc->CsvFilename[0] == 0) return 1;

  RemoveFieldBreakers(velloc->Title);
  RemoveFieldBreakers(velloc->MetaKeywords);
  RemoveFieldBreakers(velloc->MetaDescription);
  RemoveFieldBreakers(velloc->RedirectUrl);

  const std::string line = FormatLine(velloc);
  const std::string path = ImagePath_ToUtf8(velloc->CsvFilename);
  AppendResult result;
  {
    CsvLock lock;
    result = AppendLine(path, line);
  }
  if (result.openError != 0) {
    DEBUG_LOG("Error: Unable to open csv file for writing [%08x]\n", static_cast<unsigned>(result.openError));
    return 0;
  }
  // A line lost after the file opened (a full disk) is a failure too, not a success.
  if (result.writeError != 0) {
    DEBUG_LOG("Error: Unable to write csv file [%08x]\n", static_cast<unsigned>(result.writeError));
    return 0;
  }
  return 1;
}
