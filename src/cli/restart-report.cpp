// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart-report.h"

#include <wx/intl.h>

#include "exit-codes.h"
#include "output.h"
#include "restart-confirmation.h"
#include "terminal.h"
#include "upgrade-report.h"
#include "upgrade-texts.h"

// Turns the course of a restart into command line output and an exit code. OnPhase reports each
// phase and, at the restart request, notes how many stop signals have come; Pause measures against
// that count to decide whether waiting goes on. ShowRestartConfirmation then completes the line
// OnStepBegins left open, so it has to come after it.
const char* PhaseName(UpgradePhase phase)
{
    switch (phase)
    {
    case UpgradePhase::Check:
        return "check";
    case UpgradePhase::Recovery:
        return "recovery";
    case UpgradePhase::Switch:
        return "switch";
    case UpgradePhase::Download:
        return "download";
    case UpgradePhase::Restart:
        return "restart";
    case UpgradePhase::Confirm:
        // Leaves the switch for the final return, so a value outside the enumerators gets a name
        // too.
        break;
    }
    return "confirm";
}

CommandLineRestart::CommandLineRestart(StopSignals& stopSignals)
    : signals(stopSignals)
{
}

void CommandLineRestart::OnPhase(UpgradePhase phase)
{
    // A stop signal from the restart request on ends the wait for the
    // device's return, also one that comes while the device is looked for.
    if (phase == UpgradePhase::Restart)
        signalsBefore = signals.Count();
    // The count is taken before this report, so a signal that comes while the phase is being
    // reported still ends the next Pause.
    ReportPhase(PhaseName(phase));
}

void CommandLineRestart::OnStepBegins(UpgradeStep, const wxString& text)
{
    Out(text);
}

bool CommandLineRestart::Pause(UpgradeWait, unsigned int milliseconds)
{
    // Sleep notices only signals that come during its own call; the comparison catches those
    // between two pauses. With signalsBefore 1 and a count of 2, this returns false without
    // sleeping.
    return signals.Count() == signalsBefore && !signals.Sleep(milliseconds);
}

int ShowRestartConfirmation(const RestartConfirmation& back, const wxString& versionBefore)
{
    switch (back.kind)
    {
    case RestartConfirmation::BackInNormalMode:
        Out(StepDoneText() + "\n");
        if (versionBefore.empty())
            Out(_("Current firmware:") + wxString(" ") + back.firmwareVersion + "\n");
        else
            Out(FirmwareVersionChangeText(versionBefore, back.firmwareVersion) + "\n");
        // Without the check for empty, two unknown versions would count as unchanged. The warning
        // leaves the exit code at EXIT_DONE.
        if (!versionBefore.empty() && versionBefore == back.firmwareVersion)
            ReportWarning(_("Warning: The firmware version has not changed. That is right when the image holds the same version."));
        return EXIT_DONE;
    case RestartConfirmation::StillInDfuMode:
        Out(StepFailedText() + "\n");
        Err(ErrorPrefixText() + StillInUpgradeModeText() + "\n"
            + _("\"quvar-dfu restart\" asks it again; or power the device off and on again.") + "\n");
        return EXIT_UPGRADE_FAILED;
    case RestartConfirmation::NotBack:
        Out(StepFailedText() + "\n");
        Err(ErrorPrefixText() + NotBackInTimeText() + "\n"
            + _("Power the device off and on again; \"quvar-dfu list\" shows whether it is back.") + "\n");
        return EXIT_UPGRADE_FAILED;
    case RestartConfirmation::Stopped:
        break;
    }
    Out(StepFailedText() + "\n");
    Err(ErrorPrefixText() + _("Stopped by a signal.") + "\n"
        + _("The restart was not confirmed; \"quvar-dfu list\" shows whether the device is back.") + "\n");
    return EXIT_UPGRADE_FAILED;
}
