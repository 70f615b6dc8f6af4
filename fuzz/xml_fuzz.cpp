// Fuzzes the XML reader with arbitrary bytes, then the lookups and the writer on whatever loaded.
// Checks: the write size is exact, and written text reads back into text that writes the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml.h"

namespace {

std::string WriteAll(XmlStruct* xml) {
  int size = 0;
  if (!Xml_GetWriteSize(xml, &size)) std::abort();
  std::string text(static_cast<size_t>(size), '\0');
  if (!Xml_WriteBuffer(xml, text.data(), size)) std::abort();
  if (text.back() != '\0' || std::char_traits<char>::length(text.c_str()) + 1 != text.size()) {
    std::abort();
  }
  text.pop_back();
  return text;
}

bool EndsWithSlash(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  return length > 0 && text[length - 1] == '/';
}

// Reads every member; false when a member cannot be written back as the same kind of tag: an
// element without a name or whose name starts like an end tag or a declaration, a name or the
// attributes of a declaration ending in '/' (read back, that slash would mark it empty), or a
// section whose text would close it early.
bool Walk(MemberStruct* root) {
  bool writable = true;
  std::vector<MemberStruct*> pending{root};
  while (!pending.empty()) {
    MemberStruct* member = pending.back();
    pending.pop_back();
    if (!member) continue;
    const char* name = nullptr;
    const char* text;
    uint32_t type = 0;
    char buffer[64];
    Xml_MemberGetName(member, &name);
    Xml_MemberGetType(member, &type);
    Xml_MemberGetValue(member, &text);
    Xml_MemberGetAttribute(member, "id", buffer, sizeof buffer);
    if (type == XML_MEMBER_ELEMENT && (!name || !*name || std::strchr("/!?", *name))) {
      writable = false;
    }
    const char* attributes = nullptr;
    Xml_MemberGetAttributes(member, &attributes);
    bool section = name && (std::strcmp(name, "!-") == 0 || std::strcmp(name, "![CDATA") == 0);
    // A namespace prefix written in front of a section's marker hides the marker when read back.
    const char* prefix = nullptr;
    Xml_MemberGetNamespace(member, &prefix);
    if (section && prefix) writable = false;
    // The reader takes "&amp;amp;" for one ampersand, so a value holding the text "&amp;" is
    // written as that and comes back shorter.
    if (text && std::strstr(text, "&amp;")) writable = false;
    if (EndsWithSlash(name) ||
        (type != XML_MEMBER_ELEMENT && !section && EndsWithSlash(attributes))) {
      writable = false;
    }
    // A section can hold neither its own closing marker nor, as a comment, a trailing '-'.
    if (name && attributes &&
        ((std::strcmp(name, "![CDATA") == 0 && std::strstr(attributes, "]]>")) ||
         (std::strcmp(name, "!-") == 0 && std::strstr(attributes, "-->")))) {
      writable = false;
    }
    MemberStruct* next;
    if (Xml_MemberGetNext(member, &next)) pending.push_back(next);
    if (Xml_MemberGetChild(member, &next)) pending.push_back(next);
  }
  return writable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  Xml_LoadBuffer(xml, reinterpret_cast<const char*>(data), static_cast<int>(size));

  MemberStruct* found;
  for (const char* path : {"a", "a.", "a.b", ".", "", "Velloc.", "x.y.z"}) {
    Xml_Find(xml, path, &found);
  }
  MemberStruct* root = nullptr;
  Xml_GetRoot(xml, &root);
  bool writable = Walk(root);

  std::string first = WriteAll(xml);
  if (!Xml_LoadBuffer(xml, first.data(), static_cast<int>(first.size()))) std::abort();
  std::string second = WriteAll(xml);
  if (writable && second != first) std::abort();

  Xml_Destroy(&xml);
  return 0;
}
