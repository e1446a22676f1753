// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam for the program's identity on the desktop: its name there
// and its icon. On Windows a window shows the icon its program gives it (title
// bar, taskbar, Alt+Tab), taken from the program's icon resource
// (packaging/windows/program.rc.in). On Linux the desktop matches a window to
// its launcher (desktop/) by name, the Wayland app_id or the X11 WM_CLASS, and
// shows the launcher's icon; the window and the About box carry the same icon
// as well, drawn from the launcher's SVG built into the program.
#ifndef QUVAR_PROGRAM_ICON_H
#define QUVAR_PROGRAM_ICON_H

class wxAboutDialogInfo;
class wxTopLevelWindow;

// Names the program as its launcher is named. Called before the toolkit
// connects to the display; does nothing where the system has no such name.
void SetDesktopApplicationId();

// Gives the window the program's icon; on Linux also the launcher's name as
// its X11 window class. Called once the window exists, before it is shown.
void SetProgramIcon(wxTopLevelWindow& window);

// The icon the About box shows; where this sets none, it shows the main
// window's.
void SetAboutBoxIcon(wxAboutDialogInfo& info);

#endif
