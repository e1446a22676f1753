// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside the program, as the window and the command line show it:
// a device's strings, a file name, a port path given on the command line.
// Such text may hold control characters (an escape sequence, a carriage
// return, a line break) that a terminal would act on or that would break a
// line or a label, or bidirectional controls that would reorder the line;
// each one is shown as a replacement character instead.
#ifndef QUVAR_DISPLAY_TEXT_H
#define QUVAR_DISPLAY_TEXT_H

#include <wx/string.h>

// U+FFFD REPLACEMENT CHARACTER.
constexpr wxChar32 REPLACEMENT_CHARACTER = 0xFFFD;

// The replacement for a terminal: U+FFFD where the locale's character set is
// UTF-8 (and on Windows, whose console takes UTF-16), '?' elsewhere.
wxUniChar TerminalReplacement();

// text with each control character (U+0000 to U+001F, U+007F and U+0080 to
// U+009F) and each bidirectional control (U+202A to U+202E, U+2066 to
// U+2069) replaced by replacement; every other character stays.
wxString DisplayText(const wxString& text, wxUniChar replacement);

#endif
