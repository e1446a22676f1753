// SPDX-License-Identifier: GPL-3.0-or-later
// The tables of "list" and "history": columns as wide as their widest cell
// in terminal cells, two spaces apart; the last column takes what is left of
// the line.
#ifndef QUVAR_CLI_TEXT_TABLE_H
#define QUVAR_CLI_TEXT_TABLE_H

#include <string>
#include <vector>

#include <wx/string.h>

// The rows (the first one the heading, all of the same length) as lines in
// UTF-8, each ending in a line break.
std::string TableText(const std::vector<std::vector<wxString>>& rows);

#endif
