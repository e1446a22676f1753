// SPDX-License-Identifier: GPL-3.0-or-later
// What an emulated USB device looks like on the bus: its identity, its strings
// and the interfaces of its one configuration, and the descriptors built from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct InterfaceDescription {
    uint8_t interfaceClass;
    uint8_t interfaceSubClass;
    uint8_t interfaceProtocol;

    bool isDfu() const { return interfaceClass == 0xFE && interfaceSubClass == 0x01; }
};

// Interfaces of a typical XMOS USB audio device.
InterfaceDescription audioControlInterface();
InterfaceDescription audioStreamingInterface();
InterfaceDescription hidInterface();
// The DFU interface as a device shows it in normal operation (protocol 1) and in DFU mode (protocol 2).
InterfaceDescription dfuRuntimeInterface();
InterfaceDescription dfuModeInterface();

struct DeviceDescription {
    uint16_t vendorId = 0x7E51;
    uint16_t productId = 0x0086;
    uint16_t bcdDevice = 0x0123;
    // A string that is not there gets string index 0 in the device descriptor.
    std::optional<std::string> manufacturer = std::string("QUVAR");
    std::optional<std::string> product = std::string("QUVAR USB Audio 2.0");
    std::optional<std::string> serialNumber = std::string("QV0086-000123");
    std::vector<InterfaceDescription> interfaces{audioControlInterface(), audioStreamingInterface(),
                                          dfuRuntimeInterface()};
    // Port on the root hub of bus 1: the device's sysfs name is "1-<port>".
    std::string port = "1";

    // A device that answers badly. bNumConfigurations; with 0 the device has
    // no configuration descriptor at all.
    uint8_t configurations = 1;
    // Sent exactly as given in place of the descriptors built from the
    // fields above: the configuration descriptor with all below it (in sysfs
    // and over the wire), and string descriptors by index (0 is the language
    // table).
    std::optional<std::vector<uint8_t>> rawConfiguration;
    std::map<uint8_t, std::vector<uint8_t>> rawStrings;

    // Position of the last DFU interface in the interface list, if there is one.
    std::optional<int> dfuInterfacePosition() const;
    uint8_t manufacturerIndex() const { return manufacturer ? 1 : 0; }
    uint8_t productIndex() const { return product ? 2 : 0; }
    uint8_t serialNumberIndex() const { return serialNumber ? 3 : 0; }
};

// How the same device shows itself in DFU mode by default: same identity,
// one DFU interface at position 0.
DeviceDescription dfuModeDescriptionOf(const DeviceDescription& normal);

std::vector<uint8_t> deviceDescriptor(const DeviceDescription& description);
// Empty for a device without configurations.
std::vector<uint8_t> configurationDescriptor(const DeviceDescription& description);
// String descriptor 0 is the language table; others are UTF-16LE texts.
// nullopt when the device has no string with that index.
std::optional<std::vector<uint8_t>> stringDescriptor(const DeviceDescription& description, uint8_t index);

}  // namespace emu
