// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-face.h"

#include "firmware-image.h"
#include "xmos-device.h"

// Gives faces their defaults: CheckImage runs the checks before it returns, and Adopt leaves back
// owning the device.
RestartFace::~RestartFace() = default;

FirmwareCheckResult UpgradeFace::CheckImage(wxFile& file, int productId, ApprovedImage& approved)
{
    return CheckFirmwareImage(file, productId, &approved);
}

Xmos_Device& UpgradeFace::Adopt(std::unique_ptr<Xmos_Device>& back)
{
    return *back;
}
