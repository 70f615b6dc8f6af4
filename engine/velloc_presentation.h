// How the page is shown for its picture: the settings (the flags' values are held to 0 and 1 by the
// option table; the others refuse a bad value with an error line and keep what they had), and the
// steps that apply them to the page.
#pragma once

#include <stdint.h>

#include "velloc_instance.h"
#include "window.h"

extern "C" {

int Velloc_SetScrollLazy(VellocStruct* velloc, int32_t on);
int Velloc_SetFreezeMotion(VellocStruct* velloc, int32_t on);
int Velloc_SetExpandPane(VellocStruct* velloc, int32_t on);
int Velloc_SetReducedMotion(VellocStruct* velloc, int32_t on);
// "light", "dark", or empty for the browser's own.
int Velloc_SetColorScheme(VellocStruct* velloc, const char16_t* scheme);
// A CSS selector: the picture shows only the first element it matches; empty for the whole page.
int Velloc_SetSelector(VellocStruct* velloc, const char16_t* selector);

// Pixels of the image per CSS pixel, 1 to 4: the page keeps its layout and is drawn sharper.
int Velloc_SetScale(VellocStruct* velloc, float scale);
// The scale in effect (1 when none was set).
float Velloc_ImageScale(const VellocStruct* velloc);
// A length of the page in pixels of the image (exact for any 32-bit length at scale 1).
int32_t Velloc_ToImagePixels(const VellocStruct* velloc, int32_t pagePixels);

// Before the navigation: the media features the page is to see and the picture's scale.
void Velloc_ApplyMediaFeatures(VellocStruct* velloc);
// Before the page is measured: scrolling through it, frozen motion, the app's pane grown.
void Velloc_PresentPage(VellocStruct* velloc, int32_t waitMs);
// The page rectangle the picture shows: the whole page (0 when no element is asked for), the
// element's (1), or none (-1: the error is set).
int Velloc_PictureArea(VellocStruct* velloc, RECT* area);

}  // extern "C"
