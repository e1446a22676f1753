// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <cerrno>
#include <cstdio>

#include <wx/log.h>

#include "terminal.h"

namespace
{

// The error number of standard output's first failed write; 0 while none failed.
int outputError = 0;
// Set by KeepTextsForJson(): Out() and Err() write nothing. keptErrors
// holds what Err() was given since TakeKeptErrors().
bool keepingTexts = false;
wxString keptErrors;

// Drops the toolkit's own messages (a file that can't be read or seeked):
// in JSON mode standard error stays empty, and the reason is in the objects.
class DroppedLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

} // namespace

void OutUtf8(const char* utf8)
{
    errno = 0;
    if (!WriteText(stdout, utf8) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void Out(const wxString& text)
{
    if (!keepingTexts)
        OutUtf8(text.utf8_str().data());
}

void OutProgressUtf8(const char* utf8)
{
    if (StdoutHasRoom())
        OutUtf8(utf8);
}

void OutProgress(const wxString& text)
{
    if (!keepingTexts)
        OutProgressUtf8(text.utf8_str().data());
}

void Err(const wxString& text)
{
    keptErrors += text;
    if (!keepingTexts)
        WriteText(stderr, text.utf8_str().data());
}

void KeepTextsForJson()
{
    keepingTexts = true;
    // The toolkit deletes the active target when it ends.
    delete wxLog::SetActiveTarget(new DroppedLog);
}

wxString TakeKeptErrors()
{
    wxString kept;
    kept.swap(keptErrors);
    return kept;
}

bool OutputFailed(int& error)
{
    error = outputError;
    return outputError != 0;
}
