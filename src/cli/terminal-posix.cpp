// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

// The stop signals, in the order they are installed.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

constexpr unsigned int SLEEP_SLICE_MS = 20;

std::atomic<int> signalCount{0};
std::atomic<int> lastSignal{0};
// SIGTERM and SIGHUP, which a caller sends to this process alone.
std::atomic<int> ownSignalCount{0};
std::atomic<int> lastOwnSignal{0};

extern "C" void NoteStopSignal(int signalNumber)
{
    lastSignal.store(signalNumber);
    if (signalNumber != SIGINT)
    {
        lastOwnSignal.store(signalNumber);
        ownSignalCount.fetch_add(1);
    }
    signalCount.fetch_add(1);
}

void SetHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal ends a waiting read or sleep at once.
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool StdoutHasRoom()
{
    // A pipe polls writable while a line of up to PIPE_BUF bytes fits whole.
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    int ready;
    do
        ready = poll(&output, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

bool WriteText(std::FILE* stream, const char* utf8)
{
    const bool written = std::fputs(utf8, stream) != EOF;
    // The flush also when the write failed: it empties the buffer.
    const bool flushed = std::fflush(stream) == 0;
    return written && flushed;
}

void OccupyClosedStandardStreams()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd)
        {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::size_t TerminalColumns(const wxString& text)
{
    // The locale's own widths (LC_CTYPE, set with the user's locale).
    std::size_t columns = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        const int width = wcwidth(static_cast<wchar_t>((*it).GetValue()));
        columns += width < 0 ? 1 : static_cast<std::size_t>(width);
    }
    return columns;
}

bool ReadInputLine(std::string& line)
{
    line.clear();
    for (;;)
    {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

void IgnoreBrokenPipes()
{
    SetHandler(SIGPIPE, SIG_IGN);
}

StopSignals::StopSignals()
{
    signalCount.store(0);
    lastSignal.store(0);
    ownSignalCount.store(0);
    lastOwnSignal.store(0);
    for (int signalNumber : STOP_SIGNALS)
        SetHandler(signalNumber, NoteStopSignal);
}

StopSignals::~StopSignals()
{
    for (int signalNumber : STOP_SIGNALS)
        SetHandler(signalNumber, SIG_DFL);
}

int StopSignals::Count() const
{
    return signalCount.load();
}

int StopSignals::OwnCount(int& last) const
{
    last = lastOwnSignal.load();
    return ownSignalCount.load();
}

void StopSignals::EndAsSignalled()
{
    const int signalNumber = lastSignal.load();
    std::fflush(stdout);
    std::fflush(stderr);
    SetHandler(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    // A signal that does not end the process by default: end it here.
    std::_Exit(128 + signalNumber);
}

bool StopSignals::Sleep(unsigned int milliseconds)
{
    // In short slices: a signal taken by another of the process's threads
    // does not interrupt this one's sleep.
    const int before = Count();
    unsigned int left = milliseconds;
    while (left > 0 && Count() == before)
    {
        const unsigned int slice = left < SLEEP_SLICE_MS ? left : SLEEP_SLICE_MS;
        timespec pause = {0, static_cast<long>(slice) * 1000000L};
        nanosleep(&pause, nullptr);
        left -= slice;
    }
    return Count() != before;
}

bool LocaleSaysYes(const std::string& answer)
{
    // glibc's rpmatch reads the locale's YESEXPR and NOEXPR: 1 for yes.
    return rpmatch(answer.c_str()) == 1;
}
