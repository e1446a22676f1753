// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-restart.h"

#include "checked-device.h"
#include "upgrade-face.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "xmos-device.h"

// Sends the restart request and, in RestartAndAwait, waits until the device is back in normal
// mode, the limit has passed or the face stops the wait.
void RequestRestart(Xmos_Device& device, RestartFace& face)
{
    face.OnPhase(UpgradePhase::Restart);
    face.OnStepBegins(UpgradeStep::Restart, RestartingDeviceText());
    // The device may restart before it answers: the answer says nothing, the
    // device's return does.
    RestartFromDfuMode(device);
}

RestartConfirmation RestartAndAwait(Xmos_Device& device, const CheckedDevice& checked, RestartFace& face)
{
    RequestRestart(device, face);
    // ConfirmRestart opens the returned device through an object of its own, so this one is closed
    // first.
    device.close();

    face.OnPhase(UpgradePhase::Confirm);
    // Pause returns false to stop, but sleep returns true to stop, hence the negation.
    return ConfirmRestart(checked, WaitMs(DEVICE_POLL_MS), WaitMs(RESTART_CONFIRM_LIMIT_MS),
                          [&face](unsigned int milliseconds) { return !face.Pause(UpgradeWait::ConfirmPoll, milliseconds); });
}
