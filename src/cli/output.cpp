// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <cstdio>

#include "terminal.h"

void Out(const wxString& text)
{
    WriteText(stdout, text.utf8_str().data());
}

void Err(const wxString& text)
{
    WriteText(stderr, text.utf8_str().data());
}
