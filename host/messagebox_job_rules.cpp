// The rule file of one job: read once, answered from memory, new rules bounded.
#include "messagebox_job_rules.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com_objects.h"
#include "tarn-core.h"

namespace messagebox_rules {

namespace {

// Reads the whole file; 0, or the errno of the failure.
int ReadWhole(const std::string& path, std::string& bytes) {
  // O_CLOEXEC keeps the descriptor from leaking into any process started while the file is open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[65536];
  int error = 0;
  for (;;) {
    // A read cut short by a signal (EINTR) is retried. Any other failure ends the loop with its
    // errno, and the bytes appended so far stay in `bytes`.
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  // Reached on every path once open succeeded, so the descriptor is closed even after a failed
  // read.
  close(fd);
  return error;
}

void LogNotKept(const char* why, const std::string& caption, const std::string& text, const char* resultName) {
  DEBUG_LOG("Message box [%s] [%s] answered %s; rule not kept (%s)\n", caption.c_str(), text.c_str(), resultName, why);
}

}  // namespace

// Three outcomes. A missing file (ENOENT) gives an empty document that may be written. An
// unreadable file gives an empty document that may not. A file with a structure fault is loaded as
// far as the reader goes but is marked unwritable.
RuleFile::RuleFile(const std::u16string& path) : path_(path) {
  Xml_Create(&xml_);
  std::string bytes;
  const int error = ReadWhole(velloc::Utf16ToUtf8(path), bytes);
  if (error == ENOENT) {
    DEBUG_LOG("Message box rule file [%!s] not found: no rules yet\n", path.c_str());
  } else if (error != 0) {
    // There is a file, but not for us: writing it would replace rules we could not read.
    DEBUG_LOG("Error: Message box rule file [%!s] could not be read (%s): it is left as it is\n", path.c_str(),
              strerror(error));
    writable_ = false;
    bytes.clear();
  }
  if (!bytes.empty()) {
    const std::string fault = StructureFault(bytes);
    if (!fault.empty()) {
      DEBUG_LOG("Error: Message box rule file [%!s] is malformed (%s): its rules are read as far as they go, "
                "and no new rule is written to it\n",
                path.c_str(), fault.c_str());
      writable_ = false;
    }
    Xml_LoadBuffer(xml_, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Ensures the root exists, so a missing or empty file still gets a root that new rules can be
  // appended to. Writable() also checks root_, in case adding it fails.
  if (!Xml_Find(xml_, kRootName, &root_)) {
    root_ = nullptr;
    Xml_AddMember(xml_, kRootName, nullptr, &root_);
  }
}

RuleFile::~RuleFile() { Xml_Destroy(&xml_); }

// Succeeds only when Xml_SaveFile returns exactly 1.
bool RuleFile::Save() const { return Xml_SaveFile(xml_, path_.c_str()) == 1; }

JobRules::JobRules(std::u16string path) : path_(std::move(path)) {}

JobRules::Stamp JobRules::StampNow() const {
  struct stat status = {};
  // A failed stat gives the default Stamp, whose size is -1. A missing file therefore never
  // compares equal to an existing empty one (size 0), while two failed stats do compare equal.
  if (stat(velloc::Utf16ToUtf8(path_).c_str(), &status) != 0) return Stamp{};
  // Modification time in nanoseconds: seconds × 1000000000 plus the nanosecond part.
  return Stamp{static_cast<uint64_t>(status.st_ino), static_cast<int64_t>(status.st_size),
               static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

RuleAnswer JobRules::Find(const std::string& text, const std::string& caption) {
  const Stamp now = StampNow();
  // The file is read again only when it was never read or its stamp changed. If the file stays
  // missing, the stamps match and the empty document from the first read keeps answering.
  if (!file_ || !(now == stamp_)) {
    file_ = std::make_unique<RuleFile>(path_);
    stamp_ = now;
  }
  return FindRule(file_->Root(), text, caption);
}

void JobRules::Keep(const std::string& text, const std::string& caption, const char* resultName,
                    const std::string& url) {
  // Checked before the per-job limit, so a repeated box is reported as already kept rather than as
  // over the limit.
  if (settled_.count({text, caption}) != 0) {
    LogNotKept("this job has kept it already", caption, text, resultName);
    return;
  }
  // added_ counts only rules that were actually saved, so failed attempts do not use up the 10.
  if (added_ >= kNewRulesPerJob) {
    LogNotKept("a job adds at most 10 rules", caption, text, resultName);
    return;
  }
  // The file as it is now, with what other processes wrote since this job read it.
  auto current = std::make_unique<RuleFile>(path_);
  if (!current->Writable()) {
    DEBUG_LOG("Message box [%s] [%s] answered %s; the rule file is left as it is\n", caption.c_str(), text.c_str(),
              resultName);
    return;
  }
  // A rule already in the file counts as settled, so later identical boxes skip the re-read of the
  // file.
  if (HasRule(current->Root(), text, caption, resultName)) {
    settled_.emplace(text, caption);
    LogNotKept("the rule file holds it already", caption, text, resultName);
    return;
  }
  if (CountRules(current->Root()) >= kMostRules) {
    LogNotKept("the rule file holds 1000 rules", caption, text, resultName);
    return;
  }
  if (!AppendRule(current->Document(), current->Root(), text, caption, resultName, url)) {
    DEBUG_LOG("Error: Message box rule could not be added\n");
    return;
  }
  // When the save fails, the box is neither counted nor settled, so a later box with the same
  // texts tries to keep it again.
  if (!current->Save()) {
    DEBUG_LOG("Error: Message box rule file [%!s] could not be written: [%s] [%s] answered %s for this time only\n",
              path_.c_str(), caption.c_str(), text.c_str(), resultName);
    return;
  }
  ++added_;
  settled_.emplace(text, caption);
  DEBUG_LOG("Message box [%s] [%s] answered %s, kept as a new rule\n", caption.c_str(), text.c_str(), resultName);
  // The job goes on with the file as written.
  file_ = std::move(current);
  stamp_ = StampNow();
}

}  // namespace messagebox_rules
