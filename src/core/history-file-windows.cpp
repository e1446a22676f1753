// SPDX-License-Identifier: GPL-3.0-or-later
// The history file on Windows: LockFileEx keeps one writer at a time.
#include "history-file.h"

#include <windows.h>

#include <wx/filename.h>
#include <wx/log.h>

namespace
{

// Turns a Windows error code into the system's message, or into the bare number when the system
// has no text for it.
wxString SystemReason(DWORD error)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // argument, so it must be released with LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, as no arguments are passed for them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    wxString reason = length != 0 ? wxString(text, length) : wxString::Format("Windows error %lu", error);
    if (text != nullptr)
        LocalFree(text);
    // System messages end in a line break, which would split the warning line.
    reason.Trim();
    return reason;
}

// Closes the handle, which also lets go of its lock.
class Handle
{
public:
    explicit Handle(HANDLE file) : handle(file) {}
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A copy would close the same handle twice and drop the lock while the other still relies on
    // it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const HANDLE handle;
};

// The lock covers the largest range there is, so it holds whatever the
// file's length.
bool Lock(HANDLE file, DWORD flags)
{
    // The zeroed structure makes the range start at offset 0. Without LOCKFILE_FAIL_IMMEDIATELY in
    // flags, the call waits until the lock is free.
    OVERLAPPED start = {};
    return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &start) != 0;
}

bool ReadAll(HANDLE file, std::string& content)
{
    content.clear();
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
        return false;
    char buffer[16384];
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return false;
        // A successful read of 0 bytes marks the end: 40000 bytes arrive as 16384, 16384 and 7232,
        // then 0.
        if (got == 0)
            return true;
        content.append(buffer, got);
    }
}

bool WriteAll(HANDLE file, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        DWORD put = 0;
        const std::size_t left = bytes.size() - done;
        // Writes at most 1 MiB at a time, so the size always fits a DWORD; 2.5 MiB go out in three
        // writes.
        const DWORD size = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
        if (!WriteFile(file, bytes.data() + done, size, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

} // namespace

// Reading, deciding and writing happen under one exclusive lock, so no other writer can add a
// record between the read and the write. The Handle releases the lock on every return.
wxString AppendHistoryLine(const wxString& path, const std::string& line, std::size_t kept)
{
    const wxFileName name(path);
    if (!name.DirExists())
    {
        // The reason goes into the one warning line; the toolkit's own log stays quiet.
        wxLogNull quiet;
        if (!wxFileName::Mkdir(name.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
            return SystemReason(GetLastError());
    }

    // Sharing lets other processes open the file meanwhile and wait at the lock instead of failing
    // here. OPEN_ALWAYS creates a missing file and keeps the content of an existing one.
    const Handle file(CreateFileW(path.wc_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE)
        return SystemReason(GetLastError());
    if (!Lock(file.handle, LOCKFILE_EXCLUSIVE_LOCK))
        return SystemReason(GetLastError());

    std::string content;
    if (!ReadAll(file.handle, content))
        return SystemReason(GetLastError());
    bool rewrite = false;
    const std::string bytes = HistoryAfterAppend(content, line, kept, rewrite);
    LARGE_INTEGER zero = {};
    // When rewrite is set, bytes is the whole new content, so the old content is cut to length 0
    // first; otherwise it would stay in front of it.
    if (rewrite
        && (!SetFilePointerEx(file.handle, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle)))
        return SystemReason(GetLastError());
    // The end is offset 0 after a cut, else the place behind the last record, so one call serves
    // both cases.
    if (!SetFilePointerEx(file.handle, zero, nullptr, FILE_END) || !WriteAll(file.handle, bytes))
        return SystemReason(GetLastError());
    return wxString();
}

// When this returns false, only reason counts: content may hold the part read before the failure.
bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason)
{
    content.clear();
    const Handle file(CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        // No history yet, whether the file or its folder is missing: content stays empty and
        // reason untouched.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        reason = SystemReason(error);
        return false;
    }
    // Flags 0 ask for a shared lock: readers don't block each other, but wait for a writer to
    // finish.
    if (!Lock(file.handle, 0) || !ReadAll(file.handle, content))
    {
        reason = SystemReason(GetLastError());
        return false;
    }
    return true;
}
