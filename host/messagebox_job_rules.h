// The rule file as one job sees it. The file is read at the job's first message box and its rules
// answer every later box of the job from memory (read again only when the file changed on disk). A new rule is written into the file as it stands
// at that moment (other processes may have added rules since), at most kNewRulesPerJob of them per
// job and none once the file holds kMostRules: the texts come from the page, and a page may raise
// boxes without end. The caller holds the machine-wide lock of the file around every call.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "messagebox_rules.h"

namespace messagebox_rules {

inline constexpr int kNewRulesPerJob = 10;
inline constexpr int kMostRules = 1000;

// The rule file as read: its document, and whether it may be written back.
class RuleFile {
 public:
  explicit RuleFile(const std::u16string& path);
  ~RuleFile();
  RuleFile(const RuleFile&) = delete;
  RuleFile& operator=(const RuleFile&) = delete;

  MemberStruct* Root() const { return root_; }
  XmlStruct* Document() const { return xml_; }
  bool Writable() const { return writable_ && root_ != nullptr; }
  bool Save() const;

 private:
  std::u16string path_;
  XmlStruct* xml_ = nullptr;
  MemberStruct* root_ = nullptr;
  bool writable_ = true;
};

class JobRules {
 public:
  explicit JobRules(std::u16string path);

  const std::u16string& Path() const { return path_; }
  RuleAnswer Find(const std::string& text, const std::string& caption);
  // Keeps the answer of a box as a new rule, or says in the log why it is not kept.
  void Keep(const std::string& text, const std::string& caption, const char* resultName, const std::string& url);

 private:
  std::u16string path_;
  // The file's identity on disk (inode, size, modification time) when it was read.
  struct Stamp {
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp StampNow() const;

  std::unique_ptr<RuleFile> file_;  // read on first use
  Stamp stamp_;
  int added_ = 0;
  // Boxes of this job whose rule is in the file (kept by this job, or found there), by text and
  // caption: a text the file does not give back as written (blanks around it) is not kept twice.
  std::set<std::pair<std::string, std::string>> settled_;
};

}  // namespace messagebox_rules
