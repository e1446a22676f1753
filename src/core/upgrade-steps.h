// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of an upgrade that send requests to the device: the claim, the
// switch into DFU mode, bringing a device left in DFU mode to where a
// download begins, and the restart. The window and the command line take
// these steps; neither sends such a request itself.
#ifndef QUVAR_UPGRADE_STEPS_H
#define QUVAR_UPGRADE_STEPS_H

#include <wx/string.h>

class Xmos_Device;

// Claims the open device's DFU interface for the requests that follow: 0,
// or a negative libusb error code. Nothing else (no driver detach).
int ClaimForUpgrade(Xmos_Device& device);

// Asks the device, running its firmware, to switch into DFU mode, and closes
// it: it leaves the bus and comes back in DFU mode. The answer is not looked
// at; the device's return says whether the switch took.
void SwitchIntoDfuMode(Xmos_Device& device);

// A device found in DFU mode when the upgrade starts takes no switch: it is
// brought back to dfuIDLE, where a download begins. Empty once it is there,
// else the reason, without "Error: ".
wxString ReadyWithoutSwitch(Xmos_Device& device);

// Asks the device in DFU mode to restart with its firmware. The device may
// restart before it answers, so the answer is not looked at; the device
// stays open.
void RestartFromDfuMode(Xmos_Device& device);

#endif
