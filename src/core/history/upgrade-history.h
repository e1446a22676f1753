// SPDX-License-Identifier: GPL-3.0-or-later
// The record of one upgrade attempt that both faces add to the history of
// upgrades: which device, which image, what happened.
#ifndef QUVAR_UPGRADE_HISTORY_H
#define QUVAR_UPGRADE_HISTORY_H

#include <cstdint>
#include <string>

#include <wx/string.h>

#include "image-digest.h"

class Xmos_Device;

struct UpgradeRecord
{
    enum Outcome
    {
        Completed, // the image is in (and, where the face waits for it, the device back)
        Failed
    };

    // The program that made the attempt: "quvar-dfu" or "quvar-dfu-tool".
    std::string program;
    // Empty while no device was found.
    wxString port;
    int vendorId = -1;
    int productId = -1;
    wxString serialNumber;
    wxString firmwareBefore;
    // Empty when not known: the window does not wait for the device's return.
    wxString firmwareAfter;
    wxString imagePath;
    // The path as the system's bytes (a command-line argument), when they
    // are not imagePath's text in UTF-8: a name that is not valid UTF-8, or
    // whose control characters imagePath shows replaced. The record then
    // keeps these bytes instead: image_path in UTF-8 with each invalid byte
    // as U+FFFD, and, when there was one, the exact bytes in hex as
    // image_path_bytes.
    std::string imagePathBytes;
    // -1 and no digest while the image has not passed its checks.
    long long imageSize = -1;
    bool hasDigest = false;
    ImageDigest imageDigest{};
    Outcome outcome = Failed;
    // The translated reason of a failure, without "Error: ".
    wxString failure;
    // The block the download failed at; -1 when it did not fail in the download.
    long long failedBlock = -1;

    // The device's port, IDs, serial number and version before, from the
    // open device.
    void SetDevice(Xmos_Device& device);
};

// The record as one line of JSON (no line break), stamped with the current
// time (UTC, ISO 8601) and the program's version; the image's path made
// absolute.
std::string UpgradeRecordLine(const UpgradeRecord& record);

// Adds the record to the history file; the empty text on success, else the
// one translated warning line (without line break) that says it could not.
wxString AppendUpgradeRecord(const UpgradeRecord& record);

// The digest as 64 lower-case hex digits.
std::string DigestHex(const ImageDigest& digest);

#endif
