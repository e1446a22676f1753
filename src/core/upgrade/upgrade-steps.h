// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of an upgrade that send requests to the device: the claim, the
// switch into DFU mode, bringing a device left in DFU mode to where a
// download begins, and the restart. The upgrade procedure
// (upgrade/upgrade-procedure.h) takes these steps for both faces, and
// `quvar-dfu restart` its claim; neither face sends such a request itself.
#ifndef QUVAR_UPGRADE_STEPS_H
#define QUVAR_UPGRADE_STEPS_H

#include <functional>

#include <wx/string.h>

class Xmos_Device;
struct CheckedDevice;

// Claims the open device's DFU interface for the requests that follow: 0,
// or a negative libusb error code. Nothing else (no driver detach).
int ClaimForUpgrade(Xmos_Device& device);

// Asks the device, running its firmware, to switch into DFU mode, and closes
// it: it leaves the bus and comes back in DFU mode. The answer is not looked
// at; the device's return says whether the switch took.
void SwitchIntoDfuMode(Xmos_Device& device);

// What became of the checked device after the switch.
struct SwitchedDevice
{
    enum Kind
    {
        Ready,       // open in DFU mode, its DFU interface claimed
        Stopped,     // a pause was cut short before a device was seen
        NotOne,      // none, or more than one, at the last look: count
        OpenFailed,  // it could not be opened: usbError
        NotUsable,   // another device, or not in DFU mode: reason
        ClaimFailed  // its interface could not be claimed: usbError
    };
    Kind kind = NotOne;
    int count = 0;
    int usbError = 0;
    // Without "Error: ".
    wxString reason;
};

// After SwitchIntoDfuMode: pauses, looks for the device again and again
// until one is there, opens it into device (a closed object), makes sure it
// is the checked device in DFU mode, and claims its DFU interface. No other
// request goes to the device. Every supported device counts, on any port:
// more than one is NotOne, and the one found is opened wherever it is (the
// checks then refuse one on another port). pause(ms) waits the time the
// constant names and returns false when the upgrade is to stop.
SwitchedDevice AwaitSwitchedDevice(Xmos_Device& device, const CheckedDevice& checked,
                                   const std::function<bool(unsigned int)>& pause);

// The command line's wait after SwitchIntoDfuMode: looks at the checked
// device's port every DEVICE_POLL_MS, reading the device list and
// descriptors without opening anything, and goes on as soon as the checked
// device is there in DFU mode. A device on the port in another state ends
// the wait only from MODE_SWITCH_PAUSE_MS on, when AwaitSwitchedDevice
// would first look (before, it may be the device on its way off the bus);
// the checks that follow then say what is wrong with it. Gives up, as that
// one does, once MODE_SWITCH_PAUSE_MS + DEVICE_LOOKUPS *
// DEVICE_RETRY_PAUSE_MS have passed without a device on the port. Opens,
// checks and claims as AwaitSwitchedDevice does, and sends the same
// requests. sleep(ms) waits that long between two looks and returns true
// when the upgrade is to stop.
SwitchedDevice AwaitSwitchedDeviceOnPort(Xmos_Device& device, const CheckedDevice& checked,
                                         const std::function<bool(unsigned int)>& sleep);

// A device found in DFU mode when the upgrade starts takes no switch: it is
// brought back to dfuIDLE, where a download begins. Empty once it is there,
// else the reason, without "Error: ", and usbError the libusb error code of
// a request that failed (0 when none did).
wxString ReadyWithoutSwitch(Xmos_Device& device, int& usbError);

// Asks the device in DFU mode to restart with its firmware. The device may
// restart before it answers, so the answer is not looked at; the device
// stays open.
void RestartFromDfuMode(Xmos_Device& device);

#endif
