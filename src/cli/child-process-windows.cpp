// SPDX-License-Identifier: GPL-3.0-or-later
#include "child-process.h"

#include <windows.h>

#include <wx/string.h>

struct ChildProcess::Handles
{
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    int exitCode = 127;
};

namespace
{

// One argument as the C runtime of the child splits its command line:
// quoted when it holds a space, a tab or a quote, each quote and the
// backslashes before it escaped.
std::wstring QuotedArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring Wide(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.c_str()).ToStdWstring();
}

} // namespace

std::string OwnExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size())
        {
            path.resize(length);
            return std::string(wxString(path).utf8_str().data());
        }
        path.resize(path.size() * 2);
    }
}

ChildProcess::ChildProcess() : handles(new Handles) {}

ChildProcess::~ChildProcess()
{
    if (handles->output != nullptr)
        CloseHandle(handles->output);
    if (handles->process != nullptr)
        Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    // Only the write end goes to the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = QuotedArgument(Wide(program));
    for (const std::string& argument : arguments)
        commandLine += L" " + QuotedArgument(Wide(argument));

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    const std::wstring path = Wide(program);
    const BOOL started = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(process.hThread);
    handles->process = process.hProcess;
    handles->output = readEnd;
    return true;
}

std::size_t ChildProcess::ReadSome(char* chunk, std::size_t size)
{
    DWORD n = 0;
    if (!ReadFile(handles->output, chunk, static_cast<DWORD>(size), &n, nullptr))
        return 0;
    return n;
}

void ChildProcess::Signal(int)
{
    // The console's Ctrl+C, Ctrl+Break and close reach the child as they
    // reach this process.
}

int ChildProcess::Wait()
{
    if (handles->process == nullptr)
        return handles->exitCode;
    WaitForSingleObject(handles->process, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(handles->process, &code);
    CloseHandle(handles->process);
    handles->process = nullptr;
    handles->exitCode = static_cast<int>(code);
    return handles->exitCode;
}
