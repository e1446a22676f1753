// SPDX-License-Identifier: GPL-3.0-or-later
#include "display-text.h"

#ifndef _WIN32
#include <langinfo.h>
#include <strings.h>
#endif

namespace
{

bool IsControlCharacter(wxUniChar c)
{
    const wxUniChar::value_type value = c.GetValue();
    // The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
    // U+2066 to U+2069) reorder what follows them on the line: a name could
    // show another name, or move the text after it.
    return value < 0x20 || (value >= 0x7F && value <= 0x9F) || (value >= 0x202A && value <= 0x202E)
           || (value >= 0x2066 && value <= 0x2069);
}

} // namespace

wxUniChar TerminalReplacement()
{
#ifdef _WIN32
    return REPLACEMENT_CHARACTER;
#else
    // The character set of the locale the program has set (LC_CTYPE).
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr
                      && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
    return utf8 ? wxUniChar(REPLACEMENT_CHARACTER) : wxUniChar('?');
#endif
}

wxString DisplayText(const wxString& text, wxUniChar replacement)
{
    wxString shown;
    shown.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        shown += IsControlCharacter(*it) ? replacement : wxUniChar(*it);
    return shown;
}
