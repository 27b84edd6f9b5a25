#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

// Colour text and packed colours, and the printable-name check of body names.
//
// Packed colours in text order are 0xRRGGBB (red in bits 16-23); the channel
// order of VtPackColor (math/) is 0xBBGGRR. VtColorSwapRB converts between them.

// Reads a colour after leading white space: '#' and exactly six hexadecimal
// digits (red, green, blue), or "0x" and at least one hexadecimal digit (the
// low 32 bits of the number); either must be followed by the end of the text
// or white space. start receives the index of the '#' or '0', end the index
// after the last digit (end also on failure, as far as scanning got). The
// colour is written only on success.
bool VtParseColorText(int& color, int& start, int& end, const char* text);
// VtParseColorText, true only when the colour is the whole text (no white
// space around it); the colour is written only then.
bool VtParseColorWhole(int& color, const char* text);
// "#rrggbb" in lower-case hexadecimal of a text-order colour.
VtStr VtColorToString(int color);
// Bits 0-7 and 16-23 exchanged, bits 8-15 kept, bits 24-31 cleared.
int VtColorSwapRB(int color);
void VtColorSwapRBInto(int& result, int color);

// True when every character is a letter, a digit or a punctuation character
// (no blank, control character or byte outside those classes); true for the
// empty string.
bool VtIsPrintableName(const VtStr& name);
// VtIsPrintableName; when false, the error "Body name \"<name>\" has invalid
// characters." on status.
bool VtCheckBodyName(const VtStr& name, VtStatus& status);
// As VtCheckBodyName with "Body name suffix \"<suffix>\" has invalid characters.".
bool VtCheckBodyNameSuffix(const VtStr& suffix, VtStatus& status);
