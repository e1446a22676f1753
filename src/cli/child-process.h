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
    // its end. Blocks until a line comes.
    bool ReadLine(std::string& line);
    // Waits for it to end: its exit code, or 128 + the signal that ended it.
    int Wait();

private:
    // Reads what the child wrote into chunk: the number of bytes, 0 at its end.
    std::size_t ReadSome(char* chunk, std::size_t size);

    struct Handles;
    std::unique_ptr<Handles> handles;
    std::string buffer;
    bool ended = false;
};

#endif
