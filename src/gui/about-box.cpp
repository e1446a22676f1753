// SPDX-License-Identifier: GPL-3.0-or-later
// The about box.
#include "main-window.h"

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/utils.h>
#include <wx/versioninfo.h>

#include <libusb.h>

void MainWindow::OnAbout(wxCommandEvent&)
{
    const wxVersionInfo toolkit = wxGetLibraryVersionInfo();
    const libusb_version* usb = libusb_get_version();

    wxString description = wxGetTranslation("This tool helps you to upgrade the firmware of supported QUVAR USB devices.");
    description += "\n\n";
    description += wxGetTranslation("This program is based on the code of following projects:");
    description += "\n\n";
    description += wxString::Format("wxWidgets %d.%d.%d", toolkit.GetMajor(), toolkit.GetMinor(),
                                    toolkit.GetMicro());
    description += wxString::Format("\nlibusb %d.%d.%d\n\n", static_cast<int>(usb->major),
                                    static_cast<int>(usb->minor), static_cast<int>(usb->micro));
    description += wxGetTranslation("Please refer to the documentation for more details.");

    wxAboutDialogInfo info;
    info.SetName(app->GetAppDisplayName());
    info.SetVersion("Release");
    info.SetDescription(description);
    info.SetCopyright("Copyright (c) QUVAR");
    wxAboutBox(info);
}
