// SPDX-License-Identifier: GPL-3.0-or-later
#include "list-command.h"

#include <algorithm>
#include <cstdio>

#include <libusb.h>
#include <nlohmann/json.hpp>
#include <wx/intl.h>

#include "display-text.h"
#include "json-values.h"
#include "output.h"
#include "terminal.h"
#include "text-table.h"
#include "upgrade-texts.h"
#include "usb-error-text.h"

namespace
{

// The words of the JSON's "mode" key, untranslated so that a program can compare them. Null stands
// for an unknown mode, and DeviceAsJson() turns it into a JSON null.
const char* ModeName(DeviceMode mode)
{
    switch (mode)
    {
    case DeviceMode::Normal:
        return "normal";
    case DeviceMode::Dfu:
        return "dfu";
    case DeviceMode::Unknown:
        break;
    }
    return nullptr;
}

// The mode as the table shows it, translated.
wxString ModeText(DeviceMode mode)
{
    switch (mode)
    {
    case DeviceMode::Normal:
        return _("normal");
    case DeviceMode::Dfu:
        return _("DFU");
    case DeviceMode::Unknown:
        break;
    }
    return "?";
}

} // namespace

nlohmann::ordered_json DeviceAsJson(const ListedDevice& device)
{
    // An ordered_json writes its keys in the order they are first assigned, so the order of these
    // lines is the order in the output.
    nlohmann::ordered_json entry;
    entry["port"] = Utf8(device.portPath);
    entry["vendor_id"] = Hex4(device.vendorId);
    entry["product_id"] = Hex4(device.productId);
    const char* mode = ModeName(device.mode);
    // Both branches need the same type, hence the two wrapped values. The test also keeps a null
    // pointer from being read as a C string.
    entry["mode"] = mode != nullptr ? nlohmann::ordered_json(mode) : nlohmann::ordered_json(nullptr);
    entry["firmware_version"] = TextOrNull(device.firmwareVersion);
    entry["manufacturer"] = TextOrNull(device.manufacturer);
    entry["product"] = TextOrNull(device.product);
    entry["serial_number"] = TextOrNull(device.serialNumber);
    // Both error keys are written for an opened device too, so every object has the same keys.
    if (device.openResult == 0)
    {
        entry["error"] = nullptr;
        entry["error_code"] = nullptr;
    }
    else
    {
        entry["error"] = Utf8(UsbErrorText(device.openResult));
        entry["error_code"] = libusb_error_name(device.openResult);
    }
    return entry;
}

std::string DevicesAsJson(const std::vector<ListedDevice>& devices)
{
    // Made an array explicitly: with no devices the output is then [], where a default value would
    // print null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListedDevice& device : devices)
        list.push_back(DeviceAsJson(device));
    // With its default error handler, dump() throws on a string that is not valid UTF-8, so
    // DeviceAsJson() has to put in converted text only.
    return list.dump(2) + "\n";
}

std::string DevicesAsTable(const std::vector<ListedDevice>& devices)
{
    // The columns: the last one, the device's strings or the reason it
    // can't be opened, takes what is left of the line. The device's strings
    // are shown without their control characters; the JSON keeps them.
    const wxUniChar replacement = TerminalReplacement();
    std::vector<std::vector<wxString>> rows;
    rows.push_back({_("PORT"), "VID:PID", _("MODE"), _("FIRMWARE"), _("DEVICE")});
    for (const ListedDevice& device : devices)
    {
        wxString description;
        if (device.openResult != 0)
        {
            description = CantOpenDeviceText() + UsbErrorText(device.openResult);
        }
        else
        {
            description = DisplayText(device.manufacturer, replacement);
            // The space goes in only after a manufacturer: without one, product "DAC" and serial
            // number "12" give "DAC (12)".
            if (!device.product.empty())
                description += (description.empty() ? "" : " ") + DisplayText(device.product, replacement);
            if (!device.serialNumber.empty())
                description += wxString::Format(" (%s)", DisplayText(device.serialNumber, replacement));
        }
        // The cells follow the order of the heading row above; a new column needs its cell at the
        // same place in both.
        rows.push_back({device.portPath,
                        wxString(Hex4(device.vendorId) + ":" + Hex4(device.productId)),
                        ModeText(device.mode),
                        device.firmwareVersion.empty() ? wxString("?") : device.firmwareVersion,
                        description});
    }

    return TableText(rows);
}

namespace
{

// What to do about the devices that could not be opened, each line once,
// on standard error: the table on standard output stays the list.
void ErrOpenAdvice(const std::vector<ListedDevice>& devices)
{
    // The advice already printed: two devices that fail for the same reason get one line between
    // them.
    std::vector<wxString> given;
    for (const ListedDevice& device : devices)
    {
        const wxString advice = DriverAdvice(device.openResult, UsbStep::Open);
        if (advice.empty() || std::find(given.begin(), given.end(), advice) != given.end())
            continue;
        given.push_back(advice);
        Err(advice + "\n");
    }
}

} // namespace

// One scan serves both the table and the advice, so they describe the same devices. The result is
// 0 even when no device is found or some could not be opened.
int RunList(bool json)
{
    const std::vector<ListedDevice> devices = ListSupportedDevices();
    // Handled before the test for an empty list, so a program gets an empty array and never the
    // sentence for people. The advice is left out here; the reasons are in the objects.
    if (json)
    {
        OutUtf8(DevicesAsJson(devices).c_str());
        return 0;
    }
    if (devices.empty())
    {
        Out(DeviceCountText(0) + "\n");
        return 0;
    }
    OutUtf8(DevicesAsTable(devices).c_str());
    ErrOpenAdvice(devices);
    return 0;
}
