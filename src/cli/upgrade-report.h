// SPDX-License-Identifier: GPL-3.0-or-later
// The course of one "quvar-dfu upgrade" as data: with --json, JSON Lines on
// standard output (the device and image, each phase as it starts, progress,
// warnings, signals and exactly one final object); always, the record that
// goes into the history of upgrades at the end.
#ifndef QUVAR_CLI_UPGRADE_REPORT_H
#define QUVAR_CLI_UPGRADE_REPORT_H

#include <cstdint>
#include <string>

#include <wx/string.h>

class Xmos_Device;
struct ApprovedImage;
struct UpgradeRecord;

// Starts the report of an upgrade of the image at imagePath (the path as
// given, not as the terminal shows it), given as the system's bytes
// imagePathBytes (empty: as imagePath). With json, Out() and Err() keep their
// texts off the streams from now on.
void BeginUpgradeReport(bool json, const wxString& imagePath, const std::string& imagePathBytes = std::string());

// The record that goes into the history: the upgrade procedure fills in the
// device, the image and what became of them.
UpgradeRecord& UpgradeReportRecord();
// The image the checks approved and the device: the "device" object.
void ReportDeviceAndImage(Xmos_Device& device, const ApprovedImage& approved);

// A phase starts: "check", "switch", "recovery", "download", "end",
// "restart" or "confirm".
void ReportPhase(const char* phase);
// Bytes sent of total: a "progress" object at most four times a second,
// and always at the end.
void ReportProgress(std::uint32_t bytesSent, std::uint32_t total);
// A warning line (without line break): on standard error, or a "warning" object.
void ReportWarning(const wxString& text);
// The count-th stop signal has come; text says what it means.
void ReportSignal(int count, const wxString& text);

// What the failure was: libusb's error code.
void NoteUsbError(int code);
// Why the upgrade failed, without "Error: ": the record's failure and the
// JSON's message. The first reason noted stands.
void NoteFailure(const wxString& reason);

// Ends the report with the command's exit code: adds the record to the
// history (a history that can't be written gives one warning) and, with
// json, writes the final object. Returns exitCode.
int EndUpgradeReport(int exitCode);

// --json without --yes: the usage error as the one JSON object; returns
// EXIT_USAGE.
int ReportJsonNeedsYes();

// A usage error of "upgrade --json" (an option it doesn't know, a missing
// FILE): text, its first line the message, as the one JSON object; returns
// EXIT_USAGE.
int ReportJsonUsageError(const wxString& text);

#endif
