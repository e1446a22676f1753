// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-failure.h"

#include "download-loop.h"
#include "firmware-image.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"

namespace
{

// A failure whose error line is one of the core's texts with its "Error: ".
UpgradeFailure WithLine(UpgradeFailure::Kind kind, const wxString& line, int usbError, UsbStep step)
{
    UpgradeFailure failure;
    failure.kind = kind;
    failure.line = line;
    // Derived from line, so the error shown and the reason the history keeps have the same
    // wording.
    failure.reason = ErrorReason(line);
    failure.usbError = usbError;
    failure.usbStep = step;
    return failure;
}

// Leaves line empty, so a face has only the reason to show. The USB error stays 0 and the failed
// block -1 unless the caller sets them.
UpgradeFailure WithReason(UpgradeFailure::Kind kind, const wxString& reason)
{
    UpgradeFailure failure;
    failure.kind = kind;
    failure.reason = reason;
    return failure;
}

} // namespace

UpgradeFailure ImageFailure(FirmwareCheckResult result)
{
    return WithLine(UpgradeFailure::ImageRefused, FirmwareCheckLogLine(result), 0, UsbStep::Request);
}

UpgradeFailure OpenFailure(int usbError)
{
    return WithLine(UpgradeFailure::OpenFailed, CantOpenDeviceText() + UsbErrorText(usbError), usbError, UsbStep::Open);
}

// The caller picks kind, since the same text serves a claim refused before the switch and one
// refused after it.
UpgradeFailure ClaimFailure(UpgradeFailure::Kind kind, int interfaceNumber, int usbError)
{
    return WithLine(kind, ClaimFailedText(interfaceNumber) + UsbErrorText(usbError), usbError, UsbStep::Claim);
}

UpgradeFailure NotReadyFailure(const wxString& reason, int usbError)
{
    UpgradeFailure failure = WithReason(UpgradeFailure::NotReady, reason);
    failure.usbError = usbError;
    return failure;
}

UpgradeFailure SwitchedFailure(const SwitchedDevice& back, int interfaceNumber)
{
    switch (back.kind)
    {
    // Ready is no failure, so callers sort it out first, as UpgradeProcedure::Switch does. NotOne
    // is built below the switch: a count of 2 gives the text for 2 and failure.count 2.
    case SwitchedDevice::Ready:
    case SwitchedDevice::NotOne:
        break;
    case SwitchedDevice::Stopped:
        // The wait can stop only while no device has been found, hence 0. UpgradeProcedure::Fail
        // puts the manner's stoppedReason in place of this text when it has one.
        return WithReason(UpgradeFailure::Stopped, DeviceCountText(0));
    case SwitchedDevice::OpenFailed:
        return WithLine(UpgradeFailure::OpenFailed, CantOpenDeviceText() + UsbErrorCodeText(back.usbError),
                        back.usbError, UsbStep::Open);
    case SwitchedDevice::NotUsable:
        return WithReason(UpgradeFailure::NotUsable, back.reason);
    case SwitchedDevice::ClaimFailed:
        // The one case that uses interfaceNumber; for NotOne, Stopped and NotUsable the procedure
        // passes 0.
        return ClaimFailure(UpgradeFailure::DfuClaimFailed, interfaceNumber, back.usbError);
    }
    UpgradeFailure failure = WithReason(UpgradeFailure::NotOne, DeviceCountText(back.count));
    failure.count = back.count;
    return failure;
}

UpgradeFailure DownloadFailure(const DownloadOutcome& outcome)
{
    // Every kind but Stopped becomes DownloadFailed, so a Completed outcome must not get here;
    // Resume tests for it first.
    UpgradeFailure failure = WithReason(
        outcome.kind == DownloadOutcome::Stopped ? UpgradeFailure::DownloadStopped : UpgradeFailure::DownloadFailed,
        outcome.reason);
    failure.usbError = outcome.usbError;
    failure.failedBlock = outcome.failedBlock;
    return failure;
}
