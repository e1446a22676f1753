// SPDX-License-Identifier: GPL-3.0-or-later
#include "window-upgrade-face.h"

#include <wx/gauge.h>
#include <wx/textctrl.h>

#include "main-window.h"
#include "upgrade-failure.h"
#include "upgrade-procedure.h"
#include "upgrade-texts.h"
#include "xmos-device.h"

namespace
{

// Gauge units reserved for the restart after the download, and those of
// each of its steps.
constexpr int RESTART_GAUGE_UNITS = 500;
constexpr int RESTART_STEP_GAUGE_UNITS = 25;

// The failures that end with the recovery advice in a box: the device is
// left in DFU mode.
bool LeftInDfuMode(UpgradeFailure::Kind kind)
{
    return kind == UpgradeFailure::NotReady || kind == UpgradeFailure::NotUsable
           || kind == UpgradeFailure::DownloadFailed || kind == UpgradeFailure::DownloadStopped;
}

} // namespace

WindowUpgradeFace::WindowUpgradeFace(MainWindow& owner)
    : window(owner)
{
}

UpgradeManner WindowUpgradeFace::Manner()
{
    UpgradeManner manner;
    // Every supported device counts after the switch, wherever it is.
    manner.switchWait = UpgradeManner::SwitchWait::AnyPortLookups;
    // The device stays open for the restart's steps; the scan looks for its
    // return, and the record waits for it.
    manner.restartEnd = UpgradeManner::RestartEnd::FixedAllowance;
    manner.settleBeforeClosingInDfuMode = true;
    // The record keeps the file's length when it was opened.
    manner.sizeAsApproved = false;
    return manner;
}

void WindowUpgradeFace::End(const UpgradeOutcome& outcome)
{
    if (outcome.kind == UpgradeOutcome::Restarted)
    {
        window.FinishDoneUpgrade();
        return;
    }
    if (outcome.kind != UpgradeOutcome::Failed)
        return;
    const UpgradeFailure& failure = outcome.failure;
    if (LeftInDfuMode(failure.kind))
    {
        window.FinishFailedUpgrade(failure.reason, failure.failedBlock);
        return;
    }
    // A device opened after the switch is closed after the pause.
    const bool openedAfterSwitch =
        failure.kind == UpgradeFailure::OpenFailed || failure.kind == UpgradeFailure::DfuClaimFailed;
    window.ErrorExit(openedAfterSwitch, failure.reason);
}

void WindowUpgradeFace::OnPhase(UpgradePhase phase)
{
    // The window tells its phases with the steps' lines; once the restart
    // is asked for, the record waits for the scan to see the device back.
    if (phase == UpgradePhase::Confirm)
        window.WatchForRestartedDevice();
}

void WindowUpgradeFace::OnStepBegins(UpgradeStep step, const wxString& text)
{
    switch (step)
    {
    case UpgradeStep::Readiness:
        window.LogLine(text);
        break;
    case UpgradeStep::Switch:
        window.LogLine(text);
        window.ReportPhase(text);
        break;
    case UpgradeStep::Download:
        // Write_dfu_image shows it, once the file is known to be open.
        break;
    case UpgradeStep::Restart:
        window.LogLine(text);
        window.ReportPhase(DownloadCompleteText());
        break;
    }
}

bool WindowUpgradeFace::Pause(UpgradeWait wait, unsigned int milliseconds)
{
    window.WaitScaled(milliseconds);
    if (wait == UpgradeWait::RestartStep)
        window.progressGauge->SetValue(window.progressGauge->GetValue() + RESTART_STEP_GAUGE_UNITS);
    return !window.closePending;
}

FirmwareCheckResult WindowUpgradeFace::CheckImage(wxFile& file, int productId, ApprovedImage& approved)
{
    return window.CheckInBackground(file, productId, approved);
}

bool WindowUpgradeFace::Approve(Xmos_Device& device, const ApprovedImage& approved)
{
    // The length the checks approved: the download sends exactly this much.
    window.progressGauge->SetRange(static_cast<int>(approved.length / FIRMWARE_BLOCK_SIZE) + RESTART_GAUGE_UNITS);
    window.progressGauge->SetValue(0);
    // The device whose image was checked: after the switch only this one,
    // back on its port with its IDs, gets the image.
    window.checkedDevice = CheckedDeviceOf(device);
    return true;
}

void WindowUpgradeFace::OnClaimed(Xmos_Device&)
{
}

void WindowUpgradeFace::OnStepDone(UpgradeStep step, const wxString& nextLine)
{
    if (step != UpgradeStep::Readiness)
        window.logText->AppendText(StepDoneText());
    if (!nextLine.empty())
        window.LogLine(nextLine);
}

void WindowUpgradeFace::OnStepFailed(const UpgradeFailure& failure)
{
    wxTextCtrl* log = window.logText;
    switch (failure.kind)
    {
    case UpgradeFailure::ImageRefused:
        window.LogLine(failure.line);
        return;
    case UpgradeFailure::ClaimRefused:
        window.LogLine(failure.line);
        log->AppendText("\n");
        window.LogDriverAdvice(failure.usbError, failure.usbStep);
        window.firmwareFile->Close();
        return;
    case UpgradeFailure::NotOne:
    case UpgradeFailure::Stopped:
        // A close during the wait ends the lookups as if none had found a device.
        window.ClearDeviceValues();
        log->AppendText(StepFailedText());
        window.LogLine(ErrorPrefixText());
        log->AppendText(failure.reason);
        return;
    case UpgradeFailure::OpenFailed:
        log->AppendText(StepFailedText());
        window.LogLine(failure.line);
        window.LogDriverAdvice(failure.usbError, failure.usbStep);
        return;
    case UpgradeFailure::DfuClaimFailed:
        log->AppendText(StepFailedText());
        window.LogLine(failure.line);
        log->AppendText("\n");
        window.LogDriverAdvice(failure.usbError, failure.usbStep);
        return;
    case UpgradeFailure::NotReady:
        window.LogFailedUpgrade(failure.reason, false, failure.usbError);
        return;
    case UpgradeFailure::NotUsable:
    case UpgradeFailure::DownloadFailed:
    case UpgradeFailure::DownloadStopped:
        window.LogFailedUpgrade(failure.reason, true, failure.usbError);
        return;
    }
}

Xmos_Device& WindowUpgradeFace::Adopt(std::unique_ptr<Xmos_Device>& back)
{
    // The worker and the scan use the window's device from now on.
    delete window.device;
    window.device = back.release();
    return *window.device;
}

std::optional<DownloadOutcome> WindowUpgradeFace::Download(Xmos_Device&, const std::shared_ptr<wxFile>& file,
                                                           const ApprovedImage& approved)
{
    // The worker runs it; a worker that does not start ends the upgrade here.
    window.StartDownload(file, approved);
    return std::nullopt;
}
