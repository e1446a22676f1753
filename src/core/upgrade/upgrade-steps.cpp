// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-steps.h"

#include "checked-device.h"
#include "device-list.h"
#include "device-polling.h"
#include "dfu-readiness.h"
#include "upgrade-timing.h"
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

namespace
{

// The steps after a device has been found on lookedAt (any port when empty):
// opens it into device, makes sure it is the checked device in DFU mode and
// claims its DFU interface.
SwitchedDevice OpenSwitchedDevice(Xmos_Device& device, const CheckedDevice& checked, const wxString& lookedAt,
                                  SwitchedDevice back)
{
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
        back.kind = SwitchedDevice::NotUsable;
        return back;
    }
    back.usbError = ClaimForUpgrade(device);
    back.kind = back.usbError == 0 ? SwitchedDevice::Ready : SwitchedDevice::ClaimFailed;
    return back;
}

} // namespace

SwitchedDevice AwaitSwitchedDevice(Xmos_Device& device, const CheckedDevice& checked,
                                   const std::function<bool(unsigned int)>& pause)
{
    SwitchedDevice back;
    // Every port: an empty port path.
    const wxString lookedAt;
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
    if (back.count != 1)
        return back;
    return OpenSwitchedDevice(device, checked, lookedAt, back);
}

SwitchedDevice AwaitSwitchedDeviceOnPort(Xmos_Device& device, const CheckedDevice& checked,
                                         const std::function<bool(unsigned int)>& sleep)
{
    const unsigned int settledMs = WaitMs(MODE_SWITCH_PAUSE_MS);
    const unsigned int limitMs = WaitMs(MODE_SWITCH_PAUSE_MS + DEVICE_LOOKUPS * DEVICE_RETRY_PAUSE_MS);
    const PollEnd end = PollUntil(
        WaitMs(DEVICE_POLL_MS), limitMs,
        [&checked, settledMs](unsigned int elapsedMs) {
            ListedDevice seen;
            if (!LookAtPort(checked.portPath, seen))
                return false;
            // Right after the switch the device may still be on the bus in
            // normal mode: only the checked device in DFU mode counts then.
            return (IsCheckedDeviceSeen(seen, checked) && seen.mode == DeviceMode::Dfu) || elapsedMs >= settledMs;
        },
        sleep);
    SwitchedDevice back;
    if (end == PollEnd::Stopped)
    {
        back.kind = SwitchedDevice::Stopped;
        return back;
    }
    if (end == PollEnd::TimeUp)
        return back;
    back.count = 1;
    return OpenSwitchedDevice(device, checked, checked.portPath, back);
}

wxString ReadyWithoutSwitch(Xmos_Device& device, int& usbError)
{
    return MakeReadyForDownload(device, usbError);
}

void RestartFromDfuMode(Xmos_Device& device)
{
    device.xmos_dfu_resetfromdfu();
}
