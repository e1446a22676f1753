// SPDX-License-Identifier: GPL-3.0-or-later
#include "dfu-readiness.h"


#include "dfu-protocol.h"
#include "dfu-status.h"
#include "upgrade-texts.h"
#include "xmos-device.h"

namespace
{

// Each round either finds dfuIDLE or sends one request towards it; a device
// that a clearing and an abort don't bring there won't come by more.
constexpr int READY_ROUNDS = 3;

} // namespace

wxString MakeReadyForDownload(Xmos_Device& device, int& usbError)
{
    usbError = 0;
    if (!device.isDfuMode())
        return NotInUpgradeModeText();
    const unsigned int interfaceIndex = static_cast<unsigned int>(device.getInterfaceNumber());
    unsigned char state = 0;
    for (int round = 0; round < READY_ROUNDS; ++round)
    {
        DfuStatusReply reply;
        const wxString failure = ReadDfuStatus(device, interfaceIndex, reply);
        if (!failure.empty())
        {
            usbError = reply.usbError;
            return failure;
        }
        state = reply.state;
        if (state == dfu::dfuIDLE)
            return wxString();
        // The answer to either request shows in the next status: a refusal
        // leaves the device in dfuERROR, which the next round clears.
        if (state == dfu::dfuERROR)
            device.dfu_clrStatus(interfaceIndex);
        else
            device.dfu_abort(interfaceIndex);
    }
    return DeviceNotReadyText(state);
}
