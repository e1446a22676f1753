// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <cerrno>
#include <cstdio>

#include "terminal.h"

namespace
{

// The error number of standard output's first failed write; 0 while none failed.
int outputError = 0;

} // namespace

void OutUtf8(const char* utf8)
{
    errno = 0;
    if (!WriteText(stdout, utf8) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void Out(const wxString& text)
{
    OutUtf8(text.utf8_str().data());
}

void Err(const wxString& text)
{
    WriteText(stderr, text.utf8_str().data());
}

bool OutputFailed(int& error)
{
    error = outputError;
    return outputError != 0;
}
