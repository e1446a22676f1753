// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware-image.h"

#include <cstring>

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

// Leaves file open for reading on Ok, ready for CheckFirmwareImage, which judges the content; here
// only the path and the opening are tested.
FirmwareCheckResult OpenFirmwareImage(wxFile& file, const wxString& path)
{
    wxLogNull noToolkitMessages;
    // A folder or another path that isn't a regular file gives InvalidFile; a path where nothing
    // exists gives OpenFailed.
    if (!wxFileName::Exists(path, wxFILE_EXISTS_REGULAR))
        return wxFileName::Exists(path, wxFILE_EXISTS_ANY) ? FirmwareCheckResult::InvalidFile
                                                           : FirmwareCheckResult::OpenFailed;
    if (!file.Open(path, wxFile::read))
        return FirmwareCheckResult::OpenFailed;
    return FirmwareCheckResult::Ok;
}

// High byte first: 0x12 0x34 gives 256 * 18 + 52 = 4660. The result stays within 0 to 65535, so an
// expected ID outside that range matches no trailer.
int TrailerProductId(const unsigned char* trailer)
{
    return 256 * trailer[0] + trailer[1];
}

FirmwareCheckResult CheckFirmwareImage(wxFile& file, int expectedProductId)
{
    if (!file.IsOpened())
        return FirmwareCheckResult::OpenFailed;

    // The checks report through their own result; the toolkit's messages of
    // the same failures would only repeat them in a dialog.
    wxLogNull noToolkitMessages;

    const wxFileOffset length = file.Length();
    // Catches an empty file and also a failed Length(), which returns -1.
    if (length <= 0)
        return FirmwareCheckResult::InvalidFile;
    // 4294967295 bytes still pass; one more would no longer fit the 32-bit length.
    if (length > LARGEST_IMAGE)
        return FirmwareCheckResult::TooLarge;

    // Fails for a file shorter than the trailer, as the position would lie before its start.
    if (file.Seek(-static_cast<wxFileOffset>(FIRMWARE_TRAILER_SIZE), wxFromEnd) == wxInvalidOffset)
        return FirmwareCheckResult::InvalidFile;

    unsigned char trailer[FIRMWARE_TRAILER_SIZE] = {};
    const ssize_t got = file.Read(trailer, FIRMWARE_TRAILER_SIZE);
    if (got != static_cast<ssize_t>(FIRMWARE_TRAILER_SIZE))
        return FirmwareCheckResult::InvalidFile;

    // A closed device reads product ID 0: no image is for it.
    if (!IsSupportedDevice(XMOS_VENDOR_ID, static_cast<std::uint16_t>(expectedProductId))
        || TrailerProductId(trailer) != expectedProductId)
        return FirmwareCheckResult::WrongDeviceId;

    // Reading the trailer left the position at the end; the download reads from the current
    // position and needs offset 0.
    file.Seek(0, wxFromStart);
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

// 200 bytes give 3 whole blocks and a remainder of 8; 128 give 2 and 0. Length 0 gives no blocks,
// which RunDownload refuses.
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

// Hands out count bytes from chunk, refilling it from the file when too few are left. The bytes
// from begin up to end are those read but not yet handed out.
int FirmwareBlockReader::Read(unsigned char* block, unsigned int count)
{
    // Clears the full block whatever count is, so a short last block is padded with zeros and not
    // with bytes of the block before.
    std::memset(block, 0, FIRMWARE_BLOCK_SIZE);
    if (count > FIRMWARE_BLOCK_SIZE)
        return -1;

    while (end - begin < count)
    {
        // Keep the bytes not handed out yet at the front and fill the rest.
        std::memmove(chunk, chunk + begin, end - begin);
        // With begin 64, end 100 and count 64, the 36 bytes left move to the front, end becomes
        // 36, and the next read fills in behind them.
        end -= begin;
        begin = 0;
        wxLogNull noToolkitMessages;
        // May return fewer bytes than asked, hence the loop. A file that ends before count bytes
        // are there is a failure, never a padded block.
        const ssize_t got = file.Read(chunk + end, sizeof chunk - end);
        if (got == wxInvalidOffset || got <= 0)
            return -1;
        end += static_cast<unsigned int>(got);
    }
    std::memcpy(block, chunk + begin, count);
    begin += count;
    return static_cast<int>(count);
}
