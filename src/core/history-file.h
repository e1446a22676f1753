// SPDX-License-Identifier: GPL-3.0-or-later
// Where the history of upgrades lives, and how a record is added to it: one
// line each, appended under an exclusive lock on the file, so that records
// of processes writing at the same time never mix; the file keeps only the
// newest records.
#ifndef QUVAR_HISTORY_FILE_H
#define QUVAR_HISTORY_FILE_H

#include <cstddef>
#include <string>

#include <wx/string.h>

// How many records the history keeps.
constexpr std::size_t HISTORY_RECORDS_KEPT = 1000;

// The history file in the user's state folder:
// $XDG_STATE_HOME/quvar-dfu/history.jsonl, or ~/.local/state/quvar-dfu/…
// when XDG_STATE_HOME is unset or not absolute; on Windows
// %LOCALAPPDATA%\quvar-dfu\history.jsonl. Empty when there is no such folder.
wxString HistoryFilePath();

// Adds line (one record, without its line break) to the file at path under
// the file's lock, making the file and its folders when they are missing;
// when the file would then hold more than kept lines, the oldest go. Empty
// on success, else the system's reason.
wxString AppendHistoryLine(const wxString& path, const std::string& line, std::size_t kept);

// What the file holds after line is added to content: the whole new content
// when the file must be written anew (more than kept lines, or a last line
// without its line break), else only what to append. rewrite tells which.
std::string HistoryAfterAppend(const std::string& content, const std::string& line, std::size_t kept,
                               bool& rewrite);

// The whole history file at path, as bytes; false when it can't be read
// (a missing file reads as empty, and true).
bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason);

#endif
