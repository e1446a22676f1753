// SPDX-License-Identifier: GPL-3.0-or-later
// The image check on a file of the input's bytes: whatever it holds, the
// check gives one of its results, and an image it approves reads back block
// by block as exactly the bytes it approved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <wx/file.h>

#include "device-identity.h"
#include "firmware-image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("image", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    wxFile file;
    file.Attach(fd);

    // The product ID the trailer names, so that a supported one is approved.
    const int productId = size >= FIRMWARE_TRAILER_SIZE ? TrailerProductId(data + size - FIRMWARE_TRAILER_SIZE)
                                                        : FIRST_SUPPORTED_PRODUCT_ID;
    ApprovedImage approved;
    const FirmwareCheckResult result = CheckFirmwareImage(file, productId, &approved);
    const bool fits = size >= FIRMWARE_TRAILER_SIZE && IsSupportedDevice(XMOS_VENDOR_ID, productId);
    if ((result == FirmwareCheckResult::Ok) != fits)
        std::abort();
    if (result != FirmwareCheckResult::Ok)
        return 0;
    if (approved.length != size || FirmwareCheckLogLine(result).length() != 0)
        std::abort();

    // The download's reading of the approved image.
    const FirmwareBlockLayout layout = LayoutFirmwareBlocks(approved.length);
    FirmwareBlockReader reader(file);
    ImageHasher hasher;
    unsigned char block[FIRMWARE_BLOCK_SIZE];
    for (std::uint32_t n = 0; n <= layout.wholeBlocks; ++n)
    {
        const unsigned int count = n < layout.wholeBlocks ? FIRMWARE_BLOCK_SIZE : layout.remainder;
        if (count == 0)
            break;
        if (reader.Read(block, count) != static_cast<int>(count))
            std::abort();
        hasher.Update(block, count);
    }
    if (reader.Read(block, 1) != -1 || hasher.Finish() != approved.digest)
        std::abort();
    return 0;
}
