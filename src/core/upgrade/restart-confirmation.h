// SPDX-License-Identifier: GPL-3.0-or-later
// After the request to restart from DFU mode: has the device come back on
// its port, running its firmware?
#ifndef QUVAR_RESTART_CONFIRMATION_H
#define QUVAR_RESTART_CONFIRMATION_H

#include <functional>

#include <wx/string.h>

struct CheckedDevice;
class Xmos_Device;

struct RestartConfirmation
{
    enum Kind
    {
        BackInNormalMode, // seen on the port in normal mode
        StillInDfuMode,   // seen on the port, but only ever in DFU mode
        NotBack,          // not seen on the port at all
        Stopped           // the wait was cut short before the device was back
    };
    Kind kind = NotBack;
    // The firmware version it shows in normal mode ("major.minor.patch";
    // empty when it states none).
    wxString firmwareVersion;
};

// What one look at the open device says of the restart: BackInNormalMode
// (with its version) when it is the checked device running its firmware,
// StillInDfuMode when it is the checked device in DFU mode, else NotBack.
// Sends nothing to the device.
RestartConfirmation RestartSeenIn(Xmos_Device& device, const CheckedDevice& checked);

// Looks for the checked device on its port every pollMs until it is there
// in normal mode or limitMs have passed; a device on the port with other IDs
// is not it. A look reads the device list and the descriptors that it holds,
// without opening the device: nothing goes over the wire until the device
// shows normal mode; then it is opened once, which reads its strings, and no
// request of its own goes to it. sleep(ms) waits between two looks and
// returns true when the wait is to end early.
RestartConfirmation ConfirmRestart(const CheckedDevice& checked, unsigned int pollMs, unsigned int limitMs,
                                   const std::function<bool(unsigned int)>& sleep);

#endif
