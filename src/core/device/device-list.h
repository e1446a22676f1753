// SPDX-License-Identifier: GPL-3.0-or-later
// The supported devices on the computer, each known by its port path.
// libusb's default context must be initialised.
#ifndef QUVAR_DEVICE_LIST_H
#define QUVAR_DEVICE_LIST_H

#include <cstdint>
#include <vector>

#include <wx/string.h>

struct libusb_device;

// Where a device is plugged in: the bus number, a dash and the port numbers
// from the root hub down, joined by dots ("1-4", "3-1.2"). Stays the same
// when the device leaves the bus and comes back in DFU mode on that port.
wxString UsbPortPath(libusb_device* device);

// How many supported devices there are, in either mode; with a port path,
// only those on that port (0 or 1). 0 when the bus can't be listed.
int CountSupportedDevices(const wxString& portPath = wxString());

enum class DeviceMode
{
    Unknown, // the configuration could not be read
    Normal,
    Dfu      // the configuration holds only the DFU interface
};

struct ListedDevice
{
    wxString portPath;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    DeviceMode mode = DeviceMode::Unknown;
    // "major.minor.patch", empty when the device states none.
    wxString firmwareVersion;
    // 0 when the device could be opened and its strings read; otherwise the
    // libusb error of the open, and the strings are empty.
    int openResult = 0;
    wxString manufacturer;
    wxString product;
    wxString serialNumber;
};

// Every supported device, ordered by port path. Each one is opened
// for a moment to read its strings; no request beyond the descriptors is sent.
std::vector<ListedDevice> ListSupportedDevices();

// The supported device on that port, as the device list and its cached
// descriptors show it: its IDs, mode and firmware version, without its
// strings (openResult 0). The device is not opened, so nothing goes over the
// wire. False when there is none.
bool LookAtPort(const wxString& portPath, ListedDevice& seen);

#endif
