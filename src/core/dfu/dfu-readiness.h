// SPDX-License-Identifier: GPL-3.0-or-later
// A device found in DFU mode when an upgrade starts (left there by an
// earlier upgrade that stopped, or by a switch without a download) may sit
// in any DFU state, dfuERROR among them, where it refuses every download.
// This brings it back to dfuIDLE, where a download begins.
#ifndef QUVAR_DFU_READINESS_H
#define QUVAR_DFU_READINESS_H

#include <wx/string.h>

class Xmos_Device;

// Reads the device's status; from dfuERROR sends DFU_CLRSTATUS, from any
// other state than dfuIDLE DFU_ABORT, and reads the status again, a few
// rounds at most. Returns the empty text once the device reports dfuIDLE,
// else the translated reason (without "Error: "), with usbError the libusb
// error code of a status request that failed (0 otherwise). Sends nothing to
// a device that is not in DFU mode.
wxString MakeReadyForDownload(Xmos_Device& device, int& usbError);

#endif
