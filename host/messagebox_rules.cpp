// The message box rule file: the lookup, the matching and the writing of rules.
#include "messagebox_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "tarn-core.h"
#include "tarn-str.h"

namespace messagebox_rules {

namespace {

// Both match forms are cut to this many bytes by CutUtf8.
constexpr size_t kMatchFormBytes = 259;  // 260 with the terminator
constexpr int kPathSize = 260;

// The answer names, by button value - 1.
constexpr const char* kResultNames[] = {"Ok",  "Cancel", "Abort", "Retry",     "Ignore",  "Yes",
                                        "No",  "Close",  "Help",  "Try Again", "Continue"};

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters are compared unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// True when `needle` occurs anywhere in `haystack` under ASCII case folding; for example, "Do you
// want to SAVE?" contains "save".
bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         }) != haystack.end();
}

std::string Utf8Of(const char16_t* text) {
  // Three bytes per UTF-16 unit plus the terminator is enough: a single unit encodes to at most 3
  // bytes, and a surrogate pair (2 units) to 4. The string returned stops at the first NUL.
  std::vector<char> bytes(static_cast<size_t>(Str_LengthW(text)) * 3 + 1);
  Str_WideToUtf8(bytes.data(), text, static_cast<int>(bytes.size()));
  return std::string(bytes.data());
}

// Cut to at most `limit` bytes, never inside a character.
std::string CutUtf8(std::string text, size_t limit) {
  // Example with a limit of 259, where a 3-byte character starts at byte 258. Byte 259 is a
  // continuation byte (10xxxxxx), so end steps back to 258, the lead byte, and the text keeps 258
  // bytes.
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  text.resize(end);
  return text;
}

// The value as the XML reader gives it back: without leading and trailing blanks.
std::string Trimmed(const std::string& text) {
  // For example, "  Save?\r\n" becomes "Save?", and a value made only of blanks becomes "".
  const char* blanks = " \t\r\n";
  const size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// The value of the rule's first child element named `key`; "" when there is none.
std::string KeyValue(MemberStruct* rule, const char* key) {
  // Takes the first child with that name, in file order. A child whose value is null reads as "".
  MemberStruct* child = nullptr;
  if (!Xml_MemberGetChild(rule, &child)) return "";
  for (; child != nullptr;) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (Xml_MemberGetName(child, &name) && std::string(name) == key) {
      return Xml_MemberGetValue(child, &value) && value != nullptr ? value : "";
    }
    MemberStruct* next = nullptr;
    if (!Xml_MemberGetNext(child, &next)) break;
    child = next;
  }
  return "";
}

// Calls `visit` for each element child of the root, in file order.
template <class Visit>
void ForEachRule(MemberStruct* root, Visit visit) {
  // Children that are not elements, such as text or comments, are skipped. A visit that returns
  // false ends the walk early.
  MemberStruct* rule = nullptr;
  if (root == nullptr || !Xml_MemberGetChild(root, &rule)) return;
  for (; rule != nullptr;) {
    uint32_t type = 0;
    if (Xml_MemberGetType(rule, &type) && type == XML_MEMBER_ELEMENT && !visit(rule)) return;
    MemberStruct* next = nullptr;
    if (!Xml_MemberGetNext(rule, &next)) break;
    rule = next;
  }
}

// The value goes through a "%s" format, so a '%' in page text is written literally instead of
// being read as a directive.
bool AddChild(XmlStruct* xml, MemberStruct* rule, const char* name, const std::string& value) {
  MemberStruct** list = nullptr;
  MemberStruct* child = nullptr;
  return Xml_MemberGetChildList(rule, &list) && Xml_AddMember(xml, name, list, &child) &&
         Xml_MemberSetValueFormat(xml, child, "%s", value.c_str());
}

}  // namespace

// Maps a name to its button value, case-insensitively: "yes" gives 6. An unknown name gives 0.
int ResultOfName(const std::string& name) {
  for (size_t i = 0; i < std::size(kResultNames); i++) {
    if (EqualsIgnoringCase(name, kResultNames[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Values outside 1 to 11, such as 0 or 12, fall back to "Ok".
const char* NameOfResult(int result) {
  return result >= 1 && result <= static_cast<int>(std::size(kResultNames)) ? kResultNames[result - 1] : "Ok";
}

std::string MatchText(const char16_t* text) {
  std::string form = Utf8Of(text);
  // CR and LF are removed, so a text shown over several lines is matched as one line. The cut to
  // 259 bytes happens after the removal.
  form.erase(std::remove_if(form.begin(), form.end(), [](char c) { return c == '\r' || c == '\n'; }), form.end());
  return CutUtf8(std::move(form), kMatchFormBytes);
}

std::string MatchCaption(const char16_t* caption) { return CutUtf8(Utf8Of(caption), kMatchFormBytes); }

// Rules are checked in file order, and the first one whose text and caption both match gives the
// answer. A rule's keys may come in any order. A key that appears twice in one rule uses its later
// value for DebugInfo and Result.
RuleAnswer FindRule(MemberStruct* root, const std::string& text, const std::string& caption) {
  RuleAnswer answer;
  MemberStruct* rule = nullptr;
  if (root == nullptr || !Xml_MemberGetChild(root, &rule)) return answer;
  for (; rule != nullptr;) {
    bool captionMatched = false;
    bool textMatched = false;
    int result = 0;
    std::string debugInfo;
    uint32_t type = 0;
    MemberStruct* key = nullptr;
    if (Xml_MemberGetType(rule, &type) && type == XML_MEMBER_ELEMENT && Xml_MemberGetChild(rule, &key)) {
      for (; key != nullptr;) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (Xml_MemberGetName(key, &name) && Xml_MemberGetValue(key, &value)) {
          const std::string keyName = name;
          const std::string keyValue = value;
          if (keyName == "Match") {
            // Match TRUE, in any case, makes the rule match every box, whatever its Text and
            // Caption.
            if (EqualsIgnoringCase(keyValue, "TRUE")) captionMatched = textMatched = true;
          } else if (keyName == "Text") {
            // Note the direction: the rule's Text must contain the box's text, not the reverse. A
            // rule with no Text key matches only through Match.
            if (keyValue.find(text) != std::string::npos || ContainsIgnoringCase(keyValue, text)) textMatched = true;
          } else if (keyName == "Caption") {
            if (ContainsIgnoringCase(keyValue, caption)) captionMatched = true;
          } else if (keyName == "DebugInfo") {
            debugInfo = keyValue;
          } else if (keyName == "Result") {
            // An unknown or missing Result leaves 0, so a matching rule can answer with result 0.
            result = ResultOfName(keyValue);
          }
        }
        MemberStruct* next = nullptr;
        if (!Xml_MemberGetNext(key, &next)) break;
        key = next;
      }
    }
    if (captionMatched && textMatched) {
      answer.matched = true;
      answer.result = result;
      answer.debugInfo = debugInfo;
      return answer;
    }
    MemberStruct* next = nullptr;
    if (!Xml_MemberGetNext(rule, &next)) break;
    rule = next;
  }
  return answer;
}

// Counts element children only, the same ones FindRule and HasRule look at.
int CountRules(MemberStruct* root) {
  int count = 0;
  ForEachRule(root, [&](MemberStruct*) {
    ++count;
    return true;
  });
  return count;
}

bool HasRule(MemberStruct* root, const std::string& text, const std::string& caption, const std::string& resultName) {
  // Both sides are trimmed because the XML reader returns values without surrounding blanks. Text
  // and caption must be equal byte for byte, while the result name is compared ignoring case.
  const std::string wantedText = Trimmed(text), wantedCaption = Trimmed(caption);
  bool found = false;
  ForEachRule(root, [&](MemberStruct* rule) {
    found = Trimmed(KeyValue(rule, "Text")) == wantedText && Trimmed(KeyValue(rule, "Caption")) == wantedCaption &&
            EqualsIgnoringCase(Trimmed(KeyValue(rule, "Result")), resultName);
    // Returning !found stops the walk at the first equal rule.
    return !found;
  });
  return found;
}

bool AppendRule(XmlStruct* xml, MemberStruct* root, const std::string& text, const std::string& caption,
                const char* resultName, const std::string& url) {
  MemberStruct** rules = nullptr;
  MemberStruct* rule = nullptr;
  // The new rule is added after the root's existing children, so FindRule reaches it after every
  // older rule.
  if (!Xml_MemberGetChildList(root, &rules) || !Xml_AddMember(xml, kRuleName, rules, &rule)) return false;
  bool added = AddChild(xml, rule, "Text", text) && AddChild(xml, rule, "Caption", caption) &&
               AddChild(xml, rule, "Result", resultName);
  // DebugUrl is written only when a URL is known. FindRule ignores it.
  if (added && !url.empty()) added = AddChild(xml, rule, "DebugUrl", url);
  return added;
}

// A name that contains '/' or already exists relative to the working directory is used as it is.
// Otherwise it is appended to the module's directory. Either way the path is cut to 259
// characters.
std::u16string RuleFilePath(const char16_t* name) {
  const std::string narrow = Utf8Of(name);
  struct stat status;
  if (narrow.find('/') != std::string::npos || stat(narrow.c_str(), &status) == 0) {
    return std::u16string(name).substr(0, kPathSize - 1);
  }
  char16_t directory[kPathSize] = u"";
  Module_GetDirectory(directory, kPathSize);
  return (std::u16string(directory) + name).substr(0, kPathSize - 1);
}

// A light pre-check that tracks open elements on a stack. It returns "" for a sound structure, or
// else the first fault found.
std::string StructureFault(const std::string& text) {
  std::vector<std::string> open;
  size_t at = 0;
  auto skipTo = [&](size_t from, const char* end) {
    const size_t found = text.find(end, from);
    return found == std::string::npos ? found : found + std::char_traits<char>::length(end);
  };
  // Comments, CDATA sections, and <? or <! declarations are skipped whole. Only an unclosed one is
  // an error.
  while ((at = text.find('<', at)) != std::string::npos) {
    if (text.compare(at, 4, "<!--") == 0) {
      at = skipTo(at + 4, "-->");
      if (at == std::string::npos) return "a comment is not closed";
      continue;
    }
    if (text.compare(at, 9, "<![CDATA[") == 0) {
      at = skipTo(at + 9, "]]>");
      if (at == std::string::npos) return "a CDATA section is not closed";
      continue;
    }
    if (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0) {
      at = skipTo(at + 2, ">");
      if (at == std::string::npos) return "a declaration is not closed";
      continue;
    }
    // A tag ends at the first '>' outside quotes.
    size_t end = at + 1;
    // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
    char quote = 0;
    for (; end < text.size(); end++) {
      if (quote) {
        if (text[end] == quote) quote = 0;
      } else if (text[end] == '"' || text[end] == '\'') {
        quote = text[end];
      } else if (text[end] == '>' || text[end] == '<') {
        break;
      }
    }
    // Also catches text that ends inside a tag, such as "<Rule".
    if (end >= text.size() || text[end] != '>') return "a tag is not closed";
    // end is at least at + 1 here, so text[at + 1] exists. "<>" and "</>" both leave an empty
    // name.
    const bool closing = text[at + 1] == '/';
    const size_t nameStart = at + (closing ? 2 : 1);
    size_t nameEnd = nameStart;
    while (nameEnd < end && text[nameEnd] != '/' && text[nameEnd] != ' ' && text[nameEnd] != '\t' &&
           text[nameEnd] != '\r' && text[nameEnd] != '\n')
      nameEnd++;
    const std::string name = text.substr(nameStart, nameEnd - nameStart);
    if (name.empty()) return "a tag has no name";
    if (closing) {
      // Example: "<Rules><Rule></Rules>" fails here because the open element on top of the stack
      // is Rule, not Rules.
      if (open.empty() || open.back() != name) return "the end tag </" + name + "> does not close the open element";
      open.pop_back();
    } else if (text[end - 1] != '/') {
      open.push_back(name);
    }
    at = end + 1;
  }
  // Reports the innermost element still open at the end of the text.
  if (!open.empty()) return "the element <" + open.back() + "> is not closed";
  return "";
}

}  // namespace messagebox_rules
