// Names of the events the sink receives, for the verbose debug log: browser events, document
// events and the page's window events, each group with its own line format.
#include "events_record.h"

namespace {

struct EventName {
  DISPID id;
  const char* name;
};

// Adds the offset in uint32_t and only then converts to DISPID, so ids above INT32_MAX can sit in
// the braced tables. Under C++20 the conversion keeps all 32 bits: kDocumentEventBase + 14 becomes
// the negative DISPID with that same bit pattern.
constexpr DISPID FromBase(uint32_t base, int offset) {
  return static_cast<DISPID>(base + static_cast<uint32_t>(offset));
}

// Base of the document events listed below as offsets from it.
constexpr uint32_t kDocumentEventBase = 0x80010005u;

// Each table is searched front to back, so the order of its rows has no effect. An id that
// appeared in two tables would print with the format of the group that comes earlier in kGroups.
const EventName kWebEvents[] = {
    {100, "Before navigate"},
    {101, "Navigate complete"},
    {102, "Status text changed"},
    {103, "Application quit"},
    {104, "Download complete"},
    {105, "Command state changed"},
    {106, "Download begin"},
    {107, "New window 1"},
    {108, "Progress change"},
    {109, "Window move"},
    {110, "Window resize"},
    {111, "Window activate"},
    {112, "Property change"},
    {113, "Title change"},
    {114, "Title icon change"},
    {200, "Frame before navigate"},
    {201, "Frame navigate complete"},
    {204, "Frame new window"},
    {250, "Before navigate 2"},
    {251, "New window 2"},
    {252, "Navigate complete 2"},
    {253, "On quit"},
    {254, "On visible"},
    {255, "On toolbar"},
    {256, "On menubar"},
    {257, "On statusbar"},
    {258, "On fullscreen"},
    {259, "Document complete"},
    {260, "On theater mode"},
    {261, "On addressbar"},
    {262, "Window set resizable"},
    {263, "Window closing"},
    {264, "Window set left"},
    {265, "Window set top"},
    {266, "Window set width"},
    {267, "Window set height"},
    {268, "Client to host window"},
    {269, "Set secure lock icon"},
    {270, "File download"},
    {271, "Navigate error"},
    {272, "Privacy impacted state change"},
    {273, "New window 3"},
};

const EventName kDocumentEvents[] = {
    {-609, "onreadystatechange"},
    {1023, "oncontextmenu"},
    {1026, "onstop"},
    {1027, "onbeforeeditfocus"},
    {1034, "onbeforedeactivate"},
    {1036, "oncontrolselect"},
    {1037, "onselectionchange"},
    {1044, "onactivate"},
    {1045, "ondeactivate"},
    {1047, "onbeforeactivate"},
    {1048, "onfocusin"},
    {1049, "onfocusout"},
    {FromBase(kDocumentEventBase, 0), "onafterupdate"},
    {FromBase(kDocumentEventBase, 1), "onrowexit"},
    {FromBase(kDocumentEventBase, 2), "onrowenter"},
    {FromBase(kDocumentEventBase, 6), "ondragstart"},
    {FromBase(kDocumentEventBase, 7), "onselectstart"},
    {FromBase(kDocumentEventBase, 8), "onerrorupdate"},
    {FromBase(kDocumentEventBase, 9), "ondatasetchanged"},
    {FromBase(kDocumentEventBase, 10), "ondataavailable"},
    {FromBase(kDocumentEventBase, 11), "ondatasetcomplete"},
    {FromBase(kDocumentEventBase, 14), "onpropertychange"},
    {FromBase(kDocumentEventBase, 27), "onrowsdelete"},
    {FromBase(kDocumentEventBase, 28), "onrowsinserted"},
    {FromBase(kDocumentEventBase, 29), "oncellchange"},
};

const EventName kWindowEvents2[] = {
    {1014, "onscroll"},
    {1016, "onresize"},
    {1017, "onbeforeunload"},
    {1024, "onbeforeprint"},
    {1025, "onafterprint"},
    {FromBase(0x80010000u, 0), "onblur"},
    {FromBase(0x80010000u, 1), "onfocus"},
    {FromBase(0x80010000u, 10), "onhelp"},
};

const EventName kWindowEvents[] = {
    {1002, "onerror"},
    {1003, "onload"},
    {1008, "onunload"},
};

// One printf format with a single %s for the name, and the table as a pointer and a length. This
// lets tables of different sizes share one array.
struct EventGroup {
  const char* format;
  const EventName* names;
  size_t count;
};

// N is deduced from the array reference, so count always equals the table's length, even when rows
// are added.
template <size_t N>
constexpr EventGroup Group(const char* format, const EventName (&names)[N]) {
  return {format, names, N};
}

// Tried in this order; the first group that names the event prints it.
const EventGroup kGroups[] = {
    Group("Web event: %s\n", kWebEvents),
    Group("Document event: %s\n", kDocumentEvents),
    Group("Window event 2: %s\n", kWindowEvents2),
    Group("Window event: %s\n", kWindowEvents),
};

}  // namespace

// Scans the groups in kGroups order and each table row by row. The first match logs with its
// group's format and returns, so at most one line is written per call; an id found in no table
// writes nothing.
void Events_LogName(DISPID id) {
  for (const EventGroup& group : kGroups) {
    for (size_t i = 0; i < group.count; ++i) {
      if (group.names[i].id == id) {
        DEBUG_LOG(group.format, group.names[i].name);
        return;
      }
    }
  }
}
