// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line needs of the operating system's terminal and
// signals, kept in one place: terminal-posix.cpp for Linux and the like,
// terminal-windows.cpp for the Windows console.
#ifndef QUVAR_CLI_TERMINAL_H
#define QUVAR_CLI_TERMINAL_H

#include <cstddef>
#include <cstdio>
#include <string>

#include <wx/string.h>

// Whether standard input / standard output is a terminal.
bool StdinIsTerminal();
bool StdoutIsTerminal();

// Writes text in UTF-8 to stream (standard output or standard error) and
// flushes it. A terminal that shows another encoding gets the same
// characters in its own. False when the write or the flush failed, with
// errno telling why.
bool WriteText(std::FILE* stream, const char* utf8);

// Puts /dev/null, opened for reading only, on each of standard input, output
// and error that is closed, so that no file the program opens later takes its
// number: a closed standard output then fails every write, as it should,
// instead of writing into another file. Before anything else opens a file.
void OccupyClosedStandardStreams();

// The terminal cells text takes: two for a wide character (Chinese,
// Japanese, Korean, full-width forms), none for a combining mark, one for
// any other, also for a character the locale can't show.
std::size_t TerminalColumns(const wxString& text);

// Reads one line from standard input, without its line break. False at the
// end of the input, on a read error or when a signal interrupted the read.
bool ReadInputLine(std::string& line);

// True when the locale's own pattern of a yes answer (YESEXPR) matches
// answer; always false where the system has none.
bool LocaleSaysYes(const std::string& answer);

// Counts the stop signals (SIGINT, SIGTERM, SIGHUP; on Windows the
// console's Ctrl+C, Ctrl+Break and close) from construction on, instead of
// letting them end the process, and ignores SIGPIPE, so that a closed output
// can't end the program in the middle of an upgrade. The destructor puts the
// default handling back. One object at a time.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // How many stop signals have come.
    int Count() const;
    // Sleeps for the given time, or less when a stop signal comes meanwhile;
    // true when one came.
    bool Sleep(unsigned int milliseconds);
    // Ends the process as the last signal would have by default (the shell
    // then sees that the program was interrupted). Only after a signal.
    [[noreturn]] void EndAsSignalled();
};

#endif
