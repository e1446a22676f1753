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
// False when a short write to standard output would wait now: a pipe that
// is full because its reader does not read. True when it would not, and
// when the system can't tell.
bool StdoutHasRoom();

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

// Ignores SIGPIPE for the life of the process: a reader that goes away makes
// writes fail (EPIPE), which ends the command with its output's exit code,
// instead of ending the program, which may be upgrading a device.
void IgnoreBrokenPipes();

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
// letting them end the process. The destructor puts the default handling
// back. One object at a time.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // How many stop signals have come.
    int Count() const;
    // How many of them were sent to this process alone (SIGTERM and SIGHUP,
    // from kill, timeout or a service manager), where a terminal's Ctrl+C
    // reaches its whole process group; last is the latest of them. Always
    // 0 on Windows, whose console events reach every process on the console.
    int OwnCount(int& last) const;
    // Sleeps for the given time, or less when a stop signal comes meanwhile;
    // true when one came.
    bool Sleep(unsigned int milliseconds);
    // Ends the process as the last signal would have by default (the shell
    // then sees that the program was interrupted). Only after a signal.
    [[noreturn]] void EndAsSignalled();
};

#endif
