// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart-confirmation.h"

#include "checked-device.h"
#include "device-list.h"
#include "device-polling.h"
#include "xmos-device.h"

RestartConfirmation RestartSeenIn(Xmos_Device& device, const CheckedDevice& checked)
{
    RestartConfirmation seen;
    if (!IsCheckedDevice(device, checked))
        return seen;
    // Only a configuration that shows normal mode counts: one that can't be
    // read may be the DFU-mode device on its way off the bus.
    if (device.isNormalMode())
    {
        seen.kind = RestartConfirmation::BackInNormalMode;
        seen.firmwareVersion = device.getVersion();
    }
    else if (device.isDfuMode())
        seen.kind = RestartConfirmation::StillInDfuMode;
    return seen;
}

namespace
{

// One look at the checked device's port.
RestartConfirmation LookForRestartedDevice(const CheckedDevice& checked)
{
    RestartConfirmation confirmation;
    confirmation.kind = RestartConfirmation::NotBack;
    ListedDevice seen;
    if (!LookAtPort(checked.portPath, seen) || !IsCheckedDeviceSeen(seen, checked))
        return confirmation;
    // A device that is still on its way off the bus shows in DFU mode for a
    // moment: only normal mode ends the wait. A configuration that can't be
    // read may be the DFU-mode device leaving, and shows neither.
    if (seen.mode == DeviceMode::Dfu)
        confirmation.kind = RestartConfirmation::StillInDfuMode;
    if (seen.mode != DeviceMode::Normal)
        return confirmation;
    // Back in normal mode: only now is it opened, once, and it is back when
    // it can be opened and is still the checked device in normal mode.
    Xmos_Device device;
    if (device.open(checked.portPath) == 0)
    {
        const RestartConfirmation opened = RestartSeenIn(device, checked);
        if (opened.kind == RestartConfirmation::BackInNormalMode)
            return opened;
    }
    return confirmation;
}

} // namespace

RestartConfirmation ConfirmRestart(const CheckedDevice& checked, unsigned int pollMs, unsigned int limitMs,
                                   const std::function<bool(unsigned int)>& sleep)
{
    // The last look decides what the device is said to have done.
    RestartConfirmation confirmation;
    const PollEnd end = PollUntil(
        pollMs, limitMs,
        [&confirmation, &checked](unsigned int) {
            confirmation = LookForRestartedDevice(checked);
            return confirmation.kind == RestartConfirmation::BackInNormalMode;
        },
        sleep);
    if (end == PollEnd::Stopped)
        confirmation.kind = RestartConfirmation::Stopped;
    return confirmation;
}
