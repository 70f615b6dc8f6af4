// Walking and editing the tree: the root, dotted paths, siblings and children, member fields and
// the lookup of one attribute inside a member's raw attribute text.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <vector>

#include "tarn-core.h"
#include "tarn-str.h"
#include "xml_impl.h"

// Every member carries this tag in its first field. The handle checks compare against it to tell a
// member from any other pointer.
const char kMemberTag[] = "MemberStruct (xml)";

namespace {

// Lets a member without a name compare as the empty text.
const char* OrEmpty(const char* text) { return text ? text : ""; }

bool NameEquals(const MemberStruct* member, const char* name) {
  return std::strcmp(OrEmpty(member->name), name) == 0;
}

// Walks the sibling chain from `from` and stops at the first exact name match. On a miss, `found`
// is set to null and 0 is returned, and a null start simply misses.
int FirstNamed(MemberStruct* from, const char* name, MemberStruct** found) {
  for (MemberStruct* member = from; member; member = member->next) {
    if (NameEquals(member, name)) {
      *found = member;
      return 1;
    }
  }
  *found = nullptr;
  return 0;
}

void SkipBlanks(const char*& at) {
  while (xml::IsBlank(*at)) ++at;
}

// Finds `name` among the name=value pairs of a raw attribute text. The names are matched whole, so
// looking for "id" does not stop at "userid" or at an "id" written inside another value.
bool FindAttribute(const char* text, std::string_view name, std::string_view* value) {
  const char* at = text;
  // Each pass reads one name, then an optional = and a value. The value is either quoted with " or
  // ' or runs to the next blank. For example, in `a="x id" id=7` the first pass reads a with the
  // value `x id`, which skips the id inside it, and the second pass returns 7.
  while (true) {
    SkipBlanks(at);
    // The end of the text was reached without a match.
    if (!*at) return false;
    const char* nameStart = at;
    while (*at && !xml::IsBlank(*at) && *at != '=') ++at;
    std::string_view found(nameStart, at - nameStart);
    SkipBlanks(at);
    std::string_view foundValue;
    // A name with no = gets an empty value and can still match.
    if (*at == '=') {
      ++at;
      SkipBlanks(at);
      if (*at == '"' || *at == '\'') {
        const char quote = *at++;
        const char* valueStart = at;
        while (*at && *at != quote) ++at;
        foundValue = std::string_view(valueStart, at - valueStart);
        // An unclosed quote ends the value at the end of the text.
        if (*at) ++at;
      } else {
        const char* valueStart = at;
        while (*at && !xml::IsBlank(*at)) ++at;
        foundValue = std::string_view(valueStart, at - valueStart);
      }
    }
    // Every pass moves past at least one character or reaches the end of the text, so the loop
    // always finishes.
    if (found == name) {
      *value = foundValue;
      return true;
    }
  }
}

// Formats into a growing scratch buffer until the formatter no longer cuts the output.
bool FormatToString(std::vector<char>& out, const char* format, va_list args) {
  // The scratch buffer doubles from 256 bytes. Once it would pass 64 MiB, formatting gives up and
  // false is returned.
  constexpr size_t kLimit = 64u << 20;
  for (size_t size = 256; size <= kLimit; size *= 2) {
    out.assign(size, '\0');
    va_list copy;
    // Each attempt formats from a copy, because a va_list that has been read once cannot be read
    // again.
    va_copy(copy, args);
    int written = Str_FormatV(out.data(), static_cast<int>(size), format, copy);
    va_end(copy);
    // At most size - 2 characters are ever kept, so a shorter result was not cut.
    if (written < static_cast<int>(size) - 2) {
      // A negative result from the formatter leaves an empty text.
      out.resize(written < 0 ? 0 : static_cast<size_t>(written));
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int Xml_GetRoot(XmlStruct* xml, MemberStruct** member) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(member);
  *member = xml->root;
  // 0 means the document has no members yet.
  return *member ? 1 : 0;
}

int Xml_Find(XmlStruct* xml, const char* path, MemberStruct** member) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(path);
  TARN_CHECK_POINTER(member);
  *member = nullptr;
  // A leading dot is allowed and ignored.
  const char* name = path[0] == '.' ? path + 1 : path;
  MemberStruct* candidate = xml->root;
  while (true) {
    const char* dot = std::strchr(name, '.');
    size_t length = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    // The member's name need only begin with the path's name.
    while (candidate && std::strncmp(OrEmpty(candidate->name), name, length) != 0) {
      candidate = candidate->next;
    }
    if (!candidate) return 0;
    // For example, "Velloc.Wait" takes the first root-level member whose name begins with
    // "Velloc", then the first of its children that begins with "Wait". With "Velloc." the last
    // name is empty, and a zero-length compare always matches, so the first child is returned. An
    // empty path returns the root.
    if (!dot) {
      *member = candidate;
      return 1;
    }
    // The next name is searched only among the children of the member just matched.
    candidate = candidate->child;
    name = dot + 1;
  }
}

int Xml_MemberGetNext(MemberStruct* member, MemberStruct** next) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(next);
  *next = member->next;
  return *next ? 1 : 0;
}

int Xml_MemberGetChild(MemberStruct* member, MemberStruct** child) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(child);
  *child = member->child;
  return *child ? 1 : 0;
}

int Xml_MemberGetChildList(MemberStruct* member, MemberStruct*** list) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(list);
  *list = &member->child;
  // Always succeeds, even for a member without children. Passing this address to Xml_AddMember
  // appends a child.
  return 1;
}

int Xml_MemberFindSibling(MemberStruct* member, const char* name, MemberStruct** found) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(found);
  // Only later siblings are searched; the member itself is not a candidate.
  return FirstNamed(member->next, name, found);
}

int Xml_MemberFindChild(MemberStruct* member, const char* name, MemberStruct** found) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(found);
  return FirstNamed(member->child, name, found);
}

int Xml_AddMember(XmlStruct* xml, const char* name, MemberStruct** list, MemberStruct** member) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(member);
  // The document keeps its own copy: splitting the caller's text in place would write into it.
  return xml::NoThrow([&] {
    size_t length = std::strlen(name);
    // The block is zero-filled, so the byte after the copied name is already its terminator.
    char* copy = xml::NewTextBlock(xml, length + 1);
    std::memcpy(copy, name, length);
    const char* prefix = nullptr;
    char* localName = copy;
    // Only the first colon splits the name, so "a:b:c" gives the prefix "a" and the name "b:c".
    if (char* colon = std::strchr(copy, ':')) {
      *colon = '\0';
      prefix = copy;
      localName = colon + 1;
    }
    // The member is value-initialised in the document's deque, so it starts with no value, next or
    // child.
    MemberStruct* added = xml::NewMember(xml, XML_MEMBER_ELEMENT, localName, prefix, nullptr);
    // The new member goes at the end of the list, which is reached by walking it, so adding costs
    // time linear in the list's length.
    MemberStruct** link = list ? list : &xml->root;
    while (*link) link = &(*link)->next;
    *link = added;
    *member = added;
    return 1;
  });
}

int Xml_MemberGetName(MemberStruct* member, const char** name) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(name);
  *name = member->name;
  return *name ? 1 : 0;
}

int Xml_MemberSetName(MemberStruct* member, const char* name) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  // Stores the caller's pointer, which must stay alive as long as the document uses it. Null is
  // accepted, and Xml_MemberGetName then returns 0.
  member->name = name;
  return 1;
}

int Xml_MemberGetNamespace(MemberStruct* member, const char** prefix) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(prefix);
  *prefix = member->prefix;
  return *prefix ? 1 : 0;
}

int Xml_MemberGetAttributes(MemberStruct* member, const char** attributes) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(attributes);
  *attributes = member->attributes;
  return *attributes ? 1 : 0;
}

int Xml_MemberSetAttributes(MemberStruct* member, const char* attributes) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  // The text is not copied, just as with the name. This raw text is what Xml_MemberGetAttribute
  // searches.
  member->attributes = attributes;
  return 1;
}

int Xml_MemberGetType(MemberStruct* member, uint32_t* type) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(type);
  *type = member->type;
  return 1;
}

int Xml_MemberSetType(MemberStruct* member, uint32_t type) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  // XML_MEMBER_END is refused, since end tags are never stored.
  if (type < XML_MEMBER_ELEMENT || type > XML_MEMBER_INSTRUCTION) return 0;
  member->type = type;
  return 1;
}

int Xml_MemberGetValue(MemberStruct* member, const char** value) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(value);
  *value = member->value;
  return *value ? 1 : 0;
}

int Xml_MemberSetValue(MemberStruct* member, const char* value) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  // The pointer is stored as given, so the caller keeps the text alive.
  member->value = value;
  return 1;
}

int Xml_MemberSetValueFormat(XmlStruct* xml, MemberStruct* member, const char* format, ...) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  // The lambda uses `args` by reference, and FormatToString copies it for each attempt. That lets
  // va_end run here once, after the lambda.
  int stored = xml::NoThrow([&] {
    std::vector<char> text;
    if (!FormatToString(text, format, args)) return 0;
    // The block is zero-filled and holds two bytes more than the text, so the first spare byte
    // terminates the value.
    char* block = xml::NewTextBlock(xml, text.size() + 2);
    std::copy(text.begin(), text.end(), block);
    member->value = block;
    return 1;
  });
  va_end(args);
  return stored;
}

int Xml_MemberGetAttribute(MemberStruct* member, const char* name, char* buffer, int size) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(name);
  TARN_CHECK_POINTER(buffer);
  if (size < 1) return 0;
  buffer[0] = '\0';
  std::string_view value;
  if (!member->attributes || !FindAttribute(member->attributes, name, &value)) return 0;
  // For example, a 5-byte value needs a size of at least 6. With less room, 0 is returned and the
  // buffer holds an empty text.
  if (value.size() + 1 > static_cast<size_t>(size)) return 0;
  // The value is copied as written; entities are not decoded.
  value.copy(buffer, value.size());
  buffer[value.size()] = '\0';
  return 1;
}

int Xml_MemberCompareName(MemberStruct* member, const char* text, int ignoreCase) {
  TARN_CHECK_HANDLE(member, kMemberTag);
  TARN_CHECK_POINTER(text);
  // A member without a name compares as the empty text. The result is whatever Str_CompareNoCase
  // or Str_Compare returns.
  const char* name = OrEmpty(member->name);
  return ignoreCase ? Str_CompareNoCase(name, text) : Str_Compare(name, text);
}

}  // extern "C"
