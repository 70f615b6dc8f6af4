// Private layout of the XML document and its members, shared by the xml*.cpp files.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "xml.h"

extern const char kXmlTag[];
extern const char kMemberTag[];

struct MemberStruct {
  const char* tag;             // kMemberTag
  uint32_t type;               // XML_MEMBER_*
  const char* name;            // local name
  const char* prefix;          // namespace prefix or null
  const char* attributes;      // raw text between the name and the end of the tag
  const char* value;           // text or null
  MemberStruct* next;
  MemberStruct* child;
};

struct XmlStruct {
  const char* tag;             // kXmlTag
  uint32_t verbose;
  std::vector<char> buffer;    // the loaded text, cut up in place by the parser
  MemberStruct* root;
  std::deque<MemberStruct> members;                // owns every member; addresses stay put
  std::vector<std::unique_ptr<char[]>> textBlocks; // formatted values and copied names
};

static_assert(std::is_standard_layout_v<MemberStruct> && offsetof(MemberStruct, tag) == 0);
static_assert(std::is_standard_layout_v<XmlStruct>, "the tag must be the record's first field");

namespace xml {

// A new member owned by the document, not linked anywhere yet.
MemberStruct* NewMember(XmlStruct* xml, uint32_t type, const char* name, const char* prefix,
                        const char* attributes);
// A zero-filled text block of `size` bytes owned by the document.
char* NewTextBlock(XmlStruct* xml, size_t size);
// Builds the tree from xml->buffer (which must end in a zero byte).
void Parse(XmlStruct* xml);
// Decodes the entities of a value in place; returns the new end.
char* DecodeEntities(char* text);
// The indented text of the whole tree, appended to `out`.
void Write(const XmlStruct* xml, std::string& out);

// Runs an operation of the C interface: no exception (only allocation failures can occur) may
// cross it, so one becomes a result of 0.
template <typename Operation>
int NoThrow(Operation&& operation) {
  try {
    return operation();
  } catch (...) {
    return 0;
  }
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsComment(const MemberStruct* m) {
  return m->type == XML_MEMBER_MARKUP && m->name && std::string_view(m->name) == "!-";
}
inline bool IsCdata(const MemberStruct* m) {
  return m->type == XML_MEMBER_MARKUP && m->name && std::string_view(m->name) == "![CDATA";
}

}  // namespace xml
