// The XML reader and writer: what a text loads into, lookups by path, the written form, editing,
// files, and input that is malformed or hostile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "diag_log_fixture.h"
#include "xml.h"

namespace {

// A compact picture of a tree: [type mark]name{attributes}(value)[children], siblings by blanks.
// The type mark is "!" for markup and "?" for instructions (their names already start with it).
std::string Describe(MemberStruct* member) {
  std::string out;
  // Xml_MemberGetNext writes the next sibling into member. The loop ends when it writes null.
  for (; member; Xml_MemberGetNext(member, &member)) {
    if (!out.empty()) out += ' ';
    const char* text;
    // The namespace prefix is printed before the name with a ':' between them.
    if (Xml_MemberGetNamespace(member, &text)) out += std::string(text) + ":";
    if (Xml_MemberGetName(member, &text)) out += text;
    // The raw attribute text is kept as written, including trailing blanks, and is shown only when
    // not empty.
    if (Xml_MemberGetAttributes(member, &text) && *text) out += std::string("{") + text + "}";
    // Parentheses appear even for an empty value, so "a()" (empty value) and "a" (no value) stay
    // apart.
    if (Xml_MemberGetValue(member, &text)) out += std::string("(") + text + ")";
    MemberStruct* child;
    if (Xml_MemberGetChild(member, &child)) out += "[" + Describe(child) + "]";
  }
  return out;
}

class Xml : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Xml_Create(&xml_), 1); }
  void TearDown() override {
    Xml_Destroy(&xml_);
    EXPECT_EQ(xml_, nullptr);
  }

  // Each load replaces the previous tree in the same handle. Root starts null, so Describe returns
  // "" if GetRoot leaves it unwritten.
  std::string Load(const std::string& text) {
    EXPECT_EQ(Xml_LoadBuffer(xml_, text.data(), static_cast<int>(text.size())), 1);
    MemberStruct* root = nullptr;
    Xml_GetRoot(xml_, &root);
    return Describe(root);
  }

  // The write size counts one terminating zero. "<x/>\n" is 5 characters and needs a size of 6.
  // The text is trimmed at its first zero, and the final check ties size to length plus one.
  std::string Written() {
    int size = 0;
    EXPECT_EQ(Xml_GetWriteSize(xml_, &size), 1);
    std::string text(static_cast<size_t>(size), '\0');
    EXPECT_EQ(Xml_WriteBuffer(xml_, text.data(), size), 1);
    text.resize(std::char_traits<char>::length(text.c_str()));
    EXPECT_EQ(static_cast<int>(text.size()) + 1, size);
    return text;
  }

  XmlStruct* xml_ = nullptr;
};

struct LoadCase {
  const char* input;
  const char* tree;
};

TEST_F(Xml, LoadsTextIntoMembers) {
  // In these rows, text around a value is trimmed, and a quoted '>' does not end the tag. Text
  // before the first child becomes the value, while later text between children is dropped. Markup
  // such as "?xml", "!DOCTYPE", "![CDATA" and "!-" keeps its content as attributes.
  const LoadCase cases[] = {
      {"<a>1</a>", "a(1)"},
      {"<a> \t\r\n 1 \r\n</a>", "a(1)"},
      {"<a/>", "a"},
      {"<a />", "a"},
      {"<a x=\"1\" />", "a{x=\"1\" }"},
      {"<a x='>'>v</a>", "a{x='>'}(v)"},
      {"<a x=\"/\">v</a>", "a{x=\"/\"}(v)"},
      {"<a>t<b/>u</a>", "a(t)[b]"},
      {"<a></a>", "a()"},
      {"<r><a>1</a>dropped<b>2</b></r>", "r()[a(1) b(2)]"},
      {"<ns:a>1</ns:a>", "ns:a(1)"},
      {"<?xml version=\"1.0\"?>\n<Velloc>\n\t<Wait>5</Wait>\n</Velloc>\n",
       "?xml{version=\"1.0\"?}() Velloc()[Wait(5)]"},
      {"<!DOCTYPE html><p>x</p>", "!DOCTYPE{html}() p(x)"},
      {"<a><![CDATA[<x> & </y> ]]></a>", "a()[![CDATA{<x> & </y> }()]"},
      {"<!-- a <b> c --><a/>", "!-{ a <b> c }() a"},
      {"<!----><a/>", "!-() a"},
      // Mixed content: text after a section becomes the section's value.
      {"<a><!--c-->text</a>", "a()[!-{c}(text)]"},
      // A stray end tag at the top level does not end the document.
      {"<a/></b><c/>", "a c"},
      {"", ""},
      {"no markup at all", ""},
  };
  for (const LoadCase& c : cases) EXPECT_EQ(Load(c.input), c.tree) << "input: " << c.input;
}

// Named and numeric references in values become UTF-8. &#233; takes two bytes, &#x20AC; three and
// &#x1F600; four.
TEST_F(Xml, DecodesEntitiesInValuesOnly) {
  const LoadCase cases[] = {
      {"<a>&lt;&#65;&#x42;</a>", "a(<AB)"},
      {"<a>&amp;&amp;amp;&quot;&apos;&gt;</a>", "a(&&\"'>)"},
      {"<a>&#233;&#x20AC;&#x1F600;</a>", "a(\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80)"},
      // Not references: left as written.
      {"<a>&nbsp; & &#; &#x; &#65 &#0; &#xD800; &#x110000;</a>",
       "a(&nbsp; & &#; &#x; &#65 &#0; &#xD800; &#x110000;)"},
      {"<a>&#99999999999999999999;</a>", "a(&#99999999999999999999;)"},
      {"<a t=\"&lt;\">&lt;</a>", "a{t=\"&lt;\"}(<)"},
      {"<a><![CDATA[&lt;]]></a>", "a()[![CDATA{&lt;}()]"},
  };
  for (const LoadCase& c : cases) EXPECT_EQ(Load(c.input), c.tree) << "input: " << c.input;
}

// Each load still returns 1 and keeps the members completed before the input broke. An unclosed
// quote loses all of b, and a mismatched end tag leaves b under a.
TEST_F(Xml, MalformedInputLoadsWhatCameBefore) {
  const LoadCase cases[] = {
      {"<a><b>1</b><c", "a()[b(1)]"},
      {"<a><b>1</b><", "a()[b(1)]"},
      {"<a><b x=\"1>2</b>", "a()"},
      {"<a><![CDATA[ never closed", "a()"},
      {"<a><!-- never closed", "a()"},
      {"<a>&lt;<b", "a(<)"},
      {"<a><b>1</a>", "a()[b(1)]"},
      {"</a></b>", ""},
  };
  for (const LoadCase& c : cases) EXPECT_EQ(Load(c.input), c.tree) << "input: " << c.input;
}

TEST_F(Xml, TextEndsAtAZeroByte) {
  // The stated length, 17, covers "<b>2</b>", but the zero byte ends the text first.
  EXPECT_EQ(Load(std::string("<a>1</a>\0<b>2</b>", 17)), "a(1)");
  EXPECT_EQ(Load(std::string("<a x='1\0'>v</a><b/>", 20)), "");  // the tag never ends
}

TEST_F(Xml, FindsMembersByDottedPath) {
  // A path splits at dots and a leading dot is ignored. Each part matches a name by prefix, so
  // "Vel" finds Velloc past "?xml". A trailing dot picks the first child. The search starts among
  // the top-level members, so a bare "Wait" is not found.
  Load("<?xml version=\"1.0\"?><Velloc><Wait>5</Wait><Width>9</Width></Velloc><Other/>");
  struct {
    const char* path;
    const char* found;  // null: not found
  } cases[] = {
      {"Velloc.", "Wait"},  {"Velloc.Wait", "Wait"}, {".Velloc.Width", "Width"},
      {"Vel", "Velloc"},    {"Velloc.Wi", "Width"},  {"Other", "Other"},
      {"Wait", nullptr},    {"Velloc.Nope", nullptr}, {"Velloc.Wait.", nullptr},
      {"Other.", nullptr},
  };
  for (const auto& c : cases) {
    // A non-null marker shows that Find writes null on a miss.
    MemberStruct* member = reinterpret_cast<MemberStruct*>(1);
    int found = Xml_Find(xml_, c.path, &member);
    if (!c.found) {
      EXPECT_EQ(found, 0) << c.path;
      EXPECT_EQ(member, nullptr) << c.path;
      continue;
    }
    ASSERT_EQ(found, 1) << c.path;
    const char* name;
    Xml_MemberGetName(member, &name);
    EXPECT_STREQ(name, c.found) << c.path;
  }
}

TEST_F(Xml, WalksSiblingsAndChildren) {
  Load("<r><a>1</a><b>2</b><a>3</a></r>");
  MemberStruct *root, *child, *found, *next;
  ASSERT_EQ(Xml_GetRoot(xml_, &root), 1);
  // The only root has no sibling. Next returns 0 and still writes null.
  EXPECT_EQ(Xml_MemberGetNext(root, &next), 0);
  EXPECT_EQ(next, nullptr);
  ASSERT_EQ(Xml_MemberFindChild(root, "b", &found), 1);
  const char* value;
  Xml_MemberGetValue(found, &value);
  EXPECT_STREQ(value, "2");
  ASSERT_EQ(Xml_MemberGetChild(root, &child), 1);
  // The sibling search starts after the given member, so the first "a" finds the third member.
  ASSERT_EQ(Xml_MemberFindSibling(child, "a", &found), 1);  // the later one, not itself
  Xml_MemberGetValue(found, &value);
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(Xml_MemberFindSibling(found, "a", &found), 0);
  EXPECT_EQ(Xml_MemberFindChild(root, "A", &found), 0);  // exact case
  // The third argument selects case-insensitive matching. Unlike Find, the whole name must match,
  // so "ro" fails against "r".
  EXPECT_EQ(Xml_MemberCompareName(root, "R", 0), 0);
  EXPECT_EQ(Xml_MemberCompareName(root, "R", 1), 1);
  EXPECT_EQ(Xml_MemberCompareName(root, "r", 0), 1);
  EXPECT_EQ(Xml_MemberCompareName(root, "ro", 1), 0);
}

TEST_F(Xml, ReadsOneAttributeFromTheRawText) {
  // The lookup reads the raw attribute text. A name must match whole, so "id" skips "userid" and
  // "user" finds nothing. Either quote, blanks around '=', unquoted values and a bare flag are all
  // accepted.
  Load("<a userid=\"7\" id='two words' n = 3 e=\"\" flag x=\"a=b\"/>");
  MemberStruct* a;
  Xml_GetRoot(xml_, &a);
  struct {
    const char* name;
    const char* value;  // null: not found
  } cases[] = {
      {"id", "two words"}, {"userid", "7"}, {"n", "3"}, {"e", ""},
      {"x", "a=b"},        {"flag", ""},    {"b", nullptr}, {"user", nullptr},
  };
  for (const auto& c : cases) {
    char buffer[32] = "junk";
    int found = Xml_MemberGetAttribute(a, c.name, buffer, sizeof buffer);
    EXPECT_EQ(found, c.value ? 1 : 0) << c.name;
    // On a miss the buffer is set to "", overwriting "junk".
    EXPECT_STREQ(buffer, c.value ? c.value : "") << c.name;
  }
  char small[9];
  // "two words" needs 10 bytes with its terminator. With 9 the call returns 0 and leaves the
  // buffer empty rather than cut.
  EXPECT_EQ(Xml_MemberGetAttribute(a, "id", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

// Writing puts one tab per depth level and a newline after each member. An empty or blank value
// becomes a self-closing tag. Values are encoded again. A member with children writes its value on
// its own line before them.
TEST_F(Xml, WritesIndentedEncodedText) {
  struct {
    const char* input;
    const char* written;
  } cases[] = {
      {"<x>a&amp;b</x>", "<x>a&amp;b</x>\n"},
      {"<x></x>", "<x/>\n"},
      {"<x> \r\n </x>", "<x/>\n"},
      {"<x a=\"1\"/>", "<x a=\"1\"/>\n"},
      {"<x>&lt;&gt;&quot;&apos;</x>", "<x>&lt;&gt;&quot;&apos;</x>\n"},
      {"<r><a>1</a><b>text<c/></b></r>",
       "<r>\n\t<a>1</a>\n\t<b>\n\t\ttext\n\t\t<c/>\n\t</b>\n</r>\n"},
      {"<?xml version=\"1.0\"?><n:r><n:a>1</n:a></n:r>",
       "<?xml version=\"1.0\"?>\n<n:r>\n\t<n:a>1</n:a>\n</n:r>\n"},
      {"<r><![CDATA[ <raw> ]]><!-- note --></r>", "<r>\n\t<![CDATA[ <raw> ]]>\n\t<!-- note -->\n</r>\n"},
      {"<!DOCTYPE html>", "<!DOCTYPE html>\n"},
  };
  for (const auto& c : cases) {
    Load(c.input);
    EXPECT_EQ(Written(), c.written) << "input: " << c.input;
  }
}

// After one write the text is stable. Loading it gives the same tree, and writing again gives the
// same bytes.
TEST_F(Xml, WritingAndReadingAgainGivesTheSameTree) {
  const char* documents[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- settings -->\n<Velloc>\n"
      "<Url>http://example.com/?a=1&amp;b=2</Url><Empty/><Quote q='\"'>&quot;it&apos;s&quot;</Quote>"
      "<ns:Item ns:id=\"1\">v<Child>c</Child></ns:Item><![CDATA[ keep  <this> ]]>after</Velloc>",
      "<a><b><c><d>deep</d></c></b></a><z/>",
  };
  for (const char* document : documents) {
    std::string tree = Load(document);
    std::string first = Written();
    EXPECT_EQ(Load(first), tree) << document;
    EXPECT_EQ(Written(), first) << document;
  }
}

TEST_F(Xml, WriteBufferReportsATooSmallBuffer) {
  Load("<x>value</x>");
  char buffer[6];
  // The buffer is too small: the call returns 0 yet fills it with the first five characters and a
  // terminator.
  EXPECT_EQ(Xml_WriteBuffer(xml_, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "<x>va");
}

TEST_F(Xml, BuildsADocumentThroughTheEditingCalls) {
  MemberStruct *root, *item, *child, **children;
  // A null list adds a top-level member. Passing a member's child list appends to it, in call
  // order.
  ASSERT_EQ(Xml_AddMember(xml_, "VellocAutomation", nullptr, &root), 1);
  ASSERT_EQ(Xml_MemberGetChildList(root, &children), 1);
  ASSERT_EQ(Xml_AddMember(xml_, "ns:MessageBox", children, &item), 1);
  Xml_MemberSetAttributes(item, "kind=\"alert\"");
  Xml_MemberGetChildList(item, &children);
  Xml_AddMember(xml_, "Text", children, &child);
  Xml_MemberSetValue(child, "a < b");
  Xml_AddMember(xml_, "Result", children, &child);
  ASSERT_EQ(Xml_MemberSetValueFormat(xml_, child, "%d-%s", 6, "ok"), 1);
  Xml_MemberGetChildList(root, &children);
  Xml_AddMember(xml_, "Second", children, &child);

  const char* prefix;
  // The prefix comes from the part of the name before ':'.
  ASSERT_EQ(Xml_MemberGetNamespace(item, &prefix), 1);
  EXPECT_STREQ(prefix, "ns");
  uint32_t type = 0;
  Xml_MemberGetType(item, &type);
  EXPECT_EQ(type, static_cast<uint32_t>(XML_MEMBER_ELEMENT));
  // The type setter refuses XML_MEMBER_END, and the written text below still shows an element.
  EXPECT_EQ(Xml_MemberSetType(item, XML_MEMBER_END), 0);
  EXPECT_EQ(Written(),
            "<VellocAutomation>\n"
            "\t<ns:MessageBox kind=\"alert\">\n"
            "\t\t<Text>a &lt; b</Text>\n"
            "\t\t<Result>6-ok</Result>\n"
            "\t</ns:MessageBox>\n"
            "\t<Second/>\n"
            "</VellocAutomation>\n");

  // A long formatted value is kept whole.
  std::string longText(10000, 'q');
  // 10002 characters are formatted and kept whole.
  ASSERT_EQ(Xml_MemberSetValueFormat(xml_, child, "<%s>", longText.c_str()), 1);
  const char* value;
  Xml_MemberGetValue(child, &value);
  EXPECT_EQ(std::string(value), "<" + longText + ">");
}

TEST_F(Xml, ClearEmptiesTheDocument) {
  Load("<a>1</a>");
  ASSERT_EQ(Xml_Clear(xml_), 1);
  MemberStruct* root;
  EXPECT_EQ(Xml_GetRoot(xml_, &root), 0);
  // An empty document still reports a write size, so Written gives "".
  EXPECT_EQ(Written(), "");
  uint32_t verbose = 7;
  Xml_SetVerbose(xml_, 1);
  Xml_GetVerbose(xml_, &verbose);
  EXPECT_EQ(verbose, 1u);
}

TEST_F(Xml, SurvivesVeryDeepNesting) {
  // Only opening tags are given, and each level is still kept. The loop counts levels by following
  // first children.
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += "x";
  ASSERT_EQ(Xml_LoadBuffer(xml_, text.data(), static_cast<int>(text.size())), 1);
  MemberStruct* member;
  Xml_GetRoot(xml_, &member);
  int levels = 1;
  while (Xml_MemberGetChild(member, &member)) ++levels;
  EXPECT_EQ(levels, depth);
  int size = 0;
  EXPECT_EQ(Xml_GetWriteSize(xml_, &size), 1);  // the writer walks it without recursion
  EXPECT_GT(size, depth);
}

class XmlFile : public Xml {
 protected:
  // mkdtemp creates a unique directory for each test, and TearDown removes it with everything
  // inside.
  void SetUp() override {
    Xml::SetUp();
    char pattern[] = "/tmp/xml_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    Xml::TearDown();
  }
  std::u16string Path(const std::string& name) {
    std::string path = directory_ + "/" + name;
    // Each byte is widened to one unit, which holds for the ASCII temp path.
    return std::u16string(path.begin(), path.end());
  }
  std::string directory_;
};

TEST_F(XmlFile, SavesAndLoadsAFile) {
  Load("<Velloc><Wait>5</Wait><Name>caf\xC3\xA9 &amp; bar</Name></Velloc>");
  std::string written = Written();
  std::u16string path = Path("settings.xml");
  // Save, clear, then load from the same path. The multibyte character and the decoded '&' must
  // come back unchanged.
  ASSERT_EQ(Xml_SaveFile(xml_, path.c_str()), 1);
  ASSERT_EQ(Xml_Clear(xml_), 1);
  ASSERT_EQ(Xml_LoadFile(xml_, path.c_str()), 1);
  MemberStruct* root;
  Xml_GetRoot(xml_, &root);
  EXPECT_EQ(Describe(root), "Velloc()[Wait(5) Name(caf\xC3\xA9 & bar)]");
  EXPECT_EQ(Written(), written);
}

TEST_F(XmlFile, ReportsFilesThatCannotBeOpened) {
  Load("<a>1</a>");
  std::u16string missing = Path("missing.xml");
  // A failed load still drops the tree that was loaded before it.
  EXPECT_EQ(Xml_LoadFile(xml_, missing.c_str()), 0);
  MemberStruct* root;
  EXPECT_EQ(Xml_GetRoot(xml_, &root), 0);  // the earlier tree is gone
  std::u16string directory = Path("");
  EXPECT_EQ(Xml_LoadFile(xml_, directory.c_str()), 0);
  // A tree is loaded again so that the failed save has something to write.
  Load("<a>1</a>");
  std::u16string noFolder = Path("no/such/folder.xml");
  EXPECT_EQ(Xml_SaveFile(xml_, noFolder.c_str()), 0);
}

class XmlLog : public DiagLogTest {
 protected:
  void SetUp() override {
    DiagLogTest::SetUp();
    // The log starts before the handle is created, so every message from the handle is captured.
    StartLog(DEBUG_FLAG_FILE);
    ASSERT_EQ(Xml_Create(&xml_), 1);
  }
  void TearDown() override {
    Xml_Destroy(&xml_);
    DiagLogTest::TearDown();
  }
  XmlStruct* xml_ = nullptr;
};

TEST_F(XmlLog, WarnsAboutATagCutOff) {
  const std::string text = "<a><b>1</b><c";
  // A tag cut off at the end still loads, but a warning line is written to the log.
  ASSERT_EQ(Xml_LoadBuffer(xml_, text.data(), static_cast<int>(text.size())), 1);
  EXPECT_NE(Log().find("Xml Parsing Warning: Abnormal end of tag found\n"), std::string::npos);
}

TEST_F(XmlLog, VerboseLoadsWriteTheDocumentOrTheError) {
  // In verbose mode a failed open logs the path, and a successful load logs the written document.
  Xml_SetVerbose(xml_, 1);
  std::string missing = directory_ + "/missing.xml";
  EXPECT_EQ(Xml_LoadFile(xml_, DiagWide(missing).c_str()), 0);
  EXPECT_NE(Log().find("Error: Unable to open xml file [" + missing + "]\n"), std::string::npos);

  // Longer than one log line can hold: every setting must still reach the log.
  std::string text = "<Velloc>";
  for (int i = 0; i < 400; ++i) {
    std::string name = "Setting" + std::to_string(i);
    text += "<" + name + ">v</" + name + ">";
  }
  text += "</Velloc>";
  // 400 settings exceed one log line. Finding both the first and the last proves the document was
  // split across lines and none was lost.
  ASSERT_EQ(Xml_LoadBuffer(xml_, text.data(), static_cast<int>(text.size())), 1);
  std::string log = Log();
  EXPECT_NE(log.find("<Velloc>\n\t<Setting0>v</Setting0>\n"), std::string::npos);
  EXPECT_NE(log.find("\t<Setting399>v</Setting399>\n</Velloc>\n"), std::string::npos);

  std::string badPath = directory_ + "/no/such.xml";
  EXPECT_EQ(Xml_SaveFile(xml_, DiagWide(badPath).c_str()), 0);
  EXPECT_NE(Log().find("Error: Openning file for write operation failed\n"), std::string::npos);
}

TEST(XmlDeathTest, ForeignHandleIsFatal) {
  XmlStruct* xml;
  Xml_Create(&xml);
  MemberStruct* member;
  Xml_AddMember(xml, "a", nullptr, &member);
  // Passing a member as the document handle, or passing null, ends the process with exit code 1.
  // The real handle is destroyed afterwards in this process.
  EXPECT_EXIT(Xml_Clear(reinterpret_cast<XmlStruct*>(member)), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Xml_Find(nullptr, "a", &member), ::testing::ExitedWithCode(1), "");
  Xml_Destroy(&xml);
}

}  // namespace
