// SPDX-License-Identifier: GPL-3.0-or-later
// The end of "upgrade" and "restart" on the command line: the restart's
// phases and line, the wait for the device's return that a stop signal cuts
// short, and what its return (or its absence) says.
#ifndef QUVAR_CLI_RESTART_REPORT_H
#define QUVAR_CLI_RESTART_REPORT_H

#include <wx/string.h>

#include "upgrade-face.h"

class StopSignals;
struct RestartConfirmation;

// The phase's name in the JSON stream.
const char* PhaseName(UpgradePhase phase);

// The command line's restart: each phase to the report, the step's line on
// standard output (left open for "done." or "failed."), and a wait that any
// stop signal since the restart request ends.
class CommandLineRestart : public RestartFace
{
public:
    explicit CommandLineRestart(StopSignals& stopSignals);
    void OnPhase(UpgradePhase phase) override;
    void OnStepBegins(UpgradeStep step, const wxString& text) override;
    bool Pause(UpgradeWait wait, unsigned int milliseconds) override;

private:
    StopSignals& signals;
    int signalsBefore = 0;
};

// Ends the restart's line with "done." or "failed.". When back in normal
// mode, prints the version line (before → after) and returns EXIT_DONE; a
// version that did not change gets a warning. Otherwise says on standard
// error whether the device is still in DFU mode or not back, or the wait was
// stopped, with the advice, and returns EXIT_UPGRADE_FAILED. An empty
// versionBefore leaves the version line to show the version after.
int ShowRestartConfirmation(const RestartConfirmation& back, const wxString& versionBefore);

#endif
