// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <cerrno>
#include <cstdio>

#include "terminal.h"

namespace
{

// The error number of standard output's first failed write; 0 while none failed.
int outputError = 0;
// Set by KeepTextsForJson(): Out() and Err() write nothing. keptErrors
// holds what Err() was given since TakeKeptErrors().
bool keepingTexts = false;
wxString keptErrors;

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

void Err(const wxString& text)
{
    keptErrors += text;
    if (!keepingTexts)
        WriteText(stderr, text.utf8_str().data());
}

void KeepTextsForJson()
{
    keepingTexts = true;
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
