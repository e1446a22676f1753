// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of a child process that are the same on every system.
#include "child-process.h"

bool ChildProcess::ReadLine(std::string& line)
{
    for (;;)
    {
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos)
        {
            line = buffer.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffer.erase(0, end + 1);
            return true;
        }
        // A line without end holds no more memory than this.
        if (buffer.size() >= CHILD_LINE_MAX_BYTES)
        {
            line = buffer.substr(0, CHILD_LINE_MAX_BYTES);
            buffer.erase(0, CHILD_LINE_MAX_BYTES);
            return true;
        }
        if (ended)
            break;
        char chunk[4096];
        const std::size_t n = ReadSome(chunk, sizeof chunk);
        if (n > 0)
            buffer.append(chunk, n);
        else
            ended = true;
    }
    // A last line without a line break.
    if (buffer.empty())
        return false;
    line.swap(buffer);
    buffer.clear();
    return true;
}
