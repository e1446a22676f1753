// SPDX-License-Identifier: GPL-3.0-or-later
#include "json-values.h"

#include <cstdio>

// Turns text and 16-bit numbers into values for JSON; TextOrNull tells empty text apart before it
// converts.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

nlohmann::ordered_json TextOrNull(const wxString& text)
{
    if (text.empty())
        return nullptr;
    return Utf8(text);
}

std::string Hex4(std::uint16_t value)
{
    // Four digits and the NUL fit.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned int>(value));
    return text;
}
