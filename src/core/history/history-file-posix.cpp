// SPDX-License-Identifier: GPL-3.0-or-later
// The history file on POSIX systems: flock() on the history keeps one writer
// at a time, and each writer puts its new content in place with rename(), so
// that the file is always either the old history or the new one, whole.
#include "history-file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

namespace
{

wxString SystemReason(int error)
{
    return wxString(std::strerror(error), *wxConvCurrent);
}

// Closes the descriptor, which also lets go of its lock.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
};

// Reads at most limit bytes from the start of fd; EFBIG when there are more.
// 0 or the error number.
int ReadBounded(int fd, std::string& content, std::size_t limit)
{
    content.clear();
    char buffer[16384];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        if (content.size() + static_cast<std::size_t>(got) > limit)
            return EFBIG;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// 0 or the error number; a write beyond the file-size limit gives EFBIG.
int WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// Makes folder and the folders above it that are missing, private to the
// user; 0 or the error number.
int MakeFolders(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1))
    {
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (end == std::string::npos)
            break;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Opens the history without waiting (a FIFO put in its place would wait for
// a writer) and checks on the open descriptor that it is a regular file.
// The descriptor, or -1 with reason set; a missing file (without O_CREAT)
// gives -1 and ENOENT in missing.
int OpenHistory(const std::string& path, int flags, wxString& reason, bool* missing = nullptr)
{
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
    {
        if (missing != nullptr)
            *missing = errno == ENOENT;
        reason = SystemReason(errno);
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        reason = fstat(fd, &opened) != 0 ? SystemReason(errno) : HistoryNotRegularReason();
        close(fd);
        return -1;
    }
    return fd;
}

// A wait for a lock, shared by the caller and the thread that waits.
struct LockWait
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = 0;
};

// Takes fd's exclusive lock, waiting until deadline at most. A thread of its
// own waits in flock() on a copy of the descriptor: waiters then take turns
// as the system queues them, where a poll would let a process that writes
// again and again take the lock back each time. When the time is up the
// caller goes on; the thread goes on waiting, and lets go of the lock and its
// copy as soon as it gets them.
bool LockWithin(int fd, std::chrono::steady_clock::time_point deadline, wxString& reason)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
    {
        reason = SystemReason(errno);
        return false;
    }
    const auto wait = std::make_shared<LockWait>();
    try
    {
        std::thread([wait, copy] {
            int locked;
            do
                locked = flock(copy, LOCK_EX);
            while (locked != 0 && errno == EINTR);
            const int error = locked == 0 ? 0 : errno;
            // The lock belongs to the open file, which the caller's descriptor
            // keeps open while it still wants the lock.
            close(copy);
            const std::lock_guard<std::mutex> hold(wait->mutex);
            wait->done = true;
            wait->error = error;
            wait->ended.notify_all();
        }).detach();
    }
    catch (const std::system_error& failure)
    {
        close(copy);
        reason = SystemReason(failure.code().value());
        return false;
    }
    std::unique_lock<std::mutex> hold(wait->mutex);
    if (!wait->ended.wait_until(hold, deadline, [&wait] { return wait->done; }))
    {
        reason = HistoryLockedReason();
        return false;
    }
    if (wait->error != 0)
    {
        reason = SystemReason(wait->error);
        return false;
    }
    return true;
}

// True when fd is still the file at path: a writer that held the lock
// before may have put a new file there.
bool StillAtPath(int fd, const std::string& path)
{
    struct stat opened;
    struct stat there;
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &there) == 0 && opened.st_dev == there.st_dev
           && opened.st_ino == there.st_ino;
}

// Writes bytes to a new file in folder and renames it to path, with the
// content on the disk before the rename; 0 or the error number. On failure
// the file at path is as it was.
int PutInPlace(const std::string& folder, const std::string& path, const std::string& bytes)
{
    std::string temporary = folder + "/.history.jsonl.XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, bytes);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        unlink(temporary.c_str());
        return error;
    }
    // The rename itself on the disk; a folder that can't be synced still
    // holds the new file.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        fsync(folderFd);
        close(folderFd);
    }
    return 0;
}

} // namespace

wxString AppendHistoryLine(const wxString& path, const std::string& line, std::size_t kept)
{
    // A write beyond the file-size limit (ulimit -f) fails with EFBIG
    // instead of ending the process, which may just have upgraded a device.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::string nativePath(path.fn_str());
    const std::string folder(wxFileName(path).GetPath().fn_str());
    const int folderError = MakeFolders(folder);
    if (folderError != 0)
        return SystemReason(folderError);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point last = Clock::now() + std::chrono::milliseconds(HISTORY_LOCK_LONGEST_WAIT_MS);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(HISTORY_LOCK_WAIT_MS);
    for (;;)
    {
        wxString reason;
        const Descriptor file(OpenHistory(nativePath, O_RDONLY | O_CREAT, reason));
        if (file.fd < 0)
            return reason;
        if (!LockWithin(file.fd, deadline, reason))
            return reason;
        // Locked a file that another writer has replaced since: the lock of
        // the new one counts, and is waited for anew, as the writers before
        // make progress.
        if (!StillAtPath(file.fd, nativePath))
        {
            deadline = std::min(last, Clock::now() + std::chrono::milliseconds(HISTORY_LOCK_WAIT_MS));
            continue;
        }

        std::string content;
        const int readError = ReadBounded(file.fd, content, HISTORY_MAX_BYTES);
        if (readError != 0)
            return SystemReason(readError);
        std::string whole;
        if (!WholeHistoryAfterAppend(content, line, kept, whole))
            return SystemReason(EFBIG);
        const int writeError = PutInPlace(folder, nativePath, whole);
        return writeError != 0 ? SystemReason(writeError) : wxString();
    }
}

bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason)
{
    content.clear();
    // No lock: a writer never changes the file, it puts a new one in its place.
    bool missing = false;
    const Descriptor file(OpenHistory(std::string(path.fn_str()), O_RDONLY, reason, &missing));
    if (file.fd < 0)
    {
        if (missing)
            reason.clear();
        return missing;
    }
    const int error = ReadBounded(file.fd, content, HISTORY_MAX_BYTES);
    if (error != 0)
    {
        content.clear();
        reason = SystemReason(error);
        return false;
    }
    return true;
}
