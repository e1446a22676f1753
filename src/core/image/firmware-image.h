// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware image files: the checks before an upgrade and the cutting into
// 64-byte DFU blocks.
#ifndef QUVAR_FIRMWARE_IMAGE_H
#define QUVAR_FIRMWARE_IMAGE_H

#include <cstdint>
#include <string>

#include <wx/string.h>

#include "image-digest.h"

class wxFile;

// Data length of every DFU download request that carries data.
constexpr unsigned int FIRMWARE_BLOCK_SIZE = 64;
// The last bytes of an image; the first two hold the target product ID,
// most significant byte first.
constexpr unsigned int FIRMWARE_TRAILER_SIZE = 8;

enum class FirmwareCheckResult
{
    Ok,            // the file fits the device and is positioned at offset 0
    OpenFailed,    // the file is not open
    InvalidFile,   // empty, shorter than the trailer, or the trailer can't be read
    TooLarge,      // 4 GiB or more: its size does not fit the 32-bit byte count
    WrongDeviceId  // the trailer names another product ID
};

// Opens the image at path for reading into file. Only a regular file (or a
// link to one) is opened: OpenFailed when there is nothing at path or it
// can't be read, InvalidFile for a directory, a FIFO, a device or a socket.
// The opening never waits (a FIFO put in place of the file is opened without
// blocking and refused), and the kind of file is taken from the open file
// itself. Ok leaves file open.
FirmwareCheckResult OpenFirmwareImage(wxFile& file, const wxString& path);
// The same for a path given as the system's bytes (a command-line argument),
// opened as given whatever their encoding.
FirmwareCheckResult OpenFirmwareImage(wxFile& file, const std::string& nativePath);

// What the checks approved: the image's length and the digest of exactly
// the bytes they read. The download sends only these bytes.
struct ApprovedImage
{
    std::uint32_t length = 0;
    ImageDigest digest{};
};

// Target product ID held by the first two trailer bytes.
int TrailerProductId(const unsigned char* trailer);

// Runs the image checks, in order, on file (opened for reading by the
// caller) against the product ID of the connected device; a closed device's
// product ID, 0, fits no image. The whole file is read once, from its start
// to its end: the trailer checked is the end of the bytes read, and on Ok
// approved (when given) holds their length and digest. On Ok the file is
// back at offset 0; on any other result the caller closes it.
FirmwareCheckResult CheckFirmwareImage(wxFile& file, int expectedProductId,
                                       ApprovedImage* approved = nullptr);

// The translated log line of a failed check ("Error: ..."), without line
// break; empty for Ok.
wxString FirmwareCheckLogLine(FirmwareCheckResult result);

// How an image of length bytes is cut into blocks.
struct FirmwareBlockLayout
{
    std::uint32_t length;       // L, the whole file
    std::uint32_t wholeBlocks;  // N = L / 64
    std::uint32_t remainder;    // R = L - 64 * N, bytes of the final padded block
};

FirmwareBlockLayout LayoutFirmwareBlocks(std::uint32_t length);

// The file bytes a block reader takes in one read: 64 blocks.
constexpr unsigned int FIRMWARE_READ_CHUNK = 64 * FIRMWARE_BLOCK_SIZE;

// Reads an open file block by block from its current offset. The file is
// read a chunk at a time, so that a download makes one read call for every
// 64 blocks rather than one for each.
class FirmwareBlockReader
{
public:
    explicit FirmwareBlockReader(wxFile& file);

    // Clears block to zeros and fills its first count (at most 64) bytes
    // with the file's next bytes. Returns count, or -1 when the read fails
    // or the file ends before count bytes have come (never a block with
    // zeros in place of data).
    int Read(unsigned char* block, unsigned int count);

private:
    wxFile& file;
    unsigned char chunk[FIRMWARE_READ_CHUNK];
    // The bytes read but not handed out yet: chunk[begin, end).
    unsigned int begin;
    unsigned int end;
};

#endif
