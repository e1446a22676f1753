// SPDX-License-Identifier: GPL-3.0-or-later
// The about box.
#include "main-window.h"

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/intl.h>

#include "library-versions.h"
#include "program-icon.h"

// Puts the about box together from translated sentences and the version texts of the toolkit and
// the USB library, then shows it.
void MainWindow::OnAbout(wxCommandEvent&)
{
    wxString description = wxGetTranslation("This tool helps you to upgrade the firmware of supported QUVAR USB devices.");
    description += "\n\n";
    description += wxGetTranslation("This program is based on the code of following projects:");
    description += "\n\n";
    description += ToolkitVersionText();
    description += "\n" + UsbLibraryVersionText() + "\n\n";
    description += wxGetTranslation("Please refer to the documentation for more details.");

    wxAboutDialogInfo info;
    // DFUApp::OnInit sets the display name before it creates the window, so it is already in place
    // here.
    info.SetName(app->GetAppDisplayName());
    info.SetVersion("Release");
    info.SetDescription(description);
    info.SetCopyright("Copyright (c) QUVAR");
    SetAboutBoxIcon(info);
    wxAboutBox(info);
}
