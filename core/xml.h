// A small, forgiving XML reader and writer for configuration-sized documents.
//
// A document is read whole into one buffer and cut up in place into a tree of members: elements,
// markup declarations ("!": comments, CDATA sections, DOCTYPE) and processing instructions ("?").
// It is not a validating parser: end tags are not matched against start tags, only the text before
// an element's first child becomes its value, and attributes stay as one raw text.
//
// Conventions: opaque type-tagged handles (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure; buffer sizes are in bytes, terminator included. All tree text is
// UTF-8; file paths are UTF-16. Member texts are not owned by the member: they point into the
// document's buffer, into a text block owned by the document, or into text the caller keeps alive
// (the setters store the caller's pointer). Members belong to their document and are freed with
// it. A document is not safe for use by several threads at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XmlStruct XmlStruct;
typedef struct MemberStruct MemberStruct;

// Member types.
#define XML_MEMBER_ELEMENT     1  // <name ...>
#define XML_MEMBER_MARKUP      2  // <!...>: comment (name "!-"), CDATA (name "![CDATA"), DOCTYPE
#define XML_MEMBER_INSTRUCTION 3  // <?...>: the XML declaration and processing instructions
#define XML_MEMBER_END         4  // </name>: only seen while reading, never stored

// ---- Document ----------------------------------------------------------------------------------
int Xml_Create(XmlStruct** xml);                    // constructor
int Xml_Destroy(XmlStruct** xml);                   // destructor; clears the variable
int Xml_Clear(XmlStruct* xml);                      // frees all members, the buffer and text blocks
int Xml_SetVerbose(XmlStruct* xml, uint32_t verbose);
int Xml_GetVerbose(XmlStruct* xml, uint32_t* verbose);
// Loading replaces the current tree. A malformed document loads partially and still returns 1.
int Xml_LoadFile(XmlStruct* xml, const char16_t* path);
int Xml_LoadBuffer(XmlStruct* xml, const char* text, int length);
// Room needed by Xml_WriteBuffer, terminator included.
int Xml_GetWriteSize(XmlStruct* xml, int* size);
// Writes the indented text; 0 when it did not fit (the buffer then holds a terminated cut copy).
int Xml_WriteBuffer(XmlStruct* xml, char* buffer, int size);
int Xml_SaveFile(XmlStruct* xml, const char16_t* path);
int Xml_Print(XmlStruct* xml);                      // writes the document to the debug log

// ---- Navigation --------------------------------------------------------------------------------
int Xml_GetRoot(XmlStruct* xml, MemberStruct** member);
// Dotted path from the root ("Velloc.Wait"); each name need only begin the member's name; a path
// ending in "." yields the first child of the last named member.
int Xml_Find(XmlStruct* xml, const char* path, MemberStruct** member);
int Xml_MemberGetNext(MemberStruct* member, MemberStruct** next);
int Xml_MemberGetChild(MemberStruct* member, MemberStruct** child);
// The address of the member's child list, for Xml_AddMember.
int Xml_MemberGetChildList(MemberStruct* member, MemberStruct*** list);
// The first later sibling, or the first child, whose name equals `name` exactly.
int Xml_MemberFindSibling(MemberStruct* member, const char* name, MemberStruct** found);
int Xml_MemberFindChild(MemberStruct* member, const char* name, MemberStruct** found);

// ---- Members -----------------------------------------------------------------------------------
// Appends a new element to `list` (the root list when null). The document keeps its own copy of
// the name, split at its first ':' into namespace prefix and local name.
int Xml_AddMember(XmlStruct* xml, const char* name, MemberStruct** list, MemberStruct** member);
// Pointer getters return 1 only when the text exists.
int Xml_MemberGetName(MemberStruct* member, const char** name);
int Xml_MemberSetName(MemberStruct* member, const char* name);
int Xml_MemberGetNamespace(MemberStruct* member, const char** prefix);
int Xml_MemberGetAttributes(MemberStruct* member, const char** attributes);
int Xml_MemberSetAttributes(MemberStruct* member, const char* attributes);
int Xml_MemberGetType(MemberStruct* member, uint32_t* type);
int Xml_MemberSetType(MemberStruct* member, uint32_t type);   // 1 to 3
int Xml_MemberGetValue(MemberStruct* member, const char** value);
int Xml_MemberSetValue(MemberStruct* member, const char* value);
// Formats into a text block owned by the document and makes it the value.
int Xml_MemberSetValueFormat(XmlStruct* xml, MemberStruct* member, const char* format, ...);
// Copies the value of one attribute as written (quotes removed); 0 when absent or too long.
int Xml_MemberGetAttribute(MemberStruct* member, const char* name, char* buffer, int size);
int Xml_MemberCompareName(MemberStruct* member, const char* text, int ignoreCase);

#ifdef __cplusplus
}
#endif
