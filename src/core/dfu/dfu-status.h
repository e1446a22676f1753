// SPDX-License-Identifier: GPL-3.0-or-later
// The DFU status request (DFU_GETSTATUS) and what its reply tells.
#ifndef QUVAR_DFU_STATUS_H
#define QUVAR_DFU_STATUS_H

#include <wx/string.h>

class Xmos_Device;

struct DfuStatusReply
{
    unsigned char status = 0;
    unsigned char state = 0;
    // The libusb error code of a request that failed; 0 otherwise.
    int usbError = 0;
};

// Asks the device on interfaceIndex for its status. Returns the empty text
// when a whole reply came, with its status and state in reply; else the
// translated reason (libusb's error, or a reply too short to hold the status,
// which leaves it unsaid rather than zero).
wxString ReadDfuStatus(Xmos_Device& device, unsigned int interfaceIndex, DfuStatusReply& reply);

#endif
