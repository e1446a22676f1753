// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-steps.h"

#include "checked-device.h"
#include "device-list.h"
#include "dfu-readiness.h"
#include "upgrade-timing.h"
#include "xmos-device.h"

// Takes a device through the claim, the switch into DFU mode, its return and the restart, one step
// a call, with no state kept between calls. SwitchIntoDfuMode closes the device, so
// AwaitSwitchedDevice has to find, open, check and claim it again. Download requests may follow
// only when that ends in Ready.
int ClaimForUpgrade(Xmos_Device& device)
{
    return device.claim_interface();
}

void SwitchIntoDfuMode(Xmos_Device& device)
{
    device.xmos_dfu_resetintodfu();
    device.close();
}

SwitchedDevice AwaitSwitchedDevice(Xmos_Device& device, const CheckedDevice& checked, bool everyPort,
                                   const std::function<bool(unsigned int)>& pause)
{
    SwitchedDevice back;
    // One string serves both the count and the open, so both look in the same place.
    const wxString lookedAt = everyPort ? wxString() : checked.portPath;
    if (!pause(MODE_SWITCH_PAUSE_MS))
    {
        back.kind = SwitchedDevice::Stopped;
        return back;
    }
    for (int lookup = 0; lookup < DEVICE_LOOKUPS; ++lookup)
    {
        back.count = CountSupportedDevices(lookedAt);
        if (back.count > 0)
            break;
        if (!pause(DEVICE_RETRY_PAUSE_MS))
        {
            back.kind = SwitchedDevice::Stopped;
            return back;
        }
    }
    // Two devices end the lookups just as one does, but then nothing is opened: the count alone
    // can't tell which was switched.
    if (back.count != 1)
        return back;

    back.usbError = device.open(lookedAt);
    if (back.usbError != 0)
    {
        back.kind = SwitchedDevice::OpenFailed;
        return back;
    }
    // No DFU request goes to a device that is not the checked one (another
    // port, other IDs), nor to one back in normal mode after a refused or
    // ignored switch.
    back.reason = SwitchedDeviceProblem(device, checked);
    if (!back.reason.empty())
    {
        // The device stays open here; UpgradeProcedure::FailInDfuMode closes it once the failure
        // is shown.
        back.kind = SwitchedDevice::NotUsable;
        return back;
    }
    back.usbError = ClaimForUpgrade(device);
    back.kind = back.usbError == 0 ? SwitchedDevice::Ready : SwitchedDevice::ClaimFailed;
    return back;
}

wxString ReadyWithoutSwitch(Xmos_Device& device)
{
    return MakeReadyForDownload(device);
}

void RestartFromDfuMode(Xmos_Device& device)
{
    device.xmos_dfu_resetfromdfu();
}
