// SPDX-License-Identifier: GPL-3.0-or-later
#include "answer.h"

#include <wx/intl.h>
#include <wx/string.h>

#include "terminal.h"

bool IsYes(const std::string& line)
{
    wxString answer = wxString::FromUTF8(line.c_str());
    answer.Trim(true).Trim(false);
    if (answer.empty())
        return false;
    if (LocaleSaysYes(std::string(answer.utf8_str().data())))
        return true;
    answer.MakeLower();
    // TRANSLATORS: the short and the long answer that confirm the upgrade
    // at its question; "y" and "yes" are always taken as well.
    return answer == "y" || answer == "yes" || answer == wxGetTranslation("y")
           || answer == wxGetTranslation("yes");
}
