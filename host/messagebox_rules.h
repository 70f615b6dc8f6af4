// The message box rule file "vellocauto.xml": where it is, how a rule matches a box, the names of
// the answers, how a new rule is written, and whether a file is whole enough to be written back.
// Shared by every process of the machine under the lock "Global\VlAutomation" (the caller's part).
#pragma once

#include <string>

#include "xml.h"

namespace messagebox_rules {

inline constexpr char kRootName[] = "VellocAutomation";
inline constexpr char kRuleName[] = "MessageBox";

// The button value of an answer name ("Ok" 1 ... "Continue" 11, letter case ignored); 0 for none.
int ResultOfName(const std::string& name);
// The name of a button value; values outside 1 to 11 are named "Ok".
const char* NameOfResult(int result);

// The 8-bit forms a rule is matched against, at most 259 bytes (cut between characters): the text
// without its carriage returns and line feeds, and the caption.
std::string MatchText(const char16_t* text);
std::string MatchCaption(const char16_t* caption);

struct RuleAnswer {
  int result = 0;         // the button of the first matching rule; 0 when none has a usable one
  bool matched = false;   // some rule matched (its result may still be 0)
  std::string debugInfo;  // the matching rule's "DebugInfo"
};
// Looks through the rules under the root in file order; the first whose caption and text match decides.
RuleAnswer FindRule(MemberStruct* root, const std::string& text, const std::string& caption);

// The rules under the root (its element children).
int CountRules(MemberStruct* root);
// 1 when a rule with this text, caption and result is already there, compared as the file keeps
// them (without leading and trailing blanks).
bool HasRule(MemberStruct* root, const std::string& text, const std::string& caption, const std::string& resultName);

// Appends a "MessageBox" rule under the root; `url` is left out when empty.
bool AppendRule(XmlStruct* xml, MemberStruct* root, const std::string& text, const std::string& caption,
                const char* resultName, const std::string& url);

// The rule file: the name itself when it names an existing file (or is a path), else the same name
// in the directory of the library.
std::u16string RuleFilePath(const char16_t* name = u"vellocauto.xml");

// Why the text is not a well-formed document ("" when it is): a tag that is not closed, or closed
// out of order. The reader is forgiving, so such a file still reads, but writing it back from what
// was read would lose what the reader could not place.
std::string StructureFault(const std::string& text);

}  // namespace messagebox_rules
