// SPDX-License-Identifier: GPL-3.0-or-later
#include "dfu-status.h"

#include <wx/intl.h>

#include "dfu-protocol.h"
#include "usb-error-text.h"
#include "xmos-device.h"

// Turns one status request into a filled reply and a text, which is empty only when the whole
// reply came. A reply that is too short gives a text but leaves usbError 0, so callers must test
// the text.
wxString ReadDfuStatus(Xmos_Device& device, unsigned int interfaceIndex, DfuStatusReply& reply)
{
    unsigned int pollTimeout = 0;
    unsigned char stringIndex = 0;
    const int result = device.dfu_getStatus(interfaceIndex, &reply.status, &pollTimeout, &reply.state, &stringIndex);
    reply.usbError = result < 0 ? result : 0;
    if (result < 0)
        return UsbErrorText(result);
    if (result < dfu::STATUS_REPLY_LENGTH)
        return _("The device sent an incomplete status reply.");
    return wxString();
}
