// SPDX-License-Identifier: GPL-3.0-or-later
// The history file on POSIX systems: flock() keeps one writer at a time.
#include "history-file.h"

#include <cerrno>
#include <cstring>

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

bool ReadAll(int fd, std::string& content)
{
    content.clear();
    char buffer[16384];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Makes folder and the folders above it that are missing, private to the
// user; 0 or the error number.
int MakeFolders(const wxString& folder)
{
    const std::string path(folder.fn_str());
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

} // namespace

wxString AppendHistoryLine(const wxString& path, const std::string& line, std::size_t kept)
{
    const int folderError = MakeFolders(wxFileName(path).GetPath());
    if (folderError != 0)
        return SystemReason(folderError);

    // O_APPEND: every write goes to the end, also after the file was cut.
    const Descriptor file(open(path.fn_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (file.fd < 0)
        return SystemReason(errno);
    int locked;
    do
        locked = flock(file.fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return SystemReason(errno);

    std::string content;
    if (lseek(file.fd, 0, SEEK_SET) < 0 || !ReadAll(file.fd, content))
        return SystemReason(errno);
    bool rewrite = false;
    const std::string bytes = HistoryAfterAppend(content, line, kept, rewrite);
    if (rewrite && ftruncate(file.fd, 0) != 0)
        return SystemReason(errno);
    if (!WriteAll(file.fd, bytes))
        return SystemReason(errno != 0 ? errno : EIO);
    return wxString();
}

bool ReadHistoryFile(const wxString& path, std::string& content, wxString& reason)
{
    content.clear();
    const Descriptor file(open(path.fn_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
    {
        if (errno == ENOENT)
            return true;
        reason = SystemReason(errno);
        return false;
    }
    // A shared lock: a writer cutting the file is never read half done.
    int locked;
    do
        locked = flock(file.fd, LOCK_SH);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 || !ReadAll(file.fd, content))
    {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}
