// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <cstdio>

namespace
{

void Write(std::FILE* stream, const wxString& text)
{
    std::fputs(text.utf8_str().data(), stream);
    std::fflush(stream);
}

} // namespace

void Out(const wxString& text)
{
    Write(stdout, text);
}

void Err(const wxString& text)
{
    Write(stderr, text);
}
