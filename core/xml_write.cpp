// The writer: the tree as indented text, one tab per level, values encoded, attributes as written.
// The walk keeps its own stack, so the depth of a document is not bounded by the call stack.
#include <string>
#include <string_view>
#include <vector>

#include "xml_impl.h"

namespace xml {
namespace {

// Indentation stops growing at this depth: the text stays linear in the size of the tree even for
// pathologically deep documents, and the reader ignores the blanks either way.
constexpr size_t kMaxIndent = 64;

void Indent(std::string& out, size_t depth) {
  out.append(depth < kMaxIndent ? depth : kMaxIndent, '\t');
}

std::string_view Text(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

bool HasVisibleText(const char* text) {
  if (!text) return false;
  for (; *text; ++text) {
    if (!IsBlank(*text)) return true;
  }
  return false;
}

void AppendEncoded(std::string& out, const char* text) {
  for (; *text; ++text) {
    switch (*text) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *text;
    }
  }
}

void AppendQualifiedName(std::string& out, const MemberStruct* member) {
  if (member->prefix) {
    out += member->prefix;
    out += ':';
  }
  out += Text(member->name);
}

// End tags repeat the prefix so that the output stays well-formed for other readers.
void AppendEndTag(std::string& out, const MemberStruct* member) {
  out += "</";
  AppendQualifiedName(out, member);
  out += ">";
}

void AppendStartOfMember(std::string& out, const MemberStruct* member, size_t depth) {
  const bool cdata = IsCdata(member);
  const bool comment = IsComment(member);
  const bool element = member->type == XML_MEMBER_ELEMENT;
  const bool visibleValue = HasVisibleText(member->value);

  Indent(out, depth);
  out += '<';
  AppendQualifiedName(out, member);
  if (cdata) out += '[';
  if (comment) out += '-';
  if (!Text(member->attributes).empty()) {
    // Section content is written exactly, so that reading it back gives the same text.
    if (!cdata && !comment) out += ' ';
    out += member->attributes;
  }
  if (cdata) out += "]]";
  if (comment) out += "--";
  if (element && !member->child && !visibleValue) out += '/';
  out += '>';
  if (visibleValue) {
    if (member->child || !element) {
      out += '\n';
      Indent(out, depth + 1);
      AppendEncoded(out, member->value);
    } else {
      AppendEncoded(out, member->value);
      AppendEndTag(out, member);
    }
  }
  out += '\n';
}

struct Step {
  const MemberStruct* member;
  size_t depth;
  bool closing;  // write the end tag of a member whose children are done
};

}  // namespace

void Write(const XmlStruct* xml, std::string& out) {
  std::vector<Step> steps;
  if (xml->root) steps.push_back({xml->root, 0, false});
  while (!steps.empty()) {
    Step step = steps.back();
    steps.pop_back();
    const MemberStruct* member = step.member;
    if (step.closing) {
      if (member->type == XML_MEMBER_ELEMENT) {
        Indent(out, step.depth);
        AppendEndTag(out, member);
        out += '\n';
      }
      continue;
    }
    AppendStartOfMember(out, member, step.depth);
    // Pushed in reverse of writing order: children, then the end tag, then the next sibling.
    if (member->next) steps.push_back({member->next, step.depth, false});
    if (member->child) {
      steps.push_back({member, step.depth, true});
      steps.push_back({member->child, step.depth + 1, false});
    }
  }
}

}  // namespace xml
