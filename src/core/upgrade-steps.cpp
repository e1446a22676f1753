// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-steps.h"

#include "dfu-readiness.h"
#include "xmos-device.h"

int ClaimForUpgrade(Xmos_Device& device)
{
    return device.claim_interface();
}

void SwitchIntoDfuMode(Xmos_Device& device)
{
    device.xmos_dfu_resetintodfu();
    device.close();
}

wxString ReadyWithoutSwitch(Xmos_Device& device)
{
    return MakeReadyForDownload(device);
}

void RestartFromDfuMode(Xmos_Device& device)
{
    device.xmos_dfu_resetfromdfu();
}
