// The records a job leaves beside its image: the CSV result line, the meta scan (refresh,
// keywords, description), the link list and the HTML copy.
#pragma once

#include <stdio.h>

#include "mshtml.h"
#include "velloc_instance.h"

extern "C" {

// 1 when no CSV file is set or the line was written; 0 when the file cannot be opened.
int Velloc_WriteCsvLine(VellocStruct* velloc);
// 1 when the document behind the dispatch asks for a refresh the engine should wait for.
int Velloc_TestMetaRefresh(VellocStruct* velloc, IDispatch* dispatch);
int Velloc_WriteLinkList(VellocStruct* velloc, IHTMLDocument2* document);
int Velloc_WriteDocumentLinks(VellocStruct* velloc, IHTMLDocument2* document, IHTMLElement* frame,
                              FILE* file);
int Velloc_SaveHtml(VellocStruct* velloc, IHTMLDocument2* document);

}  // extern "C"
