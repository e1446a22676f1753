// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart-confirmation.h"

#include <chrono>

#include "checked-device.h"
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

RestartConfirmation ConfirmRestart(const CheckedDevice& checked, unsigned int pollMs, unsigned int limitMs,
                                   const std::function<bool(unsigned int)>& sleep)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    RestartConfirmation confirmation;
    for (;;)
    {
        // A device that is still on its way off the bus shows in DFU mode
        // for a moment: only normal mode ends the wait.
        // The last look decides what the device is said to have done.
        Xmos_Device device;
        confirmation = device.open(checked.portPath) == 0 ? RestartSeenIn(device, checked) : RestartConfirmation();
        if (confirmation.kind == RestartConfirmation::BackInNormalMode)
            return confirmation;
        device.close();
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return confirmation;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        const unsigned int pause = static_cast<unsigned int>(left) < pollMs ? static_cast<unsigned int>(left) + 1
                                                                           : pollMs;
        if (sleep(pause))
        {
            confirmation.kind = RestartConfirmation::Stopped;
            return confirmation;
        }
    }
}
