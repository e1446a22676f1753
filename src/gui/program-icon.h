// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam for the window's icon. On Windows a window shows the icon
// its program gives it (title bar, taskbar, Alt+Tab), taken here from the
// program's icon resource (packaging/windows/program.rc.in). On Linux the
// desktop takes the icon from the launcher, and this does nothing.
#ifndef QUVAR_PROGRAM_ICON_H
#define QUVAR_PROGRAM_ICON_H

class wxTopLevelWindow;

void SetProgramIcon(wxTopLevelWindow& window);

#endif
