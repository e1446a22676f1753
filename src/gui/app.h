// SPDX-License-Identifier: GPL-3.0-or-later
// The application object.
#ifndef QUVAR_APP_H
#define QUVAR_APP_H

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/intl.h>

#include "running-mark.h"

class wxCmdLineParser;
class MainWindow;

// Sets up translation, names the application, shows the main window and
// takes the firmware files the desktop asks the application to open.
class DFUApp : public wxApp
{
public:
    DFUApp();
    ~DFUApp() override;

    bool OnInit() override;

    // Files opened with the application: only the last name counts, and it
    // must end in ".bin". Reached from the desktop's open-documents request
    // and, on desktops that pass files as arguments, from the command line.
#ifdef __WXOSX__
    void MacOpenFiles(const wxArrayString& fileNames) override;
#else
    void MacOpenFiles(const wxArrayString& fileNames);
#endif

    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    // Forgets the main window when it is destroyed: a request to open files
    // may still come after that.
    void OnWindowDestroy(wxWindowDestroyEvent& event);

    // The main window while it exists, null before and after.
    MainWindow* mainWindow = nullptr;
    wxLocale locale;
    // Firmware files named on the command line, handed over once the main
    // window exists.
    wxArrayString commandLineFiles;
    // Tells the Windows installer that the program runs.
    RunningMark running;
};

wxDECLARE_APP(DFUApp);

#endif
