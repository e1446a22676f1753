// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-report.h"

#include <chrono>
#include <string>

#include <libusb.h>
#include <nlohmann/json.hpp>
#include <wx/intl.h>

#include "device-list.h"
#include "exit-codes.h"
#include "json-values.h"
#include "firmware-image.h"
#include "list-command.h"
#include "output.h"
#include "terminal.h"
#include "upgrade-history.h"
#include "xmos-device.h"

namespace
{

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The progress objects come at most this often (and always at the end).
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

// What the functions below share from BeginUpgradeReport to EndUpgradeReport. The record is kept
// with or without json; the USB error shows up in the JSON alone.
struct Report
{
    bool json = false;
    UpgradeRecord record;
    // libusb's error codes are negative, so 0 stands for no error and gives null in the final
    // object.
    int usbError = 0;
    Clock::time_point downloadStart;
    Clock::time_point lastProgress;
    bool progressShown = false;
};

// One per process and without a lock: one upgrade at a time, reported from one thread.
Report report;

std::string Line(const Json& object)
{
    // Indent -1 puts the object on one line, and line breaks inside strings are escaped, so each
    // object stays one line. With the replace handler, invalid UTF-8 becomes U+FFFD instead of
    // throwing.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// One line of the stream, whole.
void Emit(const Json& object)
{
    OutUtf8(Line(object).c_str());
}

// A line of the stream written while the device is in the middle of the
// download; dropped when the reader leaves no room for it.
void EmitDuringDownload(const Json& object)
{
    OutProgressUtf8(Line(object).c_str());
}

// The ordered JSON type keeps the order of insertion, so "event" is the first key of each object.
Json Event(const char* name)
{
    Json object;
    object["event"] = name;
    return object;
}

} // namespace

void BeginUpgradeReport(bool json, const wxString& imagePath, const std::string& imagePathBytes)
{
    // Starts from a blank state: NoteFailure keeps the first reason, so one left from an earlier
    // report would block the new one.
    report = Report();
    report.json = json;
    report.record.program = "quvar-dfu";
    report.record.imagePath = imagePath;
    // The bytes are kept only when the text doesn't give them back, as with a name that isn't
    // valid UTF-8.
    if (Utf8(imagePath) != imagePathBytes)
        report.record.imagePathBytes = imagePathBytes;
    if (json)
        KeepTextsForJson();
}

// The live record, not a copy. Call it after BeginUpgradeReport, which resets what the caller has
// filled in.
UpgradeRecord& UpgradeReportRecord()
{
    return report.record;
}

void ReportDeviceAndImage(Xmos_Device& device, const ApprovedImage& approved)
{
    if (!report.json)
        return;
    // The open device is put into the device list's struct so that DeviceAsJson can format it.
    ListedDevice listed;
    listed.portPath = device.getPortPath();
    listed.vendorId = static_cast<std::uint16_t>(device.getVendorId());
    listed.productId = static_cast<std::uint16_t>(device.getPID());
    listed.mode = device.isDfuMode() ? DeviceMode::Dfu : device.isNormalMode() ? DeviceMode::Normal : DeviceMode::Unknown;
    listed.firmwareVersion = device.getVersion();
    listed.manufacturer = device.getManufacturer();
    listed.product = device.getProduct();
    listed.serialNumber = device.getSerialNumber();
    Json object = Event("device");
    object.update(DeviceAsJson(listed));
    object["image_path"] = Utf8(report.record.imagePath);
    object["image_size"] = approved.length;
    object["image_sha256"] = DigestHex(approved.digest);
    Emit(object);
}

void ReportPhase(const char* phase)
{
    // The clock for the rate starts here, so this phase has to be reported before the first
    // progress. With lastProgress set to the start, the first object also waits out the interval.
    if (std::string(phase) == "download")
    {
        report.downloadStart = Clock::now();
        report.lastProgress = report.downloadStart;
    }
    if (!report.json)
        return;
    Json object = Event("phase");
    object["phase"] = phase;
    // The end of the transfer is announced before its last request.
    if (std::string(phase) == "end")
        EmitDuringDownload(object);
    else
        Emit(object);
}

void ReportProgress(std::uint32_t bytesSent, std::uint32_t total)
{
    if (!report.json)
        return;
    const Clock::time_point now = Clock::now();
    // With calls at 100, 200 and 300 ms, only the last gives an object, and the next comes at 550
    // ms or later. The call that reaches total always passes.
    if (bytesSent < total && now - report.lastProgress < PROGRESS_INTERVAL)
        return;
    report.lastProgress = now;
    const double seconds = std::chrono::duration<double>(now - report.downloadStart).count();
    Json object = Event("progress");
    object["bytes_sent"] = bytesSent;
    object["total_bytes"] = total;
    // Both must be above zero, or the rate or the time left would divide by zero. 50000 of 200000
    // bytes after 2 s give 25000 bytes per second and 6 seconds left; adding 0.5 rounds to the
    // nearest whole number.
    if (seconds > 0 && bytesSent > 0)
    {
        const double rate = bytesSent / seconds;
        object["bytes_per_second"] = static_cast<long long>(rate + 0.5);
        object["seconds_left"] = static_cast<long long>((total - bytesSent) / rate + 0.5);
    }
    else
    {
        object["bytes_per_second"] = nullptr;
        object["seconds_left"] = nullptr;
    }
    EmitDuringDownload(object);
}

void ReportWarning(const wxString& text)
{
    if (!report.json)
    {
        WriteText(stderr, (text + "\n").utf8_str().data());
        return;
    }
    Json object = Event("warning");
    object["message"] = Utf8(text);
    Emit(object);
}

// With json it goes through Emit even in the middle of a download, not by the route on which a
// progress line may be dropped.
void ReportSignal(int count, const wxString& text)
{
    if (!report.json)
    {
        WriteText(stderr, (text + "\n").utf8_str().data());
        return;
    }
    Json object = Event("signal");
    object["count"] = count;
    object["message"] = Utf8(text);
    Emit(object);
}

// The last code noted stands, unlike the reason in NoteFailure, and a 0 clears an earlier one.
void NoteUsbError(int code)
{
    report.usbError = code;
}

void NoteFailure(const wxString& reason)
{
    // An empty reason leaves the place open for a later one.
    if (report.record.failure.empty())
        report.record.failure = reason;
}

int EndUpgradeReport(int exitCode)
{
    const wxString errors = TakeKeptErrors();
    UpgradeRecord& record = report.record;
    // Any code but EXIT_DONE is recorded as failed, an upgrade the user declined included.
    record.outcome = exitCode == EXIT_DONE ? UpgradeRecord::Completed : UpgradeRecord::Failed;

    const wxString warning = AppendUpgradeRecord(record);
    // Written before the final object, which so stays the last line. A history that can't be
    // written leaves the exit code as it is.
    if (!warning.empty())
        ReportWarning(warning);

    if (!report.json)
        return exitCode;
    Json object = Event(exitCode == EXIT_DONE ? "done" : "error");
    object["exit_code"] = exitCode;
    if (exitCode != EXIT_DONE)
    {
        object["message"] = Utf8(record.failure);
        // A copy, because Trim changes the string it is called on.
        wxString text = errors;
        object["text"] = Utf8(text.Trim());
        object["error_code"] = report.usbError < 0 ? Json(libusb_error_name(report.usbError)) : Json(nullptr);
        // Block 0 is a real block, so only a negative number means that none failed.
        object["failed_block"] = record.failedBlock >= 0 ? Json(record.failedBlock) : Json(nullptr);
    }
    object["firmware_before"] = TextOrNull(record.firmwareBefore);
    object["firmware_after"] = TextOrNull(record.firmwareAfter);
    Emit(object);
    return exitCode;
}

int ReportJsonNeedsYes()
{
    return ReportJsonUsageError(wxString(_("Not started.")) + "\n" + _("Add --yes to upgrade without being asked."));
}

// Works without BeginUpgradeReport and adds nothing to the history.
int ReportJsonUsageError(const wxString& text)
{
    Json object = Event("error");
    object["exit_code"] = static_cast<int>(EXIT_USAGE);
    // A text without a line break is the message as a whole.
    object["message"] = Utf8(text.BeforeFirst('\n'));
    object["text"] = Utf8(wxString(text).Trim());
    // The same keys as in the error object of EndUpgradeReport, so a reader can treat both alike.
    object["error_code"] = nullptr;
    object["failed_block"] = nullptr;
    object["firmware_before"] = nullptr;
    object["firmware_after"] = nullptr;
    Emit(object);
    return EXIT_USAGE;
}
