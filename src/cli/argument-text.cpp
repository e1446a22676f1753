// SPDX-License-Identifier: GPL-3.0-or-later
#include "argument-text.h"

#include <wx/strconv.h>

// Converts through wxConvFileName first; an empty result from non-empty bytes means that failed,
// and each byte is then shown singly.
wxString ArgumentText(const std::string& bytes)
{
    const wxString converted(bytes.c_str(), *wxConvFileName);
    if (!converted.empty() || bytes.empty())
        return converted;
    wxString shown;
    for (const char byte : bytes)
        shown += static_cast<unsigned char>(byte) < 0x80 ? wxUniChar(byte) : wxUniChar(0xFFFD);
    return shown;
}
