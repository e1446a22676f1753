// SPDX-License-Identifier: GPL-3.0-or-later
// The translated texts of the upgrade's steps and failures, shared by the
// window's log and the command line's output. None ends in a line break.
#ifndef QUVAR_UPGRADE_TEXTS_H
#define QUVAR_UPGRADE_TEXTS_H

#include <cstdint>

#include <wx/string.h>

// Why count supported devices are no device to upgrade: "No device
// found. ..." for 0, "More than one device found. ..." for 2 or more; empty
// for exactly one.
wxString DeviceCountText(int count);

// "Error: Failed to initialise libusb"
wxString UsbInitFailedText();

// The end of a step's line.
wxString StepDoneText();   // "done."
wxString StepFailedText(); // "failed."
// Starts a line that a reason follows.
wxString ErrorPrefixText(); // "Error: "

wxString EnteringUpgradeModeText();
wxString UpgradeDeviceOpenedText();
wxString DownloadingImageText(std::uint32_t length);
wxString DownloadCompleteText();
wxString RestartingDeviceText();

// "Error: Can't open device. ", which the reason follows.
wxString CantOpenDeviceText();
// "Error: Claiming interface <n> failed. ", which the libusb text follows.
wxString ClaimFailedText(int interfaceNumber);
// Reasons of a failed upgrade, without "Error: ".
// The device came back from the switch, but not in DFU mode.
wxString NotInUpgradeModeText();
// The device back in DFU mode after the switch is another one than the
// device whose image was checked: other IDs, or another port.
wxString NotTheCheckedDeviceText();
// The image's bytes are not those that the checks approved.
wxString FileChangedText();
// A device in DFU mode that can't be brought back to the state where a
// download begins; state is the DFU state it reports.
wxString DeviceNotReadyText(int state);

// Why the restart after a download was not confirmed, without "Error: ".
// The device was seen on its port only in DFU mode.
wxString StillInUpgradeModeText();
// The device was not seen back on its port in normal mode within the limit.
wxString NotBackInTimeText();
// The window was closed, or another upgrade began, before the device was
// seen back.
wxString WindowClosedBeforeReturnText();
wxString NextUpgradeBeforeReturnText();

// Logged in place of "Entering upgrade mode...done." when the device is in
// DFU mode already when the upgrade starts.
wxString AlreadyInUpgradeModeText();

// "Firmware version: 1.2.3 → 1.2.4"; an empty version shows as "unknown".
wxString FirmwareVersionChangeText(const wxString& before, const wxString& after);

// "Error: Firmware upgrade failed."
wxString UpgradeFailedText();

// The first line of an error text, without its "Error: ": the reason
// alone, as the history of upgrades keeps it.
wxString ErrorReason(const wxString& text);

// The message after a download that went through, two lines.
wxString DownloadDoneMessage();
// The recovery advice after a failed download, three lines: the device may
// be left in DFU mode.
wxString RecoveryAdvice();

#endif
