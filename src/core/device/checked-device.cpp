// SPDX-License-Identifier: GPL-3.0-or-later
#include "checked-device.h"

#include "device-list.h"
#include "upgrade-texts.h"
#include "xmos-device.h"

// A copy of the values, so it outlives closing the device and can be compared with the one opened
// later. USB IDs have 16 bits, so the casts lose nothing.
CheckedDevice CheckedDeviceOf(Xmos_Device& device)
{
    CheckedDevice checked;
    checked.portPath = device.getPortPath();
    checked.vendorId = static_cast<std::uint16_t>(device.getVendorId());
    checked.productId = static_cast<std::uint16_t>(device.getPID());
    return checked;
}

bool IsCheckedDevice(Xmos_Device& device, const CheckedDevice& checked)
{
    // A closed device fails here, before its port and IDs are compared.
    return device.isOpen() && device.getPortPath() == checked.portPath && device.getVendorId() == checked.vendorId
           && device.getPID() == checked.productId;
}

bool IsCheckedDeviceSeen(const ListedDevice& seen, const CheckedDevice& checked)
{
    return seen.portPath == checked.portPath && seen.vendorId == checked.vendorId
           && seen.productId == checked.productId;
}

bool IsStillListed(Xmos_Device& device)
{
    if (!device.isOpen())
        return false;
    ListedDevice seen;
    // False when the port shows no supported device, and also when another model has taken the
    // port.
    return LookAtPort(device.getPortPath(), seen) && IsCheckedDeviceSeen(seen, CheckedDeviceOf(device));
}

wxString SwitchedDeviceProblem(Xmos_Device& device, const CheckedDevice& checked)
{
    // Identity comes before mode, so another device on the port is reported as such, whatever mode
    // it is in.
    if (!IsCheckedDevice(device, checked))
        return NotTheCheckedDeviceText();
    // A device that refused or ignored the switch is back in normal mode,
    // where interface 0 is another function of it.
    if (!device.isDfuMode())
        return NotInUpgradeModeText();
    return wxString();
}
