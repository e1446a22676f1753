// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu restart: sends a device that was left in DFU mode back to its
// firmware, without an image.
#ifndef QUVAR_CLI_RESTART_COMMAND_H
#define QUVAR_CLI_RESTART_COMMAND_H

#include <string>

// Restarts the device on portPath (or the only supported device when it is
// empty) out of DFU mode and waits for its return; refuses a device in
// normal mode. Returns the exit code. libusb's default context must be
// initialised.
int RunRestart(const std::string& portPath);

#endif
