// SPDX-License-Identifier: GPL-3.0-or-later
// The end of "upgrade" and "restart": the request to restart from DFU mode,
// and the wait until the device is back in normal mode on its port.
#ifndef QUVAR_CLI_RESTART_REPORT_H
#define QUVAR_CLI_RESTART_REPORT_H

#include <wx/string.h>

class StopSignals;
class Xmos_Device;
struct CheckedDevice;

// Sends the restart request to the open device in DFU mode and closes it,
// with "Restarting device..." on standard output; then waits (bounded) for
// the checked device to come back on its port, with its IDs, and ends the
// line with "done." or "failed.". When back in normal mode, prints the version line (before →
// after) and returns EXIT_DONE; a version that did not change gets a
// warning. Otherwise says on standard error whether the device is still in
// DFU mode or not back, with the advice, and returns EXIT_UPGRADE_FAILED.
// An empty versionBefore leaves the version line to show the version after.
int RestartAndConfirm(Xmos_Device& device, const CheckedDevice& checked, const wxString& versionBefore,
                      StopSignals& signals);

#endif
