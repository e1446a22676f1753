// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu upgrade: the whole upgrade of one device, as the window runs it.
#ifndef QUVAR_CLI_UPGRADE_COMMAND_H
#define QUVAR_CLI_UPGRADE_COMMAND_H

#include <string>

struct UpgradeRequest
{
    std::string imagePath;
    // The port path of the device to upgrade; empty when there must be
    // exactly one supported device.
    std::string portPath;
    // Upgrade without asking.
    bool confirmed = false;
    // The course and the outcome as JSON Lines on standard output.
    bool json = false;
    // Every connected device whose model fits the image, at once.
    bool all = false;
};

// Runs the upgrade and returns the exit code. libusb's default context must
// be initialised. A stop signal before the switch into DFU mode ends the
// process at once, as the signal does by default.
int RunUpgrade(const UpgradeRequest& request);

#endif
