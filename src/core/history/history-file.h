// SPDX-License-Identifier: GPL-3.0-or-later
// Where the history of upgrades lives, and how a record is added to it: one
// line each, added under an exclusive lock on the file, so that records of
// processes writing at the same time never mix; the file keeps only the
// newest records. A writer puts a whole new file in the history's place, so
// that a failure, a signal or a power loss halfway leaves the old history
// whole; a lock held elsewhere is waited for a bounded time only.
#ifndef QUVAR_HISTORY_FILE_H
#define QUVAR_HISTORY_FILE_H

#include <cstddef>
#include <string>

#include <wx/string.h>

// How many records the history keeps.
constexpr std::size_t HISTORY_RECORDS_KEPT = 1000;
// The most bytes a history is read to: the newest records kept fit many
// times over. A larger file is a broken history ("File too large").
constexpr std::size_t HISTORY_MAX_BYTES = 16u << 20;
// How long a writer waits for the lock that another process holds while the
// history does not change; a lock that passes from writer to writer, each
// putting a new history in place, is waited for up to the longest wait.
constexpr unsigned int HISTORY_LOCK_WAIT_MS = 2000;
constexpr unsigned int HISTORY_LOCK_LONGEST_WAIT_MS = 30000;
// On Windows, how often a writer that can't replace the file at once (a
// reader has it open) tries again, for up to HISTORY_LOCK_WAIT_MS.
constexpr unsigned int HISTORY_LOCK_POLL_MS = 20;

// The history file in the user's state folder:
// $XDG_STATE_HOME/quvar-dfu/history.jsonl, or ~/.local/state/quvar-dfu/…
// when XDG_STATE_HOME is unset or not absolute; on Windows
// %LOCALAPPDATA%\quvar-dfu\history.jsonl. Empty when there is no such folder.
wxString HistoryFilePath();

// Adds line (one record, without its line break) to the file at path under
// the file's lock, making the file and its folders when they are missing;
// when the file would then hold more than kept lines, the oldest go. The new
// content goes to a new file in the same folder, on the disk before it is
// renamed over the old one; on any failure the old file stays as it was.
// Only a regular file is read and replaced. Empty on success, else the
// reason: the system's, or one of the two below.
wxString AppendHistoryLine(const wxString& path, const std::string& line, std::size_t kept);

// What the file holds after line is added to content: the whole new content
// when the file must be written anew (more than kept lines, or a last line
// without its line break), else only what to append. rewrite tells which.
std::string HistoryAfterAppend(const std::string& content, const std::string& line, std::size_t kept,
                               bool& rewrite);

// The whole content of the file after line is added to content; false when
// it would be larger than HISTORY_MAX_BYTES, which the next read refuses.
bool WholeHistoryAfterAppend(const std::string& content, const std::string& line, std::size_t kept,
                             std::string& whole);

// The whole history file at path, as bytes; false when it can't be read
// (a missing file reads as empty, and true). Only a regular file is read,
// opened without waiting, and at most HISTORY_MAX_BYTES of it.
bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason);

// The translated reasons of a history that is no regular file (a FIFO, a
// device) and of a lock that another process held past HISTORY_LOCK_WAIT_MS.
wxString HistoryNotRegularReason();
wxString HistoryLockedReason();

#endif
