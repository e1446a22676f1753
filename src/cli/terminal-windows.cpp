// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on Windows: the console. Its control events (Ctrl+C,
// Ctrl+Break, closing the console window) are the stop signals. Windows has
// no SIGPIPE: writing to a closed pipe fails without ending the program.
#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <io.h>
#include <windows.h>

namespace
{

constexpr unsigned int SLEEP_SLICE_MS = 20;

// The progress line's "clear to the end of the line".
const wchar_t CLEAR_TO_LINE_END[] = L"\x1b[K";

std::atomic<int> stopCount{0};

// The console a standard stream writes to or reads from; nullptr when it
// goes elsewhere: a file, a pipe or the NUL device (which _isatty takes for
// a terminal).
HANDLE ConsoleOf(std::FILE* stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0)
        return nullptr;
    return handle;
}

std::wstring Utf16(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

// The console's output mode before this program asked for terminal
// sequences, put back when the program ends: the console is the shell's.
HANDLE changedConsole = nullptr;
DWORD originalMode = 0;

void RestoreConsoleMode()
{
    if (changedConsole != nullptr)
        SetConsoleMode(changedConsole, originalMode);
}

// Every way out puts the console's mode back, also the ones that skip the
// program's exit handlers: Ctrl+C or Ctrl+Break where the default handling
// ends the process (at the question, before the stop signals are counted),
// and the console window's close.
BOOL WINAPI RestoreModeOnStopEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)
        RestoreConsoleMode();
    // Not handled: the next handler, in the end the default one, decides.
    return FALSE;
}

// Whether the console takes terminal sequences (Windows 10 on, once asked).
bool TakesTerminalSequences(HANDLE console)
{
    static int answer = -1;
    if (answer < 0)
    {
        DWORD mode = 0;
        GetConsoleMode(console, &mode);
        answer = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        if (!answer && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        {
            answer = 1;
            changedConsole = console;
            originalMode = mode;
            std::atexit(RestoreConsoleMode);
            SetConsoleCtrlHandler(RestoreModeOnStopEvent, TRUE);
        }
    }
    return answer == 1;
}

BOOL WINAPI NoteStopEvent(DWORD event)
{
    switch (event)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // After a close Windows ends the process whatever this returns, and
        // without the exit handlers.
        if (event == CTRL_CLOSE_EVENT)
            RestoreConsoleMode();
        stopCount.fetch_add(1);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

bool StdinIsTerminal()
{
    return ConsoleOf(stdin) != nullptr;
}

bool StdoutIsTerminal()
{
    return ConsoleOf(stdout) != nullptr;
}

bool StdoutHasRoom()
{
    // An anonymous pipe does not tell how much room it has left.
    return true;
}

bool WriteText(std::FILE* stream, const char* utf8)
{
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr)
    {
        const bool written = std::fputs(utf8, stream) != EOF;
        const bool flushed = std::fflush(stream) == 0;
        return written && flushed;
    }
    // In UTF-16: the console shows every character whatever its code page.
    std::fflush(stream);
    std::wstring text = Utf16(utf8);
    if (!TakesTerminalSequences(console))
    {
        // An older console would print the sequence: the line goes without.
        const std::wstring clear(CLEAR_TO_LINE_END);
        for (size_t at = text.find(clear); at != std::wstring::npos; at = text.find(clear, at))
            text.erase(at, clear.size());
    }
    const wchar_t* next = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0)
    {
        DWORD written = 0;
        if (WriteConsoleW(console, next, left, &written, nullptr) == 0 || written == 0)
        {
            errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

void OccupyClosedStandardStreams()
{
    // Windows' C library keeps the descriptors 0 to 2 for the standard
    // streams, also when they have no handle: no file takes their place.
}

void IgnoreBrokenPipes()
{
    // Writing to a closed pipe fails here without a signal.
}

std::size_t TerminalColumns(const wxString& text)
{
    // MinGW's C library has no wcwidth: the ranges of Unicode's East Asian
    // wide and full-width characters that the tool's texts and device strings
    // can hold, and the combining marks. The text is UTF-16 here; a character
    // beyond U+FFFF (a surrogate pair) takes its two units' place as one.
    struct Range
    {
        wchar_t first, last;
    };
    static const Range WIDE[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},
    };
    std::size_t columns = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        const wchar_t c = static_cast<wchar_t>((*it).GetValue());
        if ((c >= 0x0300 && c <= 0x036F) || (c >= 0xDC00 && c <= 0xDFFF) || (c >= 0x200B && c <= 0x200F))
            continue;
        bool wide = false;
        for (const Range& range : WIDE)
            wide = wide || (c >= range.first && c <= range.last);
        columns += wide ? 2 : 1;
    }
    return columns;
}

bool ReadInputLine(std::string& line)
{
    line.clear();
    const HANDLE console = ConsoleOf(stdin);
    if (console == nullptr)
    {
        for (;;)
        {
            char c = 0;
            if (_read(_fileno(stdin), &c, 1) <= 0)
                return false;
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
    }
    // The console gives the line as typed, in UTF-16; Ctrl+C ends the read
    // with nothing read.
    std::wstring typed;
    for (;;)
    {
        wchar_t c = 0;
        DWORD got = 0;
        if (ReadConsoleW(console, &c, 1, &got, nullptr) == 0 || got == 0)
            return false;
        if (c == L'\n')
            break;
        if (c != L'\r')
            typed += c;
    }
    line = Utf8(typed);
    return true;
}

StopSignals::StopSignals()
{
    stopCount.store(0);
    SetConsoleCtrlHandler(NoteStopEvent, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(NoteStopEvent, FALSE);
}

int StopSignals::Count() const
{
    return stopCount.load();
}

int StopSignals::OwnCount(int& last) const
{
    // Every console event reaches each process on the console.
    last = 0;
    return 0;
}

void StopSignals::EndAsSignalled()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (changedConsole != nullptr)
        RestoreConsoleMode();
    // With the code the console's own Ctrl+C handling ends a program with
    // (ExitProcess runs no atexit functions).
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool StopSignals::Sleep(unsigned int milliseconds)
{
    // In short slices, as a control event comes on a thread of its own.
    const int before = Count();
    unsigned int left = milliseconds;
    while (left > 0 && Count() == before)
    {
        const unsigned int slice = left < SLEEP_SLICE_MS ? left : SLEEP_SLICE_MS;
        ::Sleep(slice);
        left -= slice;
    }
    return Count() != before;
}

bool LocaleSaysYes(const std::string&)
{
    // The console's locale names no answers: the catalogue's and y/yes count.
    return false;
}
