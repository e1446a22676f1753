// SPDX-License-Identifier: GPL-3.0-or-later
#include "json-values.h"

#include <cstdio>

// Turns text and 16-bit numbers into values for JSON, and measures how deep a JSON text nests in
// one pass, without parsing it.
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
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned int>(value));
    return text;
}

bool JsonNestingWithin(const char* begin, const char* end, unsigned int maxDepth)
{
    unsigned int depth = 0;
    bool inString = false;
    for (const char* at = begin; at < end; ++at)
    {
        const char c = *at;
        if (inString)
        {
            // Skips the escaped character, so the quote in \" doesn't end the string.
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            // With maxDepth 2, "[[[" fails at its third bracket, while "[][]" never gets past 1.
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    // Unclosed brackets pass too.
    return true;
}
