// SPDX-License-Identifier: GPL-3.0-or-later
// "quvar-dfu history": the history of upgrades, oldest first.
#ifndef QUVAR_CLI_HISTORY_COMMAND_H
#define QUVAR_CLI_HISTORY_COMMAND_H

#include <string>

// Prints the history file as a table, or with json as a JSON array of its
// records. Lines of the file that are no JSON object are left out. Returns
// the exit code.
int RunHistory(bool json);

// The table of the history file's content (JSON Lines), heading first;
// "" when it holds no record.
std::string HistoryAsTable(const std::string& content);
// The records of the content as a JSON array, two spaces indented.
std::string HistoryAsJson(const std::string& content);

#endif
