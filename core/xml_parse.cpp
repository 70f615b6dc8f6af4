// The in-place reader: turns the loaded buffer into members by cutting it up with terminators.
// Levels are kept on an explicit stack, so deeply nested input cannot exhaust the call stack.
#include <cstring>
#include <vector>

#include "tarn-core.h"
#include "xml_impl.h"

namespace xml {
namespace {

bool StartsWith(const char* at, const char* end, const char* prefix) {
  size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

char* Search(char* from, char* end, const char* needle) {
  size_t n = std::strlen(needle);
  for (char* at = from; at + n <= end; ++at) {
    at = static_cast<char*>(std::memchr(at, needle[0], end - at));
    if (!at || at + n > end) return nullptr;
    if (std::memcmp(at, needle, n) == 0) return at;
  }
  return nullptr;
}

// The first '>' that is not inside a run quoted with ' or ".
char* FindTagEnd(char* from, char* end) {
  for (char* at = from; at < end; ++at) {
    if (*at == '>') return at;
    if (*at == '"' || *at == '\'') {
      char* close = static_cast<char*>(std::memchr(at + 1, *at, end - at - 1));
      if (!close) return nullptr;
      at = close;
    }
  }
  return nullptr;
}

// Writes the UTF-8 form of a code point; returns the number of bytes.
int EncodeUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "&#65;" or "&#x41;" at `at`. On success stores the code point and the length of the reference.
bool ParseCharacterReference(const char* at, uint32_t* code, size_t* length) {
  const char* p = at + 2;
  int base = 10;
  if (*p == 'x') {
    base = 16;
    ++p;
  }
  uint32_t value = 0;
  const char* digits = p;
  for (;; ++p) {
    int digit = base == 16 ? HexDigit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (digit < 0) break;
    if (value <= 0x10FFFF) value = value * base + digit;  // beyond stays invalid, no overflow
  }
  if (p == digits || *p != ';') return false;
  // A reference to NUL would cut the value, and surrogates are not characters: both stay as text.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *code = value;
  *length = static_cast<size_t>(p + 1 - at);
  return true;
}

struct NamedEntity {
  const char* text;
  size_t length;
  char character;
};
// "&amp;amp;" first: a doubly escaped ampersand still reads as one ampersand.
constexpr NamedEntity kNamedEntities[] = {
    {"&amp;amp;", 9, '&'}, {"&amp;", 5, '&'},   {"&lt;", 4, '<'},
    {"&gt;", 4, '>'},      {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Decodes and trims the text of a value in place; returns its new start.
char* SettleValue(char* text) {
  char* end = DecodeEntities(text);
  while (end > text && IsBlank(end[-1])) --end;
  *end = '\0';
  while (IsBlank(*text)) ++text;
  return text;
}

void WarnAbnormalEnd() { DEBUG_LOG("Xml Parsing Warning: Abnormal end of tag found\n"); }

}  // namespace

char* DecodeEntities(char* text) {
  char* read = std::strchr(text, '&');
  if (!read) return text + std::strlen(text);
  char* write = read;
  while (*read) {
    if (*read != '&') {
      *write++ = *read++;
      continue;
    }
    bool decoded = false;
    for (const NamedEntity& entity : kNamedEntities) {
      if (std::strncmp(read, entity.text, entity.length) == 0) {
        *write++ = entity.character;
        read += entity.length;
        decoded = true;
        break;
      }
    }
    uint32_t code;
    size_t length;
    if (!decoded && read[1] == '#' && ParseCharacterReference(read, &code, &length)) {
      // The UTF-8 form is never longer than the reference, so decoding in place is safe.
      write += EncodeUtf8(code, write);
      read += length;
      decoded = true;
    }
    if (!decoded) *write++ = *read++;
  }
  *write = '\0';
  return write;
}

void Parse(XmlStruct* xml) {
  char* cursor = xml->buffer.data();
  // The text ends at its first zero byte (the buffer always has one at the end): member texts are
  // zero-terminated, so a zero inside a tag would otherwise cut it into something else.
  char* const end = cursor + std::strlen(cursor);

  std::vector<MemberStruct**> levels{&xml->root};  // the tail link of each open level
  MemberStruct* pendingOwner = nullptr;            // member whose value text is not settled yet
  char* pendingText = nullptr;
  auto settlePending = [&] {
    if (pendingOwner) pendingOwner->value = SettleValue(pendingText);
    pendingOwner = nullptr;
  };

  while (cursor < end) {
    char* open = static_cast<char*>(std::memchr(cursor, '<', end - cursor));
    if (!open) break;
    *open = '\0';  // ends the text in front of the tag
    char* start = open + 1;
    uint32_t type = *start == '!' ? XML_MEMBER_MARKUP
                  : *start == '?' ? XML_MEMBER_INSTRUCTION
                  : *start == '/' ? XML_MEMBER_END
                                  : XML_MEMBER_ELEMENT;

    char* stop = start;
    while (stop < end && !IsBlank(*stop) && *stop != '>') ++stop;
    if (stop == end) {
      WarnAbnormalEnd();
      break;
    }

    char* name = start;
    char* attributes;
    char* tagEnd;
    size_t closeLength = 1;
    bool section = false;  // CDATA or comment: its content is kept exactly
    if (StartsWith(start, end, "![CDATA[") || StartsWith(start, end, "!--")) {
      bool cdata = start[1] == '[';
      tagEnd = Search(start + (cdata ? 8 : 3), end, cdata ? "]]>" : "-->");
      if (!tagEnd) {
        WarnAbnormalEnd();
        break;
      }
      attributes = start + (cdata ? 8 : 3);
      start[cdata ? 7 : 2] = '\0';  // names "![CDATA" and "!-"
      closeLength = 3;
      section = true;
    } else if (*stop == '>') {
      tagEnd = stop;
      attributes = stop;
    } else {
      tagEnd = FindTagEnd(stop + 1, end);
      if (!tagEnd) {
        WarnAbnormalEnd();
        break;
      }
      attributes = stop + 1;
      *stop = '\0';
    }
    *tagEnd = '\0';
    char* after = tagEnd + closeLength;

    bool empty = false;
    if (!section) {
      for (char* text : {name, attributes}) {
        size_t length = std::strlen(text);
        if (length > 0 && text[length - 1] == '/') {
          text[length - 1] = '\0';
          empty = true;
        }
      }
    }

    settlePending();
    cursor = after;

    if (type == XML_MEMBER_END) {
      // A stray end tag at the top level is ignored rather than ending the document.
      if (levels.size() > 1) levels.pop_back();
      continue;
    }

    const char* prefix = nullptr;
    if (char* colon = std::strchr(name, ':')) {
      *colon = '\0';
      prefix = name;
      name = colon + 1;
    }
    MemberStruct* member = NewMember(xml, type, name, prefix, attributes);
    *levels.back() = member;
    levels.back() = &member->next;
    if (!empty) {
      member->value = after;  // provisional: settled when the next tag is met
      pendingOwner = member;
      pendingText = after;
      if (type == XML_MEMBER_ELEMENT) levels.push_back(&member->child);
    }
  }
  settlePending();
}

}  // namespace xml
