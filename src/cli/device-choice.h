// SPDX-License-Identifier: GPL-3.0-or-later
// The device a command works on: the one on the port the user named, or the
// only supported device there is.
#ifndef QUVAR_CLI_DEVICE_CHOICE_H
#define QUVAR_CLI_DEVICE_CHOICE_H

#include <wx/string.h>

class Xmos_Device;
enum class UsbStep;
struct UpgradeFailure;

// Opens the chosen device into device. Returns -1 when it is open, else
// the exit code after the error and its advice have gone to standard error.
int OpenChosenDevice(const wxString& wantedPort, Xmos_Device& device);

// Claims the open device's DFU interface for the requests that follow;
// false when that fails, after the error went to standard error.
bool ClaimDfuInterface(Xmos_Device& device);

// A failure's error line ("Error: " and the reason, as the core's texts of
// a failed check, open or claim give it) to standard error; its reason goes
// to the upgrade's report.
void ErrFailureLine(const UpgradeFailure& failure);

// After an open, a claim or a request that failed with result: on Windows,
// where the drivers bound to the device are the cause, the line that says
// what to do, on standard error.
void ErrDriverAdvice(int result, UsbStep step);

// The exit code of a failed open, after its advice: access refused gets the
// udev rule and the group (where no driver advice has said what to do), and
// exit code 5; anything else otherwise.
int OpenFailureExit(int result, int otherwise);

#endif
