// SPDX-License-Identifier: GPL-3.0-or-later
// Identity rules of the supported XMOS devices, free of any window.
#ifndef QUVAR_DEVICE_IDENTITY_H
#define QUVAR_DEVICE_IDENTITY_H

#include <cstdint>

#include <wx/string.h>

struct libusb_config_descriptor;

constexpr std::uint16_t XMOS_VENDOR_ID = 0x7E51;
constexpr std::uint16_t FIRST_SUPPORTED_PRODUCT_ID = 0x0085;
constexpr std::uint16_t LAST_SUPPORTED_PRODUCT_ID = 0x0088;

// True for vendor ID 0x7E51 with a product ID from 0x0085 to 0x0088.
bool IsSupportedDevice(std::uint16_t vendorId, std::uint16_t productId);

// Writes the firmware version of bcdDevice into version as "major.minor.patch"
// (whole high byte, then the two low nibbles) and returns true. bcdDevice 0
// means the device states no version: version is left untouched, false is
// returned.
bool FormatFirmwareVersion(std::uint16_t bcdDevice, wxString& version);

// "0x7e51/0x0086": vendor and product ID in lower-case hexadecimal.
wxString FormatVidPid(std::uint16_t vendorId, std::uint16_t productId);

// Position of the DFU interface in the configuration's interface list: the
// last interface whose first alternate setting has class 0xFE and subclass
// 0x01. Returns current when no interface matches, 0 when config is null
// (the configuration could not be read).
int FindDfuInterfacePosition(const libusb_config_descriptor* config, int current);

// True when the configuration holds only the DFU interface: the device is in
// DFU mode. False for a null config (it could not be read).
bool IsDfuModeConfiguration(const libusb_config_descriptor* config);

#endif
