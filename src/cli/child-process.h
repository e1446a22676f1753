// SPDX-License-Identifier: GPL-3.0-or-later
// Another quvar-dfu process whose standard output this one reads line by
// line: "upgrade --all" runs one upgrade process per device. The child
// shares standard error, standard input and the console or terminal, so a
// Ctrl+C reaches it as it reaches this process.
#ifndef QUVAR_CLI_CHILD_PROCESS_H
#define QUVAR_CLI_CHILD_PROCESS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The path of this program's own executable; empty when it can't be found.
std::string OwnExecutablePath();

// The longest line ReadLine gives whole.
constexpr std::size_t CHILD_LINE_MAX_BYTES = 1u << 20;

class ChildProcess
{
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with arguments (UTF-8 on Windows, the system's bytes
    // elsewhere); false when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // The next line of its standard output, without the line break; false at
    // its end. Blocks until a line comes. A line longer than
    // CHILD_LINE_MAX_BYTES comes in parts of that length.
    bool ReadLine(std::string& line);
    // Waits for it to end: its exit code, or 128 + the signal that ended it.
    int Wait();
    // Sends it the signal (POSIX only; nothing on Windows, whose console
    // events reach every process on the console), while it runs.
    void Signal(int signalNumber);

private:
    // Reads what the child wrote into chunk: the number of bytes, 0 at its end.
    std::size_t ReadSome(char* chunk, std::size_t size);

    struct Handles;
    std::unique_ptr<Handles> handles;
    std::string buffer;
    bool ended = false;
};

#endif
