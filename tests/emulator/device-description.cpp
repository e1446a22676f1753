// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-description.h"

namespace emu {

InterfaceSpec audioControlInterface() { return {0x01, 0x01, 0x20}; }
InterfaceSpec audioStreamingInterface() { return {0x01, 0x02, 0x20}; }
InterfaceSpec hidInterface() { return {0x03, 0x00, 0x00}; }
InterfaceSpec dfuRuntimeInterface() { return {0xFE, 0x01, 0x01}; }
InterfaceSpec dfuModeInterface() { return {0xFE, 0x01, 0x02}; }

std::optional<int> DeviceSpec::dfuInterfacePosition() const
{
    std::optional<int> position;
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].isDfu())
            position = static_cast<int>(i);
    return position;
}

DeviceSpec dfuModeSpecOf(const DeviceSpec& normal)
{
    DeviceSpec dfu = normal;
    dfu.interfaces = {dfuModeInterface()};
    return dfu;
}

namespace {
void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
}  // namespace

std::vector<uint8_t> deviceDescriptor(const DeviceSpec& spec)
{
    std::vector<uint8_t> d{18, 0x01};
    put16(d, 0x0200);           // bcdUSB
    d.insert(d.end(), {0x00, 0x00, 0x00, 64});  // class, subclass, protocol, bMaxPacketSize0
    put16(d, spec.vendorId);
    put16(d, spec.productId);
    put16(d, spec.bcdDevice);
    d.push_back(spec.manufacturerIndex());
    d.push_back(spec.productIndex());
    d.push_back(spec.serialNumberIndex());
    d.push_back(spec.configurations);
    return d;
}

std::vector<uint8_t> configurationDescriptor(const DeviceSpec& spec)
{
    if (spec.configurations == 0)
        return {};
    if (spec.rawConfiguration)
        return *spec.rawConfiguration;
    std::vector<uint8_t> body;
    for (size_t i = 0; i < spec.interfaces.size(); ++i) {
        const InterfaceSpec& itf = spec.interfaces[i];
        body.insert(body.end(), {9, 0x04, static_cast<uint8_t>(i), 0, 0, itf.interfaceClass,
                                 itf.interfaceSubClass, itf.interfaceProtocol, 0});
        if (itf.isDfu()) {
            // DFU functional descriptor: can download, manifestation tolerant,
            // detach timeout 1000 ms, transfer size 64, DFU 1.1.
            body.insert(body.end(), {9, 0x21, 0x05, 0xE8, 0x03, 64, 0x00, 0x10, 0x01});
        }
    }
    std::vector<uint8_t> d{9, 0x02};
    put16(d, static_cast<uint16_t>(9 + body.size()));
    d.push_back(static_cast<uint8_t>(spec.interfaces.size()));
    d.insert(d.end(), {1, 0, 0x80, 50});  // bConfigurationValue, iConfiguration, bus powered, 100 mA
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::optional<std::vector<uint8_t>> stringDescriptor(const DeviceSpec& spec, uint8_t index)
{
    const auto raw = spec.rawStrings.find(index);
    if (raw != spec.rawStrings.end())
        return raw->second;
    if (index == 0)
        return std::vector<uint8_t>{4, 0x03, 0x09, 0x04};  // English (United States)
    const std::optional<std::string>* text = nullptr;
    if (index == spec.manufacturerIndex())
        text = &spec.manufacturer;
    else if (index == spec.productIndex())
        text = &spec.product;
    else if (index == spec.serialNumberIndex())
        text = &spec.serialNumber;
    if (text == nullptr || !text->has_value())
        return std::nullopt;
    // A string descriptor holds at most 126 UTF-16 code units; the texts here are ASCII.
    const std::string& s = **text;
    const size_t units = s.size() < 126 ? s.size() : 126;
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * units), 0x03};
    for (size_t i = 0; i < units; ++i)
        put16(d, static_cast<uint8_t>(s[i]));
    return d;
}

}  // namespace emu
