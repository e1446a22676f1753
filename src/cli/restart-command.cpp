// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart-command.h"

#include <wx/intl.h>

#include "checked-device.h"
#include "device-choice.h"
#include "exit-codes.h"
#include "output.h"
#include "restart-report.h"
#include "terminal.h"
#include "upgrade-restart.h"
#include "upgrade-texts.h"
#include "xmos-device.h"

int RunRestart(const std::string& portPath)
{
    Xmos_Device device;
    const int openExit = OpenChosenDevice(wxString::FromUTF8(portPath.c_str()), device);
    if (openExit >= 0)
        return openExit;
    // The restart request is meant for DFU mode only.
    if (!device.isDfuMode())
    {
        Err(ErrorPrefixText() + _("The device is not in upgrade mode: it runs its firmware already.") + "\n");
        return EXIT_UPGRADE_FAILED;
    }
    if (!ClaimDfuInterface(device))
        return EXIT_UPGRADE_FAILED;
    // A stop signal only cuts the wait for the device's return short.
    StopSignals signals;
    if (signals.Count() > 0)
        signals.EndAsSignalled();
    CommandLineRestart face(signals);
    return ShowRestartConfirmation(RestartAndAwait(device, CheckedDeviceOf(device), face), wxString());
}
