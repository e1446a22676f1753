// SPDX-License-Identifier: GPL-3.0-or-later
// Texts to standard output (results, steps, progress) and standard error
// (errors and advice), in UTF-8 and flushed at once, so that both streams
// stay in order on a terminal and in a log.
#ifndef QUVAR_CLI_OUTPUT_H
#define QUVAR_CLI_OUTPUT_H

#include <wx/string.h>

void Out(const wxString& text);
void Err(const wxString& text);
// Text already in UTF-8 to standard output.
void OutUtf8(const char* utf8);

// Whether a write or flush of standard output has failed so far; error is
// set to the system's error number of the first failure. A failed write
// stops nothing: an upgrade goes on to its end.
bool OutputFailed(int& error);

#endif
