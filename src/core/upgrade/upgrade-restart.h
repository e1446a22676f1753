// SPDX-License-Identifier: GPL-3.0-or-later
// The end of an upgrade, and all of `quvar-dfu restart`: the device in DFU
// mode asked to restart with its firmware, then watched for on its port.
#ifndef QUVAR_UPGRADE_RESTART_H
#define QUVAR_UPGRADE_RESTART_H

#include "restart-confirmation.h"

class RestartFace;
class Xmos_Device;
struct CheckedDevice;

// With the phase Restart and the step's line, sends the restart request to
// the open device in DFU mode, which stays open.
void RequestRestart(Xmos_Device& device, RestartFace& face);

// With the phase Restart and the step's line, sends the restart request to
// the open device in DFU mode and closes it; then, with the phase Confirm,
// waits (bounded, pausing with ConfirmPoll) for the checked device to come
// back on its port. Nothing else goes to the device.
RestartConfirmation RestartAndAwait(Xmos_Device& device, const CheckedDevice& checked, RestartFace& face);

#endif
