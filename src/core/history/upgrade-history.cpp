// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-history.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "history-file.h"
#include "json-values.h"
#include "xmos-device.h"

namespace
{

nlohmann::ordered_json Hex4OrNull(int value)
{
    if (value < 0)
        return nullptr;
    return Hex4(static_cast<std::uint16_t>(value & 0xFFFF));
}

bool ValidUtf8(const std::string& bytes)
{
    try
    {
        (void)nlohmann::json(bytes).dump();
        return true;
    }
    catch (const nlohmann::json::type_error&)
    {
        return false;
    }
}

std::string HexOf(const std::string& bytes)
{
    std::string hex;
    for (const char byte : bytes)
    {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned int>(static_cast<unsigned char>(byte)));
        hex += pair;
    }
    return hex;
}

} // namespace

void UpgradeRecord::SetDevice(Xmos_Device& device)
{
    port = device.getPortPath();
    vendorId = device.getVendorId();
    productId = device.getPID();
    serialNumber = device.getSerialNumber();
    firmwareBefore = device.getVersion();
}

std::string DigestHex(const ImageDigest& digest)
{
    return HexOf(std::string(digest.begin(), digest.end()));
}

std::string UpgradeRecordLine(const UpgradeRecord& record)
{
    nlohmann::ordered_json line;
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
    if (!record.imagePathBytes.empty())
    {
        // The bytes themselves: another name's reading of them would name
        // another file. The dump below writes each invalid byte as U+FFFD.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(record.imagePathBytes, error);
        const std::string bytes = error ? record.imagePathBytes : absolute.string();
        line["image_path"] = bytes;
        if (!ValidUtf8(bytes))
            line["image_path_bytes"] = HexOf(bytes);
    }
    else
    {
        wxFileName image(record.imagePath);
        if (!record.imagePath.empty())
            image.MakeAbsolute();
        line["image_path"] = TextOrNull(record.imagePath.empty() ? wxString() : image.GetFullPath());
    }
    line["image_size"] =
        record.imageSize >= 0 ? nlohmann::ordered_json(record.imageSize) : nlohmann::ordered_json(nullptr);
    line["image_sha256"] =
        record.hasDigest ? nlohmann::ordered_json(DigestHex(record.imageDigest)) : nlohmann::ordered_json(nullptr);
    line["outcome"] = record.outcome == UpgradeRecord::Completed ? "completed" : "failed";
    line["failure"] = record.outcome == UpgradeRecord::Completed ? nullptr : TextOrNull(record.failure);
    line["failed_block"] =
        record.failedBlock >= 0 ? nlohmann::ordered_json(record.failedBlock) : nlohmann::ordered_json(nullptr);
    // Texts from the device or a file name that are not valid UTF-8 keep
    // their other characters.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

wxString AppendUpgradeRecord(const UpgradeRecord& record)
{
    const wxString path = HistoryFilePath();
    const wxString reason = path.empty() ? wxString(_("there is no folder for it"))
                                         : AppendHistoryLine(path, UpgradeRecordLine(record), HISTORY_RECORDS_KEPT);
    if (reason.empty())
        return wxString();
    // TRANSLATORS: %s is the history file's path, then the system's reason. The upgrade itself is not affected.
    return wxString::Format(_("Warning: The upgrade could not be added to the history %s: %s"),
                            path.empty() ? wxString("-") : path, reason);
}
