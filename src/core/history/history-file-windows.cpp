// SPDX-License-Identifier: GPL-3.0-or-later
// The history file on Windows: LockFileEx on a lock file beside the history
// keeps one writer at a time (the history itself is replaced, and Windows
// does not rename over a file that is open), and each writer puts its new
// content in place with MoveFileEx, so that the file is always either the
// old history or the new one, whole.
#include "history-file.h"

#include <windows.h>

#include <wx/filename.h>
#include <wx/log.h>

namespace
{

wxString SystemReason(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    wxString reason = length != 0 ? wxString(text, length) : wxString::Format("Windows error %lu", error);
    if (text != nullptr)
        LocalFree(text);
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
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const HANDLE handle;
};

// Takes the exclusive lock of the whole of file (opened for overlapped
// I/O), waiting at most HISTORY_LOCK_WAIT_MS: the request waits in the
// system's queue, so that waiters take turns, and is cancelled when the time
// is up.
bool LockWithin(HANDLE file, wxString& reason)
{
    OVERLAPPED start = {};
    start.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (start.hEvent == nullptr)
    {
        reason = SystemReason(GetLastError());
        return false;
    }
    bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &start) != 0;
    DWORD error = locked ? ERROR_SUCCESS : GetLastError();
    if (!locked && error == ERROR_IO_PENDING)
    {
        const bool ended = WaitForSingleObject(start.hEvent, HISTORY_LOCK_WAIT_MS) == WAIT_OBJECT_0;
        if (!ended)
            CancelIo(file);
        // The request's end: the lock, or the cancel (unless the lock came first).
        DWORD ignored = 0;
        locked = GetOverlappedResult(file, &start, &ignored, TRUE) != 0;
        error = locked ? ERROR_SUCCESS : ended ? GetLastError() : ERROR_TIMEOUT;
    }
    CloseHandle(start.hEvent);
    if (locked)
        return true;
    reason = error == ERROR_TIMEOUT ? HistoryLockedReason() : SystemReason(error);
    return false;
}

// Opens the history for reading, only when it is a regular file; a missing
// one gives INVALID_HANDLE_VALUE with missing set.
HANDLE OpenHistory(const wxString& path, wxString& reason, bool& missing)
{
    missing = false;
    const HANDLE file = CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        reason = SystemReason(error);
        return file;
    }
    // A device or a pipe named in the history's place.
    if (GetFileType(file) != FILE_TYPE_DISK)
    {
        CloseHandle(file);
        reason = HistoryNotRegularReason();
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Reads at most limit bytes; ERROR_FILE_TOO_LARGE when there are more.
DWORD ReadBounded(HANDLE file, std::string& content, std::size_t limit)
{
    content.clear();
    char buffer[16384];
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return GetLastError();
        if (got == 0)
            return ERROR_SUCCESS;
        if (content.size() + got > limit)
            return ERROR_FILE_TOO_LARGE;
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
        const DWORD size = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
        if (!WriteFile(file, bytes.data() + done, size, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

// Writes bytes to a new file beside path and moves it over path, with the
// content on the disk before the move; the error, or ERROR_SUCCESS. On
// failure the file at path is as it was.
DWORD PutInPlace(const wxString& path, const std::string& bytes)
{
    const wxString temporary = wxString::Format("%s.%lu.tmp", path, GetCurrentProcessId());
    DWORD error = ERROR_SUCCESS;
    {
        const Handle file(CreateFileW(temporary.wc_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.handle == INVALID_HANDLE_VALUE)
            return GetLastError();
        if (!WriteAll(file.handle, bytes) || !FlushFileBuffers(file.handle))
            error = GetLastError();
    }
    // A reader that has the history open holds up the move for a moment.
    for (unsigned int attempt = 0; error == ERROR_SUCCESS; ++attempt)
    {
        if (MoveFileExW(temporary.wc_str(), path.wc_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ERROR_SUCCESS;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        if (attempt * HISTORY_LOCK_POLL_MS >= HISTORY_LOCK_WAIT_MS)
            break;
        error = ERROR_SUCCESS;
        Sleep(HISTORY_LOCK_POLL_MS);
    }
    DeleteFileW(temporary.wc_str());
    return error;
}

} // namespace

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

    const Handle lock(CreateFileW((path + ".lock").wc_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (lock.handle == INVALID_HANDLE_VALUE)
        return SystemReason(GetLastError());
    wxString reason;
    if (!LockWithin(lock.handle, reason))
        return reason;

    std::string content;
    {
        bool missing = false;
        const Handle file(OpenHistory(path, reason, missing));
        if (file.handle == INVALID_HANDLE_VALUE && !missing)
            return reason;
        if (file.handle != INVALID_HANDLE_VALUE)
        {
            const DWORD error = ReadBounded(file.handle, content, HISTORY_MAX_BYTES);
            if (error != ERROR_SUCCESS)
                return SystemReason(error);
        }
    }
    std::string whole;
    if (!WholeHistoryAfterAppend(content, line, kept, whole))
        return SystemReason(ERROR_FILE_TOO_LARGE);
    const DWORD error = PutInPlace(path, whole);
    return error == ERROR_SUCCESS ? wxString() : SystemReason(error);
}

bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason)
{
    content.clear();
    // No lock: a writer never changes the file, it puts a new one in its place.
    bool missing = false;
    const Handle file(OpenHistory(path, reason, missing));
    if (file.handle == INVALID_HANDLE_VALUE)
    {
        if (missing)
            reason.clear();
        return missing;
    }
    const DWORD error = ReadBounded(file.handle, content, HISTORY_MAX_BYTES);
    if (error != ERROR_SUCCESS)
    {
        content.clear();
        reason = SystemReason(error);
        return false;
    }
    return true;
}
