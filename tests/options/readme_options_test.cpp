// The README's option tables are the code's tables: each row here is derived from the engine's
// switch table and from velloccmd's own switches, and must stand in README.md as it is printed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "velloc_options.h"
#include "velloccmd.h"

namespace {

using velloc::OptionValueKind;
using velloc::SwitchKind;

// Narrow keeps only the low byte of each UTF-16 unit, so only ASCII text comes through as written;
// a null pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// FindLong is a linear search of LongOptions that compares both the name and the alias after
// narrowing. It returns a pointer into that table, or null when no entry matches.
const velloc::LongOption* FindLong(const char16_t* name) {
  for (const velloc::LongOption& option : velloc::LongOptions()) {
    if (Narrow(option.name) == Narrow(name) || (option.alias && Narrow(option.alias) == Narrow(name))) return &option;
  }
  return nullptr;
}

// A cell's text with the table's own separator escaped.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each '|' gets a backslash in front of it so that Markdown does not split the cell. For
    // example, "a|b" becomes "a\|b".
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string ValueText(const velloc::ShortOption& option, const velloc::LongOption* target) {
  // The switch's own kind decides the wording for URL, Flag and ValueElseFlag; only Value falls
  // through to the long option's kind. For example, a Flag whose fixedValue is "1" reads "none
  // (sets `1`)".
  switch (option.kind) {
    case SwitchKind::Url:
      return "URL";
    case SwitchKind::Flag:
      return "none (sets `" + Narrow(option.fixedValue) + "`)";
    case SwitchKind::ValueElseFlag:
      return "text, or none for `" + Narrow(option.fixedValue) + "`";
    case SwitchKind::Value:
      break;
  }
  switch (target->kind) {
    case OptionValueKind::Text: return "text";
    case OptionValueKind::Integer: return "integer";
    case OptionValueKind::Float: return "number";
    case OptionValueKind::Crop: return "`l,t,r,b`";
    case OptionValueKind::Position: return "`XxY`";
    case OptionValueKind::Percent: return "percent";
    case OptionValueKind::EnableOnly: return "`1`";
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return "";
}

// Builds a header and then one row per ShortOptions entry, in table order. The columns are the
// switch and its else name, the long name and alias, the value wording, and the description; only
// the description goes through Cell.
std::string EngineOptionRows() {
  std::string rows = "| switch | configuration name | value | meaning |\n|---|---|---|---|\n";
  for (const velloc::ShortOption& option : velloc::ShortOptions()) {
    std::string switches = "`/" + Narrow(option.name) + "`";
    // A switch "x" with else name "y" shows as "`/x` or `/y`".
    if (option.elseName) switches += " or `/" + Narrow(option.elseName) + "`";
    // A switch without a long name gets a null target and shows "(none)" in the configuration
    // column.
    const velloc::LongOption* target = option.longName ? FindLong(option.longName) : nullptr;
    std::string names = "(none)";
    if (target) {
      names = "`" + Narrow(target->name) + "`";
      if (target->alias) names += " or `" + Narrow(target->alias) + "`";
    }
    rows += "| " + switches + " | " + names + " | " + ValueText(option, target) + " | " + Cell(option.description) + " |\n";
  }
  return rows;
}

// Builds the same kind of table with the columns in the order switch, value, configuration key,
// meaning. Because value and configKey are tested by their first character, an empty string prints
// "none" or "(none)".
std::string DriverSwitchRows() {
  std::string rows = "| switch | value | configuration name | meaning |\n|---|---|---|---|\n";
  for (const velloc::cmd::DriverSwitch& entry : velloc::cmd::DriverSwitches()) {
    const std::string value = entry.value[0] ? entry.value : "none";
    const std::string key = entry.configKey[0] ? std::string("`") + entry.configKey + "`" : "(none)";
    rows += std::string("| `/") + entry.name + "` | " + value + " | " + key + " | " + Cell(entry.description) + " |\n";
  }
  return rows;
}

// The text between "<!-- name:begin -->\n" and "<!-- name:end -->" in the README.
std::string ReadmeBlock(const std::string& name) {
  // The README is found through VELLOC_SOURCE_DIR, not the working directory. If the file cannot
  // be read, the text stays empty and both finds below fail.
  std::ifstream in(std::string(VELLOC_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string begin = "<!-- " + name + ":begin -->\n";
  const size_t start = readme.find(begin);
  const size_t end = readme.find("<!-- " + name + ":end -->");
  // Returns a marker instead of failing outright, so a missing or misordered block shows up as a
  // mismatch in the EXPECT_EQ, together with the printed table.
  if (start == std::string::npos || end == std::string::npos || end < start) return "(no block " + name + ")";
  // The block starts just after the begin marker's newline and stops at the end marker. Its last
  // row therefore keeps its trailing newline, matching the generated rows, which each end in "\n".
  return readme.substr(start + begin.size(), end - start - begin.size());
}

TEST(ReadmeTables, EngineOptionsMatchTheCode) {
  // On failure the message prints the generated table, ready to be pasted between the markers.
  EXPECT_EQ(EngineOptionRows(), ReadmeBlock("engine-options")) << "README.md should hold:\n" << EngineOptionRows();
}

TEST(ReadmeTables, VellocCmdSwitchesMatchTheCode) {
  EXPECT_EQ(DriverSwitchRows(), ReadmeBlock("velloccmd-switches")) << "README.md should hold:\n" << DriverSwitchRows();
}

}  // namespace
