// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-list.h"

#include <algorithm>

#include <libusb.h>
#include <wx/arrstr.h>

#include "device-identity.h"
#include "xmos-device.h"

namespace
{

// Port numbers of a path: USB allows seven tiers of hubs.
constexpr int MAX_PORT_DEPTH = 7;

// The bus and port numbers of a port path, for ordering: "1-10" after "1-9".
std::vector<unsigned long> PortNumbers(const wxString& portPath)
{
    // Gives the vector that std::sort compares number by number: "3-1.2" becomes "3.1.2" and then
    // {3, 1, 2}. A shorter path that starts a longer one sorts first, so {3, 1} comes before {3,
    // 1, 2}.
    std::vector<unsigned long> numbers;
    wxString rest = portPath;
    rest.Replace("-", ".");
    for (const wxString& part : wxSplit(rest, '.'))
    {
        unsigned long number = 0;
        part.ToULong(&number);
        numbers.push_back(number);
    }
    return numbers;
}

// Tells an unreadable configuration apart from a normal one: IsDfuModeConfiguration answers false
// for null, which would otherwise pass for Normal. The descriptor belongs to this function and is
// freed once the mode has been worked out.
DeviceMode ModeOf(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr)
        return DeviceMode::Unknown;
    const DeviceMode mode = IsDfuModeConfiguration(config) ? DeviceMode::Dfu : DeviceMode::Normal;
    libusb_free_config_descriptor(config);
    return mode;
}

// What the descriptors of a supported device tell, without opening it.
ListedDevice DescribedDevice(libusb_device* device, const libusb_device_descriptor& descriptor)
{
    ListedDevice entry;
    entry.portPath = UsbPortPath(device);
    entry.vendorId = descriptor.idVendor;
    entry.productId = descriptor.idProduct;
    entry.mode = ModeOf(device);
    // The result can be ignored: when the device states no version, the text stays empty, as
    // ListedDevice starts it.
    FormatFirmwareVersion(descriptor.bcdDevice, entry.firmwareVersion);
    return entry;
}

} // namespace

wxString UsbPortPath(libusb_device* device)
{
    std::uint8_t ports[MAX_PORT_DEPTH] = {};
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    wxString path = wxString::Format("%u", static_cast<unsigned int>(libusb_get_bus_number(device)));
    // The first port follows a dash and later ones a dot: bus 3 with ports {1, 2} gives "3-1.2".
    // With a depth of 0, or a negative error code, the loop doesn't run and the path is the bus
    // number alone.
    for (int i = 0; i < depth; ++i)
        path += wxString::Format("%c%u", i == 0 ? '-' : '.', static_cast<unsigned int>(ports[i]));
    return path;
}

int CountSupportedDevices(const wxString& portPath)
{
    libusb_device** list = nullptr;
    const ssize_t listed = libusb_get_device_list(nullptr, &list);
    if (listed < 0)
        return 0;

    int count = 0;
    for (ssize_t i = 0; i < listed; ++i)
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0
            && IsSupportedDevice(descriptor.idVendor, descriptor.idProduct)
            && (portPath.empty() || UsbPortPath(list[i]) == portPath))
            ++count;
    }
    // The 1 also drops the list's reference to each device, so no pointer from the list may be
    // used after this without a reference of its own.
    libusb_free_device_list(list, 1);
    return count;
}

std::vector<ListedDevice> ListSupportedDevices()
{
    std::vector<ListedDevice> devices;
    libusb_device** list = nullptr;
    const ssize_t listed = libusb_get_device_list(nullptr, &list);
    if (listed < 0)
        return devices;

    for (ssize_t i = 0; i < listed; ++i)
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0
            || !IsSupportedDevice(descriptor.idVendor, descriptor.idProduct))
            continue;

        // Filled in before the open, so a device that can't be opened is still listed with its
        // IDs, mode and version.
        ListedDevice entry = DescribedDevice(list[i], descriptor);
        // Lives for one round of the loop: its destructor closes the device before the next one is
        // opened. It finds the device again by port path, in a list of its own.
        Xmos_Device device;
        entry.openResult = device.open(entry.portPath);
        if (entry.openResult == 0)
        {
            entry.manufacturer = device.getManufacturer();
            entry.product = device.getProduct();
            entry.serialNumber = device.getSerialNumber();
        }
        devices.push_back(entry);
    }
    libusb_free_device_list(list, 1);
    std::sort(devices.begin(), devices.end(), [](const ListedDevice& a, const ListedDevice& b) {
        return PortNumbers(a.portPath) < PortNumbers(b.portPath);
    });
    return devices;
}

bool LookAtPort(const wxString& portPath, ListedDevice& seen)
{
    libusb_device** list = nullptr;
    const ssize_t listed = libusb_get_device_list(nullptr, &list);
    if (listed < 0)
        return false;

    bool found = false;
    // Stops at the first match. Without one, seen keeps what the caller put there.
    for (ssize_t i = 0; i < listed && !found; ++i)
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0
            && IsSupportedDevice(descriptor.idVendor, descriptor.idProduct) && UsbPortPath(list[i]) == portPath)
        {
            seen = DescribedDevice(list[i], descriptor);
            found = true;
        }
    }
    libusb_free_device_list(list, 1);
    return found;
}
