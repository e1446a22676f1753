// SPDX-License-Identifier: GPL-3.0-or-later
// The values that the command line's JSON and the history of upgrades write
// the same way: text as UTF-8, empty text as null, USB IDs as four hex digits.
#ifndef QUVAR_JSON_VALUES_H
#define QUVAR_JSON_VALUES_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <wx/string.h>

// text in UTF-8.
std::string Utf8(const wxString& text);

// text in UTF-8, or null when it is empty (a string the device doesn't have).
nlohmann::ordered_json TextOrNull(const wxString& text);

// A vendor or product ID as four lowercase hex digits, "7e51".
std::string Hex4(std::uint16_t value);

// Whether the JSON text from begin to end nests its objects and arrays at
// most maxDepth deep (brackets inside strings don't count). A text from a
// file or another process is checked before it is parsed: a line of 100,000
// opening brackets would otherwise be parsed, printed and freed by recursion.
bool JsonNestingWithin(const char* begin, const char* end, unsigned int maxDepth);

#endif
