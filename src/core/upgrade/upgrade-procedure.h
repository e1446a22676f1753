// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade of one device, step by step: the image check, the claim, the
// switch into DFU mode (or the readiness of a device found in it), the
// device's return, the download and the restart. Every request to the
// device goes out from here; the face shows the steps and does the waits.
#ifndef QUVAR_UPGRADE_PROCEDURE_H
#define QUVAR_UPGRADE_PROCEDURE_H

#include <memory>
#include <string>

#include <wx/string.h>

#include "checked-device.h"
#include "download-loop.h"
#include "firmware-image.h"
#include "restart-confirmation.h"
#include "upgrade-face.h"
#include "upgrade-failure.h"

class wxFile;
class Xmos_Device;
struct UpgradeRecord;

// The image file to send: its path, and with byBytes the path as the
// system's bytes (a command-line argument), opened as given.
struct UpgradeImage
{
    wxString path;
    std::string bytes;
    bool byBytes = false;
};

struct UpgradeOutcome
{
    enum Kind
    {
        Pending,     // the download runs elsewhere: Resume follows
        NotApproved, // the face did not approve the checked image: nothing was sent
        Failed,      // see failure
        Downloaded,  // the image is in; restart says whether the device came back
        Restarted    // the image is in and the restart asked for; the face looks for the device
    };
    Kind kind = Pending;
    UpgradeFailure failure;
    RestartConfirmation restart;
};

// The callbacks come in this order, each only as far as the upgrade gets:
//  phase Check; on a failed check, OnStepFailed(ImageRefused).
//  Approve; OnClaimed after the claim (or OnStepFailed(ClaimRefused)).
//  A device in DFU mode: phase Recovery, OnStepBegins(Readiness), then
//    OnStepDone(Readiness) or OnStepFailed(NotReady).
//  Otherwise: phase Switch, the switch request, OnStepBegins(Switch), the
//    pauses of the wait, then OnStepFailed (NotOne, Stopped), or Adopt and
//    OnStepDone(Switch) or OnStepFailed (OpenFailed, NotUsable,
//    DfuClaimFailed).
//  Phase Download, OnStepBegins(Download), Download; then (in Resume when
//    it ran elsewhere) OnStepFailed(DownloadFailed, DownloadStopped) or
//    OnStepDone(Download) and RestartAndAwait's phases, step and pauses;
//    or, with the restart's fixed allowance, RequestRestart's phase and step,
//    phase Confirm, the RestartStep pauses, OnStepDone(Restart) with no
//    next line, the Settle pause, and the device closed.
// A failure of a device open in DFU mode (NotReady, NotUsable, a download's)
// is shown first; then, where the manner or the download wants it, the
// Settle pause; then the device is closed. Other failures leave the device
// as it is. The record gets the device, the image's size and digest, and
// the failure's reason (the first one stands), failed block, or the
// firmware version after the restart.
class UpgradeProcedure
{
public:
    // device is open and stays the face's; imageFile is a closed file object
    // that the image is opened into; record and face outlive the procedure.
    UpgradeProcedure(Xmos_Device& device, std::shared_ptr<wxFile> imageFile, UpgradeRecord& record,
                     const UpgradeManner& manner, UpgradeFace& face);
    ~UpgradeProcedure();
    UpgradeProcedure(const UpgradeProcedure&) = delete;
    UpgradeProcedure& operator=(const UpgradeProcedure&) = delete;

    // From the image check to the download's end; Pending when the face
    // runs the download elsewhere.
    UpgradeOutcome Start(const UpgradeImage& image);
    // After a download that ran elsewhere on device (the one Download was
    // given): its outcome, then the restart.
    UpgradeOutcome Resume(const DownloadOutcome& download, Xmos_Device& downloadDevice);

private:
    UpgradeOutcome Switch();
    SwitchedDevice AwaitReturn(Xmos_Device& returned);
    UpgradeOutcome Download();
    UpgradeOutcome RestartWithinAllowance();
    UpgradeOutcome Fail(UpgradeFailure failure);
    UpgradeOutcome FailInDfuMode(const UpgradeFailure& failure, bool settle);

    Xmos_Device* device;
    UpgradeRecord& record;
    UpgradeManner manner;
    UpgradeFace& face;
    // The device back from the switch, while the face has not taken it.
    std::unique_ptr<Xmos_Device> returned;
    std::shared_ptr<wxFile> file;
    ApprovedImage approved;
    CheckedDevice checked;
};

#endif
