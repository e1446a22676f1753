// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu list: the supported devices, as a table or as JSON.
#ifndef QUVAR_CLI_LIST_COMMAND_H
#define QUVAR_CLI_LIST_COMMAND_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device-list.h"

// Prints every supported device to standard output and returns the exit
// code. libusb's default context must be initialised.
int RunList(bool json);

// The JSON array of the devices: one object per device with the keys
// "port", "vendor_id", "product_id" (four lower-case hex digits), "mode"
// ("normal", "dfu" or null), "firmware_version", "manufacturer", "product",
// "serial_number" (strings, null when unknown) and "error" (null, or the
// reason the device could not be opened), "error_code" (null, or libusb's
// name of that error, such as "LIBUSB_ERROR_ACCESS").
// One device's object of the JSON list: port, vendor_id, product_id, mode,
// firmware_version, manufacturer, product, serial_number, error, error_code.
nlohmann::ordered_json DeviceAsJson(const ListedDevice& device);

std::string DevicesAsJson(const std::vector<ListedDevice>& devices);

// The table: a heading and one line per device, each ending in a line break.
std::string DevicesAsTable(const std::vector<ListedDevice>& devices);

#endif
