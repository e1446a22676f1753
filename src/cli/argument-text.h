// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes from the command line (a file name, a usage message that quotes an
// argument) as text to show.
#ifndef QUVAR_CLI_ARGUMENT_TEXT_H
#define QUVAR_CLI_ARGUMENT_TEXT_H

#include <string>

#include <wx/string.h>

// bytes in the system's encoding, or byte by byte, each byte that is not
// ASCII shown as U+FFFD, when they are not valid in it.
wxString ArgumentText(const std::string& bytes);

#endif
