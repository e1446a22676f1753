// SPDX-License-Identifier: GPL-3.0-or-later
// How an upgrade failed, as data: which step, the texts the core has for it,
// and the libusb error and block behind it. Both faces show a failure from
// these values, and the history's record takes its reason from them.
#ifndef QUVAR_UPGRADE_FAILURE_H
#define QUVAR_UPGRADE_FAILURE_H

#include <wx/string.h>

#include "usb-error-text.h"

enum class FirmwareCheckResult;
struct DownloadOutcome;
struct SwitchedDevice;

struct UpgradeFailure
{
    enum Kind
    {
        ImageRefused,   // the image file failed its checks
        ClaimRefused,   // the DFU interface of the device as found could not be claimed
        NotReady,       // a device found in DFU mode could not be brought to where a download begins
        NotOne,         // after the switch: none, or more than one, device found (count)
        Stopped,        // after the switch: the wait was stopped before a device was found
        OpenFailed,     // after the switch: the device could not be opened
        NotUsable,      // after the switch: another device, or not in DFU mode
        DfuClaimFailed, // after the switch: the DFU interface could not be claimed
        DownloadFailed, // the download failed (failedBlock)
        DownloadStopped // the download was stopped between two blocks
    };
    Kind kind = ImageRefused;
    // The whole error line where the core has one text for it, "Error: "
    // included (the image check, a refused claim or open); empty otherwise.
    wxString line;
    // Without "Error: ": what the history keeps as the failure.
    wxString reason;
    int usbError = 0;
    UsbStep usbStep = UsbStep::Request;
    // NotOne: the devices found at the last look.
    int count = 0;
    long long failedBlock = -1;
};

// The image check's failure.
UpgradeFailure ImageFailure(FirmwareCheckResult result);
// The device as found could not be opened (OpenFailed).
UpgradeFailure OpenFailure(int usbError);
// A refused claim of the interface interfaceNumber, with libusb's error:
// ClaimRefused for the device as found, DfuClaimFailed after the switch.
UpgradeFailure ClaimFailure(UpgradeFailure::Kind kind, int interfaceNumber, int usbError);
// A device in DFU mode that could not be made ready for a download.
UpgradeFailure NotReadyFailure(const wxString& reason, int usbError);
// What went wrong after the switch; back is no Ready one. interfaceNumber
// is that of the device opened after the switch.
UpgradeFailure SwitchedFailure(const SwitchedDevice& back, int interfaceNumber);
// A download that did not complete.
UpgradeFailure DownloadFailure(const DownloadOutcome& outcome);

#endif
