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

#endif
