// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-history.h"

#include <cstdio>

#include <nlohmann/json.hpp>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "history-file.h"
#include "json-values.h"
#include "xmos-device.h"

namespace
{

// A negative value becomes null; 0 is written as an ID, "0000".
nlohmann::ordered_json Hex4OrNull(int value)
{
    if (value < 0)
        return nullptr;
    // Keeps the low 16 bits: 0x17E51 gives "7e51".
    return Hex4(static_cast<std::uint16_t>(value & 0xFFFF));
}

} // namespace

// Takes the version the device reports at the time of the call, so call it before the upgrade;
// firmwareAfter is left as it is.
void UpgradeRecord::SetDevice(Xmos_Device& device)
{
    port = device.getPortPath();
    vendorId = device.getVendorId();
    productId = device.getPID();
    serialNumber = device.getSerialNumber();
    firmwareBefore = device.getVersion();
}

// Two digits for each byte, in array order: 32 bytes give 64 characters.
std::string DigestHex(const ImageDigest& digest)
{
    std::string hex;
    for (const unsigned char byte : digest)
    {
        // Two digits and the NUL; %02x keeps a leading zero, so 0x0a gives "0a".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned int>(byte));
        hex += pair;
    }
    return hex;
}

// Every key is set on each call, with null for a missing value, so all records have the same keys.
// ordered_json writes them in the order they are set here.
std::string UpgradeRecordLine(const UpgradeRecord& record)
{
    nlohmann::ordered_json line;
    // The Z is literal text and is right only because the time is formatted as UTC.
    line["time"] = Utf8(wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%SZ", wxDateTime::UTC));
    line["program"] = record.program;
    line["program_version"] = QUVAR_VERSION;
    line["port"] = TextOrNull(record.port);
    line["vendor_id"] = Hex4OrNull(record.vendorId);
    line["product_id"] = Hex4OrNull(record.productId);
    line["serial_number"] = TextOrNull(record.serialNumber);
    line["firmware_before"] = TextOrNull(record.firmwareBefore);
    line["firmware_after"] = TextOrNull(record.firmwareAfter);
    // The history is read later and elsewhere: the path as given means
    // little without the folder it was given in.
    wxFileName image(record.imagePath);
    // MakeAbsolute would turn an empty path into the working directory.
    if (!record.imagePath.empty())
        image.MakeAbsolute();
    line["image_path"] = TextOrNull(record.imagePath.empty() ? wxString() : image.GetFullPath());
    // A size of 0 is written as 0; only a negative one gives null.
    line["image_size"] =
        record.imageSize >= 0 ? nlohmann::ordered_json(record.imageSize) : nlohmann::ordered_json(nullptr);
    line["image_sha256"] =
        record.hasDigest ? nlohmann::ordered_json(DigestHex(record.imageDigest)) : nlohmann::ordered_json(nullptr);
    line["outcome"] = record.outcome == UpgradeRecord::Completed ? "completed" : "failed";
    // A completed upgrade has a null failure, even if the record holds a text.
    line["failure"] = record.outcome == UpgradeRecord::Completed ? nullptr : TextOrNull(record.failure);
    line["failed_block"] =
        record.failedBlock >= 0 ? nlohmann::ordered_json(record.failedBlock) : nlohmann::ordered_json(nullptr);
    // Texts from the device or a file name that are not valid UTF-8 keep
    // their other characters.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The warning is returned for the caller to show; empty means the record was added.
wxString AppendUpgradeRecord(const UpgradeRecord& record)
{
    const wxString path = HistoryFilePath();
    // Without a path the record's line is not built, and the missing folder becomes the reason.
    const wxString reason = path.empty() ? wxString(_("there is no folder for it"))
                                         : AppendHistoryLine(path, UpgradeRecordLine(record), HISTORY_RECORDS_KEPT);
    if (reason.empty())
        return wxString();
    // TRANSLATORS: %s is the history file's path, then the system's reason. The upgrade itself is not affected.
    return wxString::Format(_("Warning: The upgrade could not be added to the history %s: %s"),
                            path.empty() ? wxString("-") : path, reason);
}
