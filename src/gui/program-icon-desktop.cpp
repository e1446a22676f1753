// SPDX-License-Identifier: GPL-3.0-or-later
// The program's name and icon on Linux desktops.
#include "program-icon.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <wx/aboutdlg.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>
#include <wx/toplevel.h>

#include "program-icon-svg.h"

namespace
{

// The icon's sizes for the window; the About box shows the largest.
const int ICON_SIZES[] = {16, 32, 48, 64, 128};
const int ABOUT_BOX_ICON_SIZE = 128;

wxIcon ProgramIconOfSize(int size)
{
    const wxBitmapBundle svg = wxBitmapBundle::FromSVG(PROGRAM_ICON_SVG, wxSize(size, size));
    wxIcon icon;
    icon.CopyFromBitmap(svg.GetBitmap(wxSize(size, size)));
    return icon;
}

void NameX11WindowClass(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !GDK_IS_X11_WINDOW(window))
        return;
    char name[] = QUVAR_APP_ID;
    XClassHint hint{name, name};
    XSetClassHint(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &hint);
}

} // namespace

void SetDesktopApplicationId()
{
    // GTK names the window after the program name GLib holds: its Wayland
    // app_id and the first part of its X11 WM_CLASS. The executable's name,
    // GLib's default, is not the launcher's.
    g_set_prgname(QUVAR_APP_ID);
}

void SetProgramIcon(wxTopLevelWindow& window)
{
    // The second part of WM_CLASS, the class, is the one the toolkit gives
    // every window it creates: the application's display name. The window's
    // X11 window gets the launcher's name in both parts instead, before it is
    // mapped; GDK makes that X window when GTK realizes the window.
    GtkWidget* widget = static_cast<GtkWidget*>(window.GetHandle());
    if (gtk_widget_get_realized(widget))
        NameX11WindowClass(widget);
    else
        g_signal_connect_after(widget, "realize", G_CALLBACK(NameX11WindowClass), nullptr);

    wxIconBundle icons;
    for (int size : ICON_SIZES)
        icons.AddIcon(ProgramIconOfSize(size));
    window.SetIcons(icons);
}

void SetAboutBoxIcon(wxAboutDialogInfo& info)
{
    // Without an icon of its own GTK's About box shows the theme's
    // "image-missing" placeholder.
    info.SetIcon(ProgramIconOfSize(ABOUT_BOX_ICON_SIZE));
}
