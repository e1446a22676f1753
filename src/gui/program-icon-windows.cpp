// SPDX-License-Identifier: GPL-3.0-or-later
// The window's icon on Windows: every size of the program's icon resource.
#include "program-icon.h"

#include <wx/iconbndl.h>
#include <wx/toplevel.h>

namespace
{

// The name of the icon in the program's resources (packaging/windows/program.rc.in).
const char ICON_RESOURCE[] = "QUVAR_DFU_TOOL";

} // namespace

void SetDesktopApplicationId() {}

void SetProgramIcon(wxTopLevelWindow& window)
{
    const wxIconBundle icons(ICON_RESOURCE, nullptr);
    if (icons.IsOk())
        window.SetIcons(icons);
}

void SetAboutBoxIcon(wxAboutDialogInfo&) {}
