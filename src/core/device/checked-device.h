// SPDX-License-Identifier: GPL-3.0-or-later
// The device that an upgrade checked the image against, known again after
// the switch into DFU mode and after the restart: on the same port, with the
// same vendor and product ID, which it keeps in DFU mode. The serial number
// is not part of it: a loader may report its own.
#ifndef QUVAR_CHECKED_DEVICE_H
#define QUVAR_CHECKED_DEVICE_H

#include <cstdint>

#include <wx/string.h>

class Xmos_Device;
struct ListedDevice;

struct CheckedDevice
{
    wxString portPath;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The port and the IDs of the open device.
CheckedDevice CheckedDeviceOf(Xmos_Device& device);

// True when the open device is the checked one: on its port, with its IDs.
bool IsCheckedDevice(Xmos_Device& device, const CheckedDevice& checked);

// The same for a device seen in the device list without opening it.
bool IsCheckedDeviceSeen(const ListedDevice& seen, const CheckedDevice& checked);

// True when the device list still shows the open device: a supported device
// on its port with its IDs. Nothing goes over the wire.
bool IsStillListed(Xmos_Device& device);

// Why the device opened after the switch gets no DFU request, without
// "Error: ": it is not the checked one, or it is not in DFU mode. Empty when
// it is the checked device in DFU mode. Sends nothing to the device.
wxString SwitchedDeviceProblem(Xmos_Device& device, const CheckedDevice& checked);

#endif
