// SPDX-License-Identifier: GPL-3.0-or-later
#include "app.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include "main-window.h"
#include "program-icon.h"
#include "translation-setup.h"

namespace
{

// Starts the graphical program and passes it the firmware files it is asked to open. The base
// class's OnInit parses the command line, which fills commandLineFiles; the window is created
// after that and then receives the files through MacOpenFiles, the same path that desktop requests
// take.
const char MAIN_WINDOW_TITLE[] = "QUVAR USB Audio Firmware Upgrade";
const char FIRMWARE_EXTENSION[] = ".bin";

} // namespace

DFUApp::DFUApp()
{
    // Before the toolkit connects to the display, which names the window.
    SetDesktopApplicationId();
}

DFUApp::~DFUApp() = default;

bool DFUApp::OnInit()
{
    // False means that the command line ended the start, for example after its help was shown; no
    // window is created then.
    if (!wxApp::OnInit())
        return false;

    wxInitAllImageHandlers();

    SetAppDisplayName(APP_DISPLAY_NAME);
    // Comes before the window is created, so that its texts are looked up in the chosen language.
    SetUpTranslations(locale);

    mainWindow = new MainWindow(this, -1, MAIN_WINDOW_TITLE);
    mainWindow->Bind(wxEVT_DESTROY, &DFUApp::OnWindowDestroy, this);
    mainWindow->Show();

    if (!commandLineFiles.IsEmpty())
        MacOpenFiles(commandLineFiles);

    return true;
}

void DFUApp::OnWindowDestroy(wxWindowDestroyEvent& event)
{
    // Destroy events of the window's children come here too.
    if (event.GetEventObject() == mainWindow)
        mainWindow = nullptr;
    // Lets other handlers of the destroy event run as well.
    event.Skip();
}

void DFUApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    // TRANSLATORS: name of the program's optional argument in its command-line help.
    parser.AddParam(_("firmware file"), wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

bool DFUApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!wxApp::OnCmdLineParsed(parser))
        return false;

    commandLineFiles.Clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        commandLineFiles.Add(parser.GetParam(i));
    return true;
}

void DFUApp::MacOpenFiles(const wxArrayString& fileNames)
{
    // Without a window the request is dropped, not kept for later.
    if (fileNames.IsEmpty() || mainWindow == nullptr)
        return;

    // For "a.bin" followed by "b.txt" the message appears and "a.bin" is not loaded.
    wxString fileName = fileNames.Last();
    if (fileName.EndsWith(FIRMWARE_EXTENSION))
    {
        mainWindow->SetFirmwareFile(fileName);
        return;
    }

    wxMessageBox(_("This file extension is not supported.\nFirmware files must have the extension .bin."),
                 _("Unsupported file extension"), wxOK, mainWindow);
}
