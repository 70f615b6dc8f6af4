// The HTML document object model of the rendering control: documents, elements, element collections,
// windows and their frames collections, as thin objects over the page's script contexts. Each object
// names a DOM node (a remote object of the frame's context) and reads or writes it with one script
// call per member. A collection reads the numbers every walk of it needs (kind, tag, texts, href,
// offsets) for all its items in one call, so walking `all` costs one call, not one per element.
#pragma once

#include <string>

#include "com_objects.h"
#include "mshtml.h"

namespace velloc {

class WebBrowserControl;

// The document of a frame (the main frame's id for the top document).
HRESULT CreateHtmlDocument(WebBrowserControl* control, const std::string& frameId, IDispatch** document);
// The window of a frame.
HRESULT CreateHtmlWindow(WebBrowserControl* control, const std::string& frameId, IHTMLWindow2** window);
// The event object of a script error: answers errorLine, errorCharacter, errorCode, errorMessage and
// errorUrl by name.
ComPtr<IHTMLEventObj> CreateScriptErrorEvent(LONG line, LONG character, LONG code, const std::string& message,
                                             const std::string& url);

}  // namespace velloc
