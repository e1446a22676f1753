// SPDX-License-Identifier: GPL-3.0-or-later
// The exit codes of quvar-dfu, as its --help and manual page list them.
#ifndef QUVAR_CLI_EXIT_CODES_H
#define QUVAR_CLI_EXIT_CODES_H

enum ExitCode
{
    EXIT_DONE = 0,           // the upgrade is done, or the list printed
    EXIT_UPGRADE_FAILED = 1, // the upgrade failed; the device may be left in DFU mode
    EXIT_USAGE = 2,          // the command line is wrong, or --yes is needed
    EXIT_NO_DEVICE = 3,      // no device, several devices, or none on the given port
    EXIT_IMAGE_REFUSED = 4,  // the image is unreadable, of the wrong size or for another model
    EXIT_ACCESS_REFUSED = 5, // the device can't be opened for lack of permissions
    EXIT_OUTPUT_FAILED = 6   // standard output could not be written; the command itself succeeded
};

#endif
