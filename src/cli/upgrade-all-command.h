// SPDX-License-Identifier: GPL-3.0-or-later
// "quvar-dfu upgrade --all FILE": every connected device whose model fits
// the image, upgraded at once, each by a process of its own.
#ifndef QUVAR_CLI_UPGRADE_ALL_COMMAND_H
#define QUVAR_CLI_UPGRADE_ALL_COMMAND_H

#include "upgrade-command.h"

// Runs the upgrades and returns the exit code: 0 when every device that fits
// was upgraded and confirmed, else the worst of their codes. --json and
// whether someone can confirm are checked by the caller. libusb's default
// context must be initialised.
int RunUpgradeAll(const UpgradeRequest& request);

#endif
