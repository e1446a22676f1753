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
// A line of progress, written while the device is in the middle of the
// download: dropped when standard output has no room for it now (a reader
// that does not read), so that it never holds up the download.
void OutProgress(const wxString& text);
void OutProgressUtf8(const char* utf8);

// From now on, Out() and Err() write nothing: the upgrade's JSON stream
// (OutUtf8) is all of standard output, and the texts for standard error go
// into its objects.
void KeepTextsForJson();
// The texts Err() was given since the last call (written or not): what
// went wrong, for the upgrade's report.
wxString TakeKeptErrors();

// Whether a write or flush of standard output has failed so far; error is
// set to the system's error number of the first failure. A failed write
// stops nothing: an upgrade goes on to its end.
bool OutputFailed(int& error);

#endif
