// The command target part: the commands the control asks its host to carry out. Its one real job
// is the script error: instead of the control's error dialog, which would stop an unattended
// capture, the error's details go to the log and the control is told to stop the page's scripts.
// Printing is refused; every other command is left to the control.
#include <string>

#include "clientsite_record.h"
#include "com_objects.h"
#include "mshtml.h"
#include "tarn-core.h"

namespace {

using velloc::ComPtr;

// Command names for the log, by OLECMDID value; ids without a name are not logged.
constexpr const char* kCommandNames[] = {
    nullptr,            nullptr,                        "New",
    "Save",             "Save as",                      "Save copy as",
    "Print",            "Print preview",                "Page setup",
    "Spell check",      "Properties",                   "Cut",
    "Copy",             "Paste",                        "Paste special",
    "Undo",             "Redo",                         "Select all",
    "Clear selection",  "Zoom",                         "Get zoom range",
    "Update commands",  "Refresh",                      "Stop",
    "Hide toolbars",    "Set progress max",             "Set progress pos",
    "Set progress text", "Set title",                   "Set download state",
    "Stop download",    "On toolbar activated",         "Find",
    "Delete",           "HttpEquiv",                    "HttpEquiv done",
    "Enable interaction", "On unload",                  "Property bag 2",
    "Prerefresh",       "Show script error",            "Show message",
    "Show find",        "Show page setup",              "Show print",
    "Close",            "Allow file save as",           "Dont download css",
    "Update page status", "Print 2",                    "Print preview 2",
    "Set print template", "Get print template",         nullptr,
    nullptr,            "Page action blocked",          "Page action ui query",
    "Focus view controls", "Focus view controls query", "Show page action menu",
    "Add travel entry", "Update travel entry",          "Update back forward state",
    "Optical zoom",     "Optical get zoom range",       "Window state changed",
};
static_assert(std::size(kCommandNames) == 66, "one entry per id up to 65");

constexpr DWORD kPrint2 = 49;
constexpr int kNameBytes = 260;
constexpr int kValueBytes = 512;

// The properties of a script error's event object, logged in this order.
constexpr const char16_t* kErrorProperties[] = {u"errorLine", u"errorCharacter", u"errorCode", u"errorMessage",
                                                u"errorUrl"};

std::string Cut(std::string text, size_t bytes) {
  if (text.size() >= bytes) {
    size_t end = bytes - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    text.resize(end);
  }
  return text;
}

// Reads one property through IDispatch and logs it; a property that cannot be read is left out.
void LogErrorProperty(IDispatch* event, const char16_t* property) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(property)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(event->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  if (FAILED(event->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                           nullptr))) {
    VariantClear(&value);
    return;
  }
  const std::string name = Cut(velloc::Utf16ToUtf8(std::u16string(property)), kNameBytes);
  if (value.vt == VT_I4) {
    DEBUG_LOG("Script error: %s (%d)\n", name.c_str(), static_cast<int>(value.lVal));
  } else if (value.vt == VT_BSTR) {
    const std::string text =
        Cut(value.bstrVal ? velloc::Utf16ToUtf8(value.bstrVal, SysStringLen(value.bstrVal)) : "", kValueBytes);
    DEBUG_LOG("Script error: %s (%s)\n", name.c_str(), text.c_str());
  }
  VariantClear(&value);
}

// The details of a script error, from the document the control hands over.
void LogScriptError(VARIANT* in) {
  if (in == nullptr || (in->vt != VT_UNKNOWN && in->vt != VT_DISPATCH) || in->punkVal == nullptr) return;
  ComPtr<IHTMLDocument2> document;
  ComPtr<IHTMLWindow2> window;
  ComPtr<IHTMLEventObj> event;
  if (FAILED(in->punkVal->QueryInterface(IID_IHTMLDocument2, document.PutVoid())) || !document) return;
  if (FAILED(document->get_parentWindow(window.Put())) || !window) return;
  if (FAILED(window->get_event(event.Put())) || !event) return;
  for (const char16_t* property : kErrorProperties) LogErrorProperty(event.Get(), property);
}

}  // namespace

HRESULT CommandTargetPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IOleCommandTarget*>(this), riid, object, {&IID_IOleCommandTarget});
}

HRESULT CommandTargetPart::QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) {
  return OLECMDERR_E_UNKNOWNGROUP;
}

// The command group is not looked at: the id alone decides.
HRESULT CommandTargetPart::Exec(const GUID*, DWORD id, DWORD, VARIANT* in, VARIANT* out) {
  VellocStruct* engine = Engine();
  if (engine == nullptr) return OLECMDERR_E_NOTSUPPORTED;
  int32_t verbose = 0;
  Velloc_GetVerbose(engine, &verbose);
  if (verbose == 1 && id < std::size(kCommandNames) && kCommandNames[id] != nullptr) {
    DEBUG_LOG("Ole command: %s\n", kCommandNames[id]);
  }
  if (id == OLECMDID_PRINT || id == kPrint2) return OLECMDERR_E_NOTSUPPORTED;
  if (id != OLECMDID_SHOWSCRIPTERROR) return OLECMDERR_E_UNKNOWNGROUP;
  if (out == nullptr) return E_POINTER;
  LogScriptError(in);
  // Whatever could be read: no dialog, and no more scripts on this page.
  out->vt = VT_BOOL;
  out->boolVal = VARIANT_FALSE;
  return S_OK;
}
