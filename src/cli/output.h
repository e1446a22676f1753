// SPDX-License-Identifier: GPL-3.0-or-later
// Texts to standard output (results, steps, progress) and standard error
// (errors and advice), in UTF-8 and flushed at once, so that both streams
// stay in order on a terminal and in a log.
#ifndef QUVAR_CLI_OUTPUT_H
#define QUVAR_CLI_OUTPUT_H

#include <wx/string.h>

void Out(const wxString& text);
void Err(const wxString& text);

#endif
