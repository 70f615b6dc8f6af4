// Writes velloccmd's manual page (roff, section 1) to standard output. Its switch lists are read
// from the same tables as the help text and the README's switch tables, so they cannot drift apart.
//
//   velloccmd_manpage > velloccmd.1
#include <cstdio>
#include <string>

#include "com_objects.h"
#include "velloc_options.h"
#include "velloccmd.h"

namespace {

using velloc::OptionValueKind;
using velloc::SwitchKind;

// A null pointer becomes an empty string, so optional names such as aliases can be passed straight
// through and compared.
std::string Narrow(const char16_t* text) { return text != nullptr ? velloc::Utf16ToUtf8(std::u16string(text)) : ""; }

// Text set in roff: backslashes escaped, hyphens as minus signs, no line that starts a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // In roff, \e prints a literal backslash and \- prints a real minus sign, so switches like
    // "-x" copy correctly from the page instead of turning into hyphens.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A line that begins with '.' or '\'' would be read as a roff request. The zero-width \& in
  // front keeps it as text. Only the start of the whole string is checked.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Returns the first long option whose name or alias matches byte for byte after narrowing, or null
// when none does.
const velloc::LongOption* FindLong(const char16_t* name) {
  for (const velloc::LongOption& option : velloc::LongOptions()) {
    if (Narrow(option.name) == Narrow(name) || (option.alias && Narrow(option.alias) == Narrow(name))) return &option;
  }
  return nullptr;
}

// The value a switch takes, in the words of the README's engine table.
std::string ValueText(const velloc::ShortOption& option, const velloc::LongOption* target) {
  // Url, Flag and ValueElseFlag fix the wording by themselves. An empty string makes Item print no
  // italic value. Only Value goes on to ask the long option's kind.
  switch (option.kind) {
    case SwitchKind::Url: return "URL";
    case SwitchKind::Flag: return "";
    case SwitchKind::ValueElseFlag: return "[text]";
    case SwitchKind::Value: break;
  }
  // A Value switch without a matching long option still shows a generic placeholder.
  if (target == nullptr) return "value";
  switch (target->kind) {
    case OptionValueKind::Text: return "text";
    case OptionValueKind::Integer: return "integer";
    case OptionValueKind::Float: return "number";
    case OptionValueKind::Crop: return "l,t,r,b";
    case OptionValueKind::Position: return "XxY";
    case OptionValueKind::Percent: return "percent";
    case OptionValueKind::EnableOnly: return "1";
  }
  // Reached only when target->kind holds a value outside the listed enumerators.
  return "";
}

// One tagged paragraph: the switch in bold, its value in italics, the meaning below.
void Item(const std::string& switches, const std::string& value, const std::string& meaning,
          const std::string& configName) {
  // For example, Item("/w", "integer", "Width", "Width") prints ".TP", then "\fB/w\fR
  // \fIinteger\fR" as the tag line, then "Width (configuration name \fBWidth\fR)." as the body.
  std::printf(".TP\n\\fB%s\\fR", Roff(switches).c_str());
  if (!value.empty()) std::printf(" \\fI%s\\fR", Roff(value).c_str());
  std::printf("\n%s", Roff(meaning).c_str());
  if (!configName.empty()) std::printf(" (configuration name \\fB%s\\fR)", Roff(configName).c_str());
  // The closing period ends the sentence, whether or not the configuration note was added.
  std::printf(".\n");
}

void DriverSwitches() {
  for (const velloc::cmd::DriverSwitch& entry : velloc::cmd::DriverSwitches()) {
    // Driver entries carry narrow strings already, so only the leading slash is added.
    Item(std::string("/") + entry.name, entry.value, entry.description, entry.configKey);
  }
}

void EngineSwitches() {
  for (const velloc::ShortOption& option : velloc::ShortOptions()) {
    std::string switches = "/" + Narrow(option.name);
    // The alternative switch name shares the same paragraph, for example "/a, /b".
    if (option.elseName) switches += ", /" + Narrow(option.elseName);
    // Without a long name there is no target. ValueText then falls back to "value" and the item
    // gets no configuration name.
    const velloc::LongOption* target = option.longName ? FindLong(option.longName) : nullptr;
    std::string meaning = option.description;
    // Switches that may stand alone say which fixed value they set in that case.
    if (option.kind == SwitchKind::Flag || option.kind == SwitchKind::ValueElseFlag) {
      meaning += "; alone it sets " + Narrow(option.fixedValue);
    }
    std::string names;
    if (target) {
      // The configuration names are the long option's name plus its alias, joined with "or".
      names = Narrow(target->name);
      if (target->alias) names += " or " + Narrow(target->alias);
    }
    Item(switches, ValueText(option, target), meaning, names);
  }
}

}  // namespace

int main() {
  // The date field is left empty. The version comes from the VELLOC_VERSION macro at build time.
  std::printf(".TH VELLOCCMD 1 \"\" \"Velloc %s\" \"User Commands\"\n", VELLOC_VERSION);
  std::printf(".SH NAME\nvelloccmd \\- capture web pages as images\n");
  // \fB and \fI switch to bold and italic, and \fR returns to roman. The .br requests keep each
  // usage form on its own line.
  std::printf(".SH SYNOPSIS\n.B velloccmd\n\\fB/url\\fR \\fIURL\\fR [\\fIswitches\\fR]\n.br\n");
  std::printf(".B velloccmd\n\\fB/in\\fR \\fIfile\\fR [\\fIswitches\\fR]\n.br\n.B velloccmd /?\n");
  std::printf(
      ".SH DESCRIPTION\n"
      "\\fBvelloccmd\\fR loads each page in headless Chromium, waits for it to settle, measures the\n"
      "whole page and writes it as a PNG, JPEG, GIF or BMP image named from a mask. A batch file holds\n"
      "one job per line: a URL, or a line of switches beginning with \\fB/\\fR that override the command\n"
      "line for that job.\n"
      ".PP\n"
      "Switches begin with \\fB/\\fR or \\fB\\-\\fR and ignore case; a switch's value is the next token\n"
      "unless that token is itself a switch.\n"
      ".PP\n"
      "A batch reports its progress on standard error: on a terminal one live line (jobs done, failed,\n"
      "pages per second, time left), otherwise such a line every 5 seconds, and a summary at the end.\n"
      "\\fB/failed\\fR lists the jobs that did not capture their page, ready for \\fB/in\\fR.\n");
  // The driver switches are printed first, then the per-job engine switches, each as a run of .TP
  // paragraphs.
  std::printf(".SH OPTIONS\nSwitches of the program itself:\n");
  DriverSwitches();
  std::printf(".PP\nSwitches of each capture job:\n");
  EngineSwitches();
  std::printf(
      ".SH FILES\n"
      ".TP\n.I velloccmd.xml\n"
      "Read first from the directory of the program's code and applied to every job; its \\fBVelloc\\fR\n"
      "element holds one element per setting, named by the configuration names above. The command line\n"
      "overrides it and a batch line overrides both.\n"
      ".SH ENVIRONMENT\n"
      ".TP\n.B VELLOC_BROWSER\nThe browser executable to use instead of chromium\\-headless\\-shell.\n"
      ".TP\n.B VELLOC_BROWSERS\nHow many browser processes serve the process.\n"
      ".TP\n.B VELLOC_PROFILE_DIR\nBase of the browsers' profile slots.\n"
      ".SH EXIT STATUS\n"
      "1 when the job that ended last captured its page (or skipped an existing image), 0 otherwise;\n"
      "the help text exits with 0.\n"
      ".SH EXAMPLES\n"
      ".nf\nvelloccmd /url https://example.org/ /out shot.png\n"
      "velloccmd /in urls.txt /out \"shots/%%h%%p.png\" /threads 4\n.fi\n");
  // Nothing here can fail in a way the program checks, so it always exits with 0.
  return 0;
}
