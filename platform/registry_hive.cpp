// Hive files: the XML form of one registry hive, and the lock that serialises changes to it.
//
//   <Registry>
//     <Key Name="CLSID">
//       <Key Name="{...}">
//         <Value Name="" Type="REG_SZ" Data="Velloc (IE)"/>
//
// Names and data are attributes, so blanks at either end of a value survive; they are written with
// the five XML entities and read back through them.
#include "registry_hive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>

#include "com_objects.h"
#include "xml.h"

namespace registry {
namespace {

// Windows allows 512 levels of keys; deeper nesting in a file is not read.
constexpr int kMaxDepth = 512;


// Converts to UTF-8 first, then escapes byte by byte. Bytes of multi-byte UTF-8 sequences are
// never ASCII, so they pass unchanged. Example: a&"b becomes a&amp;&quot;b.
std::string Encode(const std::u16string& text) {
  std::string out;
  for (char c : velloc::Utf16ToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// An '&' that starts none of the five entities is kept as it is, so "&copy;" stays literal.
// Conversion to UTF-16 comes after the entities are replaced.
std::u16string Decode(const std::string& text) {
  static const struct {
    const char* entity;
    char character;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        // compare stops at the end of text, so a cut-off "&am" at the end matches no entity and is
        // copied as is.
        if (text.compare(i, strlen(e.entity), e.entity) == 0) {
          out += e.character;
          i += strlen(e.entity);
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return velloc::Utf8ToUtf16(out);
}

// The length of the whole attribute string, plus one, bounds the space any single attribute value
// can need. Returns false when either Xml call fails.
bool Attribute(MemberStruct* member, const char* name, std::u16string* value) {
  const char* raw = nullptr;
  if (!Xml_MemberGetAttributes(member, &raw)) return false;
  std::string buffer(strlen(raw) + 1, '\0');
  if (!Xml_MemberGetAttribute(member, name, buffer.data(), static_cast<int>(buffer.size()))) return false;
  // Cuts the buffer back at the first NUL written into it.
  buffer.resize(strlen(buffer.c_str()));
  *value = Decode(buffer);
  return true;
}

void ReadValue(MemberStruct* member, Key& key) {
  Value value;
  std::u16string type, data;
  // A Value element without Name is skipped. A missing Type or Data leaves it empty, which makes a
  // REG_SZ with empty text.
  if (!Attribute(member, "Name", &value.name)) return;
  Attribute(member, "Type", &type);
  Attribute(member, "Data", &data);
  if (type == u"REG_DWORD") {
    value.type = REG_DWORD;
    // Data that is not a number reads as 0. Larger numbers are cut by the cast to DWORD.
    value.number = static_cast<DWORD>(strtoul(velloc::Utf16ToUtf8(data).c_str(), nullptr, 10));
  } else {
    value.type = REG_SZ;
    value.text = data;
  }
  key.values.push_back(std::move(value));
}

void ReadKey(MemberStruct* element, Key& key, int depth) {
  MemberStruct* child = nullptr;
  // depth is 0 at the Registry element. A key deeper than kMaxDepth is still added by its parent,
  // but nothing under it is read.
  if (depth > kMaxDepth || !Xml_MemberGetChild(element, &child)) return;
  for (; child != nullptr;) {
    uint32_t type = 0;
    Xml_MemberGetType(child, &type);
    if (type == XML_MEMBER_ELEMENT && Xml_MemberCompareName(child, "Value", 0)) {
      ReadValue(child, key);
    } else if (type == XML_MEMBER_ELEMENT && Xml_MemberCompareName(child, "Key", 0)) {
      Key sub;
      // A Key without a name, or with an empty one, is dropped with everything under it. Elements
      // with other names and non-element members are ignored.
      if (Attribute(child, "Name", &sub.name) && !sub.name.empty()) {
        ReadKey(child, sub, depth + 1);
        key.keys.push_back(std::move(sub));
      }
    }
    MemberStruct* next = nullptr;
    if (!Xml_MemberGetNext(child, &next)) break;
    child = next;
  }
}

// Owns one Xml document for its scope. It cannot be copied, so the document is destroyed exactly
// once.
struct XmlDocument {
  XmlStruct* xml = nullptr;
  XmlDocument() { Xml_Create(&xml); }
  ~XmlDocument() { Xml_Destroy(&xml); }
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
};

bool Load(const std::string& path, Key& root) {
  // root is reset first, so any failure leaves an empty tree. A missing file (ENOENT) is an empty
  // hive; any other access error returns false, which WithHive reports as ERROR_READ_FAULT.
  root = Key();
  if (access(path.c_str(), F_OK) != 0) return errno == ENOENT;
  XmlDocument document;
  if (!Xml_LoadFile(document.xml, velloc::Utf8ToUtf16(path).c_str())) return false;
  // The tree is the "Registry" element among the top-level members (after the declaration).
  MemberStruct* top = nullptr;
  // A document without a root member reads as an empty hive, not as an error.
  if (!Xml_GetRoot(document.xml, &top)) return true;
  while (top != nullptr) {
    uint32_t type = 0;
    Xml_MemberGetType(top, &type);
    if (type == XML_MEMBER_ELEMENT && Xml_MemberCompareName(top, "Registry", 0)) {
      ReadKey(top, root, 0);
      break;
    }
    MemberStruct* next = nullptr;
    if (!Xml_MemberGetNext(top, &next)) break;
    top = next;
  }
  return true;
}

// The texts of the written members must outlive the document: the Xml module keeps pointers.
class Writer {
 public:
  // Each key writes its values before its subkeys, and each list keeps its order, so reading the
  // file back gives the same tree.
  void WriteKey(const Key& key, MemberStruct* element) {
    MemberStruct** list = nullptr;
    Xml_MemberGetChildList(element, &list);
    for (const Value& value : key.values) {
      MemberStruct* member = nullptr;
      Xml_AddMember(document_.xml, "Value", list, &member);
      // REG_DWORD data is written in decimal, matching the base-10 strtoul in ReadValue.
      std::string data =
          value.type == REG_DWORD ? std::to_string(value.number) : Encode(value.text);
      Xml_MemberSetAttributes(member, Keep("Name=\"" + Encode(value.name) + "\" Type=\"" +
                                           (value.type == REG_DWORD ? "REG_DWORD" : "REG_SZ") +
                                           "\" Data=\"" + data + "\""));
    }
    for (const Key& sub : key.keys) {
      MemberStruct* member = nullptr;
      Xml_AddMember(document_.xml, "Key", list, &member);
      Xml_MemberSetAttributes(member, Keep("Name=\"" + Encode(sub.name) + "\""));
      WriteKey(sub, member);
    }
  }

  // The XML declaration goes first and the Registry element second, which is the order Load looks
  // through. The file is written under a temporary name and renamed over the hive, so a reader
  // sees either the old file or the new one.
  bool Save(const Key& root, const std::string& path) {
    MemberStruct* declaration = nullptr;
    Xml_AddMember(document_.xml, "?xml", nullptr, &declaration);
    Xml_MemberSetType(declaration, XML_MEMBER_INSTRUCTION);
    Xml_MemberSetAttributes(declaration, "version=\"1.0\" encoding=\"UTF-8\"?");
    MemberStruct* top = nullptr;
    Xml_AddMember(document_.xml, "Registry", nullptr, &top);
    WriteKey(root, top);
    // The process id keeps two processes' temporary files apart. The file sits in the hive's own
    // folder, so rename stays on one filesystem.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    if (!Xml_SaveFile(document_.xml, velloc::Utf8ToUtf16(temporary).c_str())) {
      unlink(temporary.c_str());
      return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
      unlink(temporary.c_str());
      return false;
    }
    return true;
  }

 private:
  // A deque never moves its existing strings on emplace_back, so pointers returned earlier stay
  // valid.
  const char* Keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

  XmlDocument document_;
  std::deque<std::string> texts_;
};

// An exclusive lock on the hive's lock file, held for one change.
class HiveLock {
 public:
  // The lock file sits beside the hive and is created if missing. flock is retried when a signal
  // interrupts it. If open fails, Held is false and WithHive returns ERROR_WRITE_FAULT.
  explicit HiveLock(const std::string& path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the lock.
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates each ancestor in turn and ignores their errors; only the last mkdir decides the result.
// The search starts at 1 to skip the leading '/'.
bool MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// Only A–Z are folded, by adding 32 to reach lowercase. Every other character must match exactly.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// XDG_CONFIG_HOME counts only when it is absolute. Otherwise the folder is $HOME/.config, or
// /tmp/.config when HOME is unset. A failure to create folders shows later as a failed save.
std::string HivePath(const char* hiveName, bool create) {
  std::string folder;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = getenv("HOME");
    folder = std::string(home != nullptr ? home : "/tmp") + "/.config";
  }
  folder += "/velloc";
  if (create) MakeDirectories(folder);
  return folder + "/" + hiveName + ".xml";
}

// A writer loads the hive only after taking the lock, so it starts from what the last writer
// saved. A failing or read-only `work` leaves the file untouched.
LONG WithHive(const char* hiveName, bool write, const std::function<LONG(Key& root)>& work) {
  const std::string path = HivePath(hiveName, write);
  // Writers replace the file whole by renaming, so a reader sees one version or the next without a
  // lock; writers take it so that no change is lost between another's read and write.
  std::unique_ptr<HiveLock> lock;
  if (write) {
    lock = std::make_unique<HiveLock>(path);
    if (!lock->Held()) return ERROR_WRITE_FAULT;
  }
  Key root;
  // A file that cannot be read ends the call before `work` runs.
  if (!Load(path, root)) return ERROR_READ_FAULT;
  LONG result = work(root);
  if (result != ERROR_SUCCESS || !write) return result;
  Writer writer;
  return writer.Save(root, path) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace registry
