// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-description.h"

namespace emu {

// The three values are class, subclass and protocol. isDfu() compares the first two, so the
// runtime and the DFU-mode interface both count as DFU and differ in protocol 1 or 2.
InterfaceDescription audioControlInterface() { return {0x01, 0x01, 0x20}; }
InterfaceDescription audioStreamingInterface() { return {0x01, 0x02, 0x20}; }
InterfaceDescription hidInterface() { return {0x03, 0x00, 0x00}; }
InterfaceDescription dfuRuntimeInterface() { return {0xFE, 0x01, 0x01}; }
InterfaceDescription dfuModeInterface() { return {0xFE, 0x01, 0x02}; }

std::optional<int> DeviceDescription::dfuInterfacePosition() const
{
    std::optional<int> position;
    // The loop has no break, so a later match overwrites an earlier one. For the default list,
    // with DFU after two audio interfaces, the result is 2.
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].isDfu())
            position = static_cast<int>(i);
    return position;
}

DeviceDescription dfuModeDescriptionOf(const DeviceDescription& normal)
{
    // Everything but the interface list is carried over: identity, strings, port, configuration
    // count and the raw descriptors.
    DeviceDescription dfu = normal;
    dfu.interfaces = {dfuModeInterface()};
    return dfu;
}

namespace {
// USB sends 16-bit fields low byte first: 0x7E51 goes out as 51 7E.
void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
}  // namespace

std::vector<uint8_t> deviceDescriptor(const DeviceDescription& description)
{
    // The length byte is fixed, so the pushes below must add up to it: 2 + 2 + 4 + 6 + 4 = 18.
    std::vector<uint8_t> d{18, 0x01};
    put16(d, 0x0200);           // bcdUSB
    d.insert(d.end(), {0x00, 0x00, 0x00, 64});  // class, subclass, protocol, bMaxPacketSize0
    put16(d, description.vendorId);
    put16(d, description.productId);
    put16(d, description.bcdDevice);
    d.push_back(description.manufacturerIndex());
    d.push_back(description.productIndex());
    d.push_back(description.serialNumberIndex());
    d.push_back(description.configurations);
    return d;
}

std::vector<uint8_t> configurationDescriptor(const DeviceDescription& description)
{
    // This test comes first, so a count of 0 wins even over a raw configuration.
    if (description.configurations == 0)
        return {};
    if (description.rawConfiguration)
        return *description.rawConfiguration;
    std::vector<uint8_t> body;
    for (size_t i = 0; i < description.interfaces.size(); ++i) {
        const InterfaceDescription& itf = description.interfaces[i];
        // The position in the list is the interface number. Alternate setting and endpoint count
        // are 0, so no endpoint descriptors follow.
        body.insert(body.end(), {9, 0x04, static_cast<uint8_t>(i), 0, 0, itf.interfaceClass,
                                 itf.interfaceSubClass, itf.interfaceProtocol, 0});
        if (itf.isDfu()) {
            // DFU functional descriptor: can download, manifestation tolerant,
            // detach timeout 1000 ms, transfer size 64, DFU 1.1.
            body.insert(body.end(), {9, 0x21, 0x05, 0xE8, 0x03, 64, 0x00, 0x10, 0x01});
        }
    }
    std::vector<uint8_t> d{9, 0x02};
    // The total length can be written once the body is complete. The default device gives 9 + 3 *
    // 9 + 9 = 45.
    put16(d, static_cast<uint16_t>(9 + body.size()));
    d.push_back(static_cast<uint8_t>(description.interfaces.size()));
    d.insert(d.end(), {1, 0, 0x80, 50});  // bConfigurationValue, iConfiguration, bus powered, 100 mA
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::optional<std::vector<uint8_t>> stringDescriptor(const DeviceDescription& description, uint8_t index)
{
    // Raw strings are looked up first, so they can replace the language table at index 0 as well.
    const auto raw = description.rawStrings.find(index);
    if (raw != description.rawStrings.end())
        return raw->second;
    if (index == 0)
        return std::vector<uint8_t>{4, 0x03, 0x09, 0x04};  // English (United States)
    const std::optional<std::string>* text = nullptr;
    // An absent text has index 0, which was handled above, so it matches nothing here and the
    // result is nullopt.
    if (index == description.manufacturerIndex())
        text = &description.manufacturer;
    else if (index == description.productIndex())
        text = &description.product;
    else if (index == description.serialNumberIndex())
        text = &description.serialNumber;
    if (text == nullptr || !text->has_value())
        return std::nullopt;
    // A string descriptor holds at most 126 UTF-16 code units; the texts here are ASCII.
    const std::string& s = **text;
    // 126 units give a length of 2 + 2 * 126 = 254; one more would make 256, which does not fit in
    // the length byte.
    const size_t units = s.size() < 126 ? s.size() : 126;
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * units), 0x03};
    for (size_t i = 0; i < units; ++i)
        put16(d, static_cast<uint8_t>(s[i]));
    return d;
}

}  // namespace emu
