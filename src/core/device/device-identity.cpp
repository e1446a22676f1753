// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-identity.h"

#include <libusb.h>

#include "dfu-protocol.h"

// Both ends of the product range count as supported.
bool IsSupportedDevice(std::uint16_t vendorId, std::uint16_t productId)
{
    return vendorId == XMOS_VENDOR_ID
        && productId >= FIRST_SUPPORTED_PRODUCT_ID
        && productId <= LAST_SUPPORTED_PRODUCT_ID;
}

// Returns false for 0 and leaves version untouched, so the caller's earlier text stays.
bool FormatFirmwareVersion(std::uint16_t bcdDevice, wxString& version)
{
    if (bcdDevice == 0)
        return false;
    // The high byte, then one hex digit each: 0x0213 gives "2.1.3".
    version = wxString::Format("%i.%i.%i",
                               bcdDevice >> 8,
                               (bcdDevice >> 4) & 0xF,
                               bcdDevice & 0xF);
    return true;
}

// Lower-case hex, padded to four digits: 0x00ab and 0x0012 give "0x00ab/0x0012".
wxString FormatVidPid(std::uint16_t vendorId, std::uint16_t productId)
{
    return wxString::Format("0x%04x/0x%04x",
                            static_cast<unsigned int>(vendorId),
                            static_cast<unsigned int>(productId));
}

namespace
{

// True when the interface's first alternate setting is of the DFU class.
bool IsDfuInterface(const libusb_interface& usbInterface)
{
    if (usbInterface.num_altsetting < 1 || usbInterface.altsetting == nullptr)
        return false;
    const libusb_interface_descriptor& first = usbInterface.altsetting[0];
    return first.bInterfaceClass == dfu::INTERFACE_CLASS
           && first.bInterfaceSubClass == dfu::INTERFACE_SUBCLASS;
}

} // namespace

int FindDfuInterfacePosition(const libusb_config_descriptor* config, int current)
{
    if (config == nullptr)
        return 0;

    // The result is an index into the configuration's interface array, and current stands when no
    // interface is of the DFU class. The loop doesn't stop at a match, so the last one wins: with
    // DFU at 1 and 3, the result is 3.
    int position = current;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        if (IsDfuInterface(config->interface[i]))
            position = i;
    return position;
}

// DFU mode is told by a DFU interface standing alone; one beside other interfaces gives false, as
// does a missing configuration.
bool IsDfuModeConfiguration(const libusb_config_descriptor* config)
{
    return config != nullptr && config->bNumInterfaces == 1 && config->interface != nullptr
           && IsDfuInterface(config->interface[0]);
}
