// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-face.h"

#include "xmos-device.h"

RestartFace::~RestartFace() = default;

Xmos_Device& UpgradeFace::Adopt(std::unique_ptr<Xmos_Device>& back)
{
    return *back;
}
