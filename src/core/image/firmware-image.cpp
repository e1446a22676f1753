// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware-image.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "device-identity.h"

namespace
{

// The size is carried as a 32-bit byte count from the download on.
constexpr wxFileOffset LARGEST_IMAGE = 0xFFFFFFFF;

} // namespace

FirmwareCheckResult OpenFirmwareImage(wxFile& file, const wxString& path)
{
#ifdef _WIN32
    wxLogNull noToolkitMessages;
    if (!wxFileName::Exists(path, wxFILE_EXISTS_REGULAR))
        return wxFileName::Exists(path, wxFILE_EXISTS_ANY) ? FirmwareCheckResult::InvalidFile
                                                           : FirmwareCheckResult::OpenFailed;
    if (!file.Open(path, wxFile::read))
        return FirmwareCheckResult::OpenFailed;
    return FirmwareCheckResult::Ok;
#else
    const wxCharBuffer native = path.fn_str();
    if (native.data() == nullptr || (native.length() == 0 && !path.empty()))
        return FirmwareCheckResult::OpenFailed;
    return OpenFirmwareImage(file, std::string(native.data(), native.length()));
#endif
}

FirmwareCheckResult OpenFirmwareImage(wxFile& file, const std::string& nativePath)
{
#ifdef _WIN32
    return OpenFirmwareImage(file, wxString(nativePath.c_str(), *wxConvFileName));
#else
    if (nativePath.empty() || nativePath.find('\0') != std::string::npos)
        return FirmwareCheckResult::OpenFailed;
    // Without blocking: a FIFO would otherwise wait here for a writer.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        // A socket or a device without its driver can't be opened, but is there.
        struct stat there;
        return ::stat(nativePath.c_str(), &there) == 0 && !S_ISREG(there.st_mode)
                   ? FirmwareCheckResult::InvalidFile
                   : FirmwareCheckResult::OpenFailed;
    }
    // What was opened decides, not what the path named a moment before.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        ::close(fd);
        return FirmwareCheckResult::InvalidFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return FirmwareCheckResult::OpenFailed;
    }
    file.Attach(fd);
    return FirmwareCheckResult::Ok;
#endif
}

int TrailerProductId(const unsigned char* trailer)
{
    return 256 * trailer[0] + trailer[1];
}

FirmwareCheckResult CheckFirmwareImage(wxFile& file, int expectedProductId, ApprovedImage* approved)
{
    if (!file.IsOpened())
        return FirmwareCheckResult::OpenFailed;

    // The checks report through their own result; the toolkit's messages of
    // the same failures would only repeat them in a dialog.
    wxLogNull noToolkitMessages;

    const wxFileOffset length = file.Length();
    if (length <= 0)
        return FirmwareCheckResult::InvalidFile;
    if (length > LARGEST_IMAGE)
        return FirmwareCheckResult::TooLarge;

    // Every byte is read once here, so that the digest and the trailer are
    // those of one and the same reading, whatever the file does meanwhile.
    if (file.Seek(0, wxFromStart) == wxInvalidOffset)
        return FirmwareCheckResult::InvalidFile;
    ImageHasher hasher;
    unsigned char chunk[FIRMWARE_READ_CHUNK];
    unsigned char trailer[FIRMWARE_TRAILER_SIZE] = {};
    wxFileOffset read = 0;
    for (;;)
    {
        const ssize_t got = file.Read(chunk, sizeof chunk);
        if (got == wxInvalidOffset || got < 0)
            return FirmwareCheckResult::InvalidFile;
        if (got == 0)
            break;
        read += got;
        if (read > LARGEST_IMAGE)
            return FirmwareCheckResult::TooLarge;
        hasher.Update(chunk, static_cast<std::size_t>(got));
        // The last trailer-size bytes so far: the kept ones shifted, then the new.
        const std::size_t fresh = static_cast<std::size_t>(got) < FIRMWARE_TRAILER_SIZE
                                      ? static_cast<std::size_t>(got)
                                      : FIRMWARE_TRAILER_SIZE;
        std::memmove(trailer, trailer + fresh, FIRMWARE_TRAILER_SIZE - fresh);
        std::memcpy(trailer + FIRMWARE_TRAILER_SIZE - fresh, chunk + got - static_cast<ssize_t>(fresh), fresh);
    }
    if (read < static_cast<wxFileOffset>(FIRMWARE_TRAILER_SIZE))
        return FirmwareCheckResult::InvalidFile;

    // A closed device reads product ID 0: no image is for it.
    if (!IsSupportedDevice(XMOS_VENDOR_ID, static_cast<std::uint16_t>(expectedProductId))
        || TrailerProductId(trailer) != expectedProductId)
        return FirmwareCheckResult::WrongDeviceId;

    if (file.Seek(0, wxFromStart) == wxInvalidOffset)
        return FirmwareCheckResult::InvalidFile;
    if (approved != nullptr)
    {
        approved->length = static_cast<std::uint32_t>(read);
        approved->digest = hasher.Finish();
    }
    return FirmwareCheckResult::Ok;
}

wxString FirmwareCheckLogLine(FirmwareCheckResult result)
{
    switch (result)
    {
    case FirmwareCheckResult::Ok:
        break;
    case FirmwareCheckResult::OpenFailed:
        return _("Error: Failed to open input data file.");
    case FirmwareCheckResult::InvalidFile:
        return _("Error: Invalid file.");
    case FirmwareCheckResult::TooLarge:
        return _("Error: The firmware file is too large.");
    case FirmwareCheckResult::WrongDeviceId:
        return _("Error: Wrong device ID. This firmware file wasn't designed for this device.");
    }
    return wxString();
}

FirmwareBlockLayout LayoutFirmwareBlocks(std::uint32_t length)
{
    FirmwareBlockLayout layout;
    layout.length = length;
    layout.wholeBlocks = length / FIRMWARE_BLOCK_SIZE;
    layout.remainder = length - layout.wholeBlocks * FIRMWARE_BLOCK_SIZE;
    return layout;
}

FirmwareBlockReader::FirmwareBlockReader(wxFile& imageFile) : file(imageFile), chunk(), begin(0), end(0)
{
}

int FirmwareBlockReader::Read(unsigned char* block, unsigned int count)
{
    std::memset(block, 0, FIRMWARE_BLOCK_SIZE);
    if (count > FIRMWARE_BLOCK_SIZE)
        return -1;

    while (end - begin < count)
    {
        // Keep the bytes not handed out yet at the front and fill the rest.
        std::memmove(chunk, chunk + begin, end - begin);
        end -= begin;
        begin = 0;
        wxLogNull noToolkitMessages;
        const ssize_t got = file.Read(chunk + end, sizeof chunk - end);
        if (got == wxInvalidOffset || got <= 0)
            return -1;
        end += static_cast<unsigned int>(got);
    }
    std::memcpy(block, chunk + begin, count);
    begin += count;
    return static_cast<int>(count);
}
