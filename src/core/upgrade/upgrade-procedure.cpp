// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-procedure.h"

#include <utility>

#include <wx/file.h>

#include "upgrade-history.h"
#include "upgrade-restart.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "xmos-device.h"

UpgradeProcedure::UpgradeProcedure(Xmos_Device& startDevice, std::shared_ptr<wxFile> imageFile,
                                   UpgradeRecord& upgradeRecord, const UpgradeManner& upgradeManner,
                                   UpgradeFace& upgradeFace)
    : device(&startDevice),
      record(upgradeRecord),
      manner(upgradeManner),
      face(upgradeFace),
      file(std::move(imageFile))
{
}

UpgradeProcedure::~UpgradeProcedure() = default;

UpgradeOutcome UpgradeProcedure::Start(const UpgradeImage& image)
{
    record.SetDevice(*device);

    // The image file: opened here, checked, then read by the download, which
    // sends only the bytes checked here.
    face.OnPhase(UpgradePhase::Check);
    FirmwareCheckResult check =
        image.byBytes ? OpenFirmwareImage(*file, image.bytes) : OpenFirmwareImage(*file, image.path);
    if (check == FirmwareCheckResult::Ok)
    {
        record.imageSize = file->Length();
        check = face.CheckImage(*file, device->getPID(), approved);
    }
    if (check != FirmwareCheckResult::Ok)
        return Fail(ImageFailure(check));
    if (manner.sizeAsApproved)
        record.imageSize = approved.length;
    record.hasDigest = true;
    record.imageDigest = approved.digest;

    if (!face.Approve(*device, approved))
    {
        UpgradeOutcome outcome;
        outcome.kind = UpgradeOutcome::NotApproved;
        return outcome;
    }

    // The device whose image was checked: after the switch only this one,
    // back on its port with its IDs, gets the image.
    checked = CheckedDeviceOf(*device);
    const int claim = ClaimForUpgrade(*device);
    if (claim != 0)
        return Fail(ClaimFailure(UpgradeFailure::ClaimRefused, device->getInterfaceNumber(), claim));
    face.OnClaimed(*device);

    // A device left in DFU mode (an upgrade stopped before its end) takes no
    // switch: the request is meant for a device running its firmware. It is
    // brought back to where a download begins and used as it is.
    if (!device->isDfuMode())
        return Switch();
    face.OnPhase(UpgradePhase::Recovery);
    face.OnStepBegins(UpgradeStep::Readiness, AlreadyInUpgradeModeText());
    int requestError = 0;
    const wxString notReady = ReadyWithoutSwitch(*device, requestError);
    if (!notReady.empty())
        return FailInDfuMode(NotReadyFailure(notReady, requestError), manner.settleBeforeClosingInDfuMode);
    face.OnStepDone(UpgradeStep::Readiness, UpgradeDeviceOpenedText());
    return Download();
}

UpgradeOutcome UpgradeProcedure::Switch()
{
    face.OnPhase(UpgradePhase::Switch);
    SwitchIntoDfuMode(*device);
    face.OnStepBegins(UpgradeStep::Switch, EnteringUpgradeModeText());

    returned = std::make_unique<Xmos_Device>();
    const SwitchedDevice back = AwaitReturn(*returned);
    if (back.kind == SwitchedDevice::NotOne || back.kind == SwitchedDevice::Stopped)
        return Fail(SwitchedFailure(back, 0));
    device = &face.Adopt(returned);
    switch (back.kind)
    {
    case SwitchedDevice::Ready:
        break;
    case SwitchedDevice::NotUsable:
        return FailInDfuMode(SwitchedFailure(back, 0), manner.settleBeforeClosingInDfuMode);
    default:
        return Fail(SwitchedFailure(back, device->getInterfaceNumber()));
    }
    face.OnStepDone(UpgradeStep::Switch, UpgradeDeviceOpenedText());
    return Download();
}

SwitchedDevice UpgradeProcedure::AwaitReturn(Xmos_Device& back)
{
    if (manner.switchWait == UpgradeManner::SwitchWait::CheckedPortPolling)
    {
        // The device comes back on the same port; other devices don't count.
        // It is looked for again and again, and taken as soon as it is there.
        return AwaitSwitchedDeviceOnPort(back, checked, [this](unsigned int milliseconds) {
            return !face.Pause(UpgradeWait::DevicePoll, milliseconds);
        });
    }
    // Every supported device counts, wherever it is: one on another port is
    // then not the checked device. The first pause is the one after the switch.
    bool first = true;
    return AwaitSwitchedDevice(back, checked, [this, &first](unsigned int documentedMs) {
        const UpgradeWait wait = first ? UpgradeWait::ModeSwitch : UpgradeWait::DeviceRetry;
        first = false;
        return face.Pause(wait, WaitMs(documentedMs));
    });
}

UpgradeOutcome UpgradeProcedure::Download()
{
    face.OnPhase(UpgradePhase::Download);
    face.OnStepBegins(UpgradeStep::Download, DownloadingImageText(approved.length));
    const std::optional<DownloadOutcome> outcome = face.Download(*device, file, approved);
    if (!outcome)
        return UpgradeOutcome();
    return Resume(*outcome, *device);
}

UpgradeOutcome UpgradeProcedure::Resume(const DownloadOutcome& download, Xmos_Device& downloadDevice)
{
    device = &downloadDevice;
    if (download.kind != DownloadOutcome::Completed)
        return FailInDfuMode(DownloadFailure(download), true);
    face.OnStepDone(UpgradeStep::Download, DownloadCompleteText());
    if (manner.restartEnd == UpgradeManner::RestartEnd::FixedAllowance)
        return RestartWithinAllowance();

    UpgradeOutcome outcome;
    outcome.kind = UpgradeOutcome::Downloaded;
    outcome.restart = RestartAndAwait(*device, checked, face);
    switch (outcome.restart.kind)
    {
    case RestartConfirmation::BackInNormalMode:
        record.firmwareAfter = outcome.restart.firmwareVersion;
        break;
    case RestartConfirmation::StillInDfuMode:
        outcome.failure.reason = StillInUpgradeModeText();
        break;
    case RestartConfirmation::NotBack:
        outcome.failure.reason = NotBackInTimeText();
        break;
    case RestartConfirmation::Stopped:
        outcome.failure.reason = manner.stoppedReason;
        break;
    }
    if (record.failure.empty())
        record.failure = outcome.failure.reason;
    return outcome;
}

UpgradeOutcome UpgradeProcedure::RestartWithinAllowance()
{
    RequestRestart(*device, face);
    face.OnPhase(UpgradePhase::Confirm);
    // A pause cut short goes on with the next: the steps run out at once.
    for (int step = 0; step < RESTART_STEPS; ++step)
        face.Pause(UpgradeWait::RestartStep, WaitMs(RESTART_STEP_MS));
    face.OnStepDone(UpgradeStep::Restart, wxString());
    face.Pause(UpgradeWait::Settle, WaitMs(SETTLE_PAUSE_MS));
    device->close();
    UpgradeOutcome outcome;
    outcome.kind = UpgradeOutcome::Restarted;
    return outcome;
}

UpgradeOutcome UpgradeProcedure::Fail(UpgradeFailure failure)
{
    const bool stopped = failure.kind == UpgradeFailure::Stopped || failure.kind == UpgradeFailure::DownloadStopped;
    if (stopped && !manner.stoppedReason.empty())
        failure.reason = manner.stoppedReason;
    if (record.failure.empty())
        record.failure = failure.reason;
    record.failedBlock = failure.failedBlock;
    face.OnStepFailed(failure);
    UpgradeOutcome outcome;
    outcome.kind = UpgradeOutcome::Failed;
    outcome.failure = failure;
    return outcome;
}

UpgradeOutcome UpgradeProcedure::FailInDfuMode(const UpgradeFailure& failure, bool settle)
{
    const UpgradeOutcome outcome = Fail(failure);
    if (settle)
        face.Pause(UpgradeWait::Settle, WaitMs(SETTLE_PAUSE_MS));
    device->close();
    return outcome;
}
