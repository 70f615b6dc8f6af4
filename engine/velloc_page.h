// Working with the loaded page: the preparation pass and the measurement of documents and frame
// sets, the browser size limits, the capture from drawing to saved file, scripts in the page and
// the page's window and document events.
#pragma once

#include "mshtml.h"
#include "velloc_instance.h"
#include "window.h"

extern "C" {

// ---- Preparation and measurement ----------------------------------------------------------------
int Velloc_PreparePageCapture(VellocStruct* velloc);
int Velloc_GetFramesSize(VellocStruct* velloc, IHTMLDocument2* document, uint32_t indent,
                         int32_t* width, int32_t* height);
int Velloc_GetDocumentSize(VellocStruct* velloc, IHTMLDocument2* document, int32_t* width,
                           int32_t* height);
int Velloc_GetDocType(IHTMLDocument2* document, int32_t* type);
int Velloc_ApplyBrowserLimits(VellocStruct* velloc, int32_t width, int32_t height);
int Velloc_GetElementRect(IHTMLElement* element, int32_t* left, int32_t* top, int32_t* width,
                          int32_t* height);
int Velloc_GetWindowDocument(VellocStruct* velloc, IHTMLWindow2* window, IHTMLDocument2** document);
int Velloc_GetTopDocument(VellocStruct* velloc, IDispatch* dispatch, IHTMLDocument2** document);
int Velloc_GetTopDocument3(VellocStruct* velloc, IDispatch* dispatch, IHTMLDocument3** document);

// ---- Capture ------------------------------------------------------------------------------------
// 0 only when the image size cannot be determined; later failures go to the error text.
int Velloc_CaptureImage(VellocStruct* velloc);

// ---- Scripts and document events ----------------------------------------------------------------
int Velloc_ExecScript(VellocStruct* velloc, IDispatch* dispatch, const char16_t* script);
int Velloc_AttachDocumentEvents(VellocStruct* velloc);
int Velloc_DetachDocumentEvents(VellocStruct* velloc);

}  // extern "C"
