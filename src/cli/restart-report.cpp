// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart-report.h"

#include <wx/intl.h>

#include "checked-device.h"
#include "exit-codes.h"
#include "output.h"
#include "restart-confirmation.h"
#include "terminal.h"
#include "upgrade-report.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "xmos-device.h"

int RestartAndConfirm(Xmos_Device& device, const CheckedDevice& checked, const wxString& versionBefore,
                      StopSignals& signals)
{
    // A stop signal from the restart request on ends the wait for the
    // device's return, also one that comes while the device is looked for.
    const int signalsBefore = signals.Count();
    ReportPhase("restart");
    Out(RestartingDeviceText());
    // The device may restart before it answers: the answer says nothing, the
    // device's return does.
    RestartFromDfuMode(device);
    device.close();

    ReportPhase("confirm");
    const RestartConfirmation back = ConfirmRestart(
        checked, WaitMs(DEVICE_POLL_MS), WaitMs(RESTART_CONFIRM_LIMIT_MS), [&signals, signalsBefore](unsigned int milliseconds) {
            return signals.Count() != signalsBefore || signals.Sleep(milliseconds);
        });
    switch (back.kind)
    {
    case RestartConfirmation::BackInNormalMode:
        NoteFirmwareAfter(back.firmwareVersion);
        Out(StepDoneText() + "\n");
        if (versionBefore.empty())
            Out(_("Current firmware:") + wxString(" ") + back.firmwareVersion + "\n");
        else
            Out(FirmwareVersionChangeText(versionBefore, back.firmwareVersion) + "\n");
        if (!versionBefore.empty() && versionBefore == back.firmwareVersion)
            ReportWarning(_("Warning: The firmware version has not changed. That is right when the image holds the same version."));
        return EXIT_DONE;
    case RestartConfirmation::StillInDfuMode:
        NoteFailure(StillInUpgradeModeText());
        Out(StepFailedText() + "\n");
        Err(ErrorPrefixText() + StillInUpgradeModeText() + "\n"
            + _("\"quvar-dfu restart\" asks it again; or power the device off and on again.") + "\n");
        return EXIT_UPGRADE_FAILED;
    case RestartConfirmation::NotBack:
        NoteFailure(NotBackInTimeText());
        Out(StepFailedText() + "\n");
        Err(ErrorPrefixText() + NotBackInTimeText() + "\n"
            + _("Power the device off and on again; \"quvar-dfu list\" shows whether it is back.") + "\n");
        return EXIT_UPGRADE_FAILED;
    case RestartConfirmation::Stopped:
        break;
    }
    NoteFailure(_("Stopped by a signal."));
    Out(StepFailedText() + "\n");
    Err(ErrorPrefixText() + _("Stopped by a signal.") + "\n"
        + _("The restart was not confirmed; \"quvar-dfu list\" shows whether the device is back.") + "\n");
    return EXIT_UPGRADE_FAILED;
}
