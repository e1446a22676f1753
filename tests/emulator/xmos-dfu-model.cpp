// SPDX-License-Identifier: GPL-3.0-or-later
#include "xmos-dfu-model.h"

#include <algorithm>

namespace emu {

// Plays the device side of control transfers by walking the DFU states in memory. handle() sorts
// by the request's type bits: standard requests are answered from the description alone, while
// class requests to the DFU interface go to dfuRequest(), which reads and moves dfuState,
// dfuStatus and the image buffers. The mode is not stored here. A Reply's `after` field, or the
// result of busReset(), tells the caller that the device leaves the bus; the caller then reports
// the new mode through enter() and passes it to each handle().
SetupPacket SetupPacket::fromBytes(const uint8_t b[8])
{
    SetupPacket s;
    s.bmRequestType = b[0];
    s.bRequest = b[1];
    s.wValue = static_cast<uint16_t>(b[2] | (b[3] << 8));
    s.wIndex = static_cast<uint16_t>(b[4] | (b[5] << 8));
    s.wLength = static_cast<uint16_t>(b[6] | (b[7] << 8));
    return s;
}

XmosDfuModel::XmosDfuModel(std::vector<uint8_t> initialFlash) : flash(std::move(initialFlash)) {}

void XmosDfuModel::enter(Mode mode)
{
    // flash, the completed image and a pending error are left alone, so an error armed with
    // failNextStatus() still shows after the device has come back.
    dfuState = mode == Mode::Dfu ? dfuIDLE : appIDLE;
    dfuStatus = OK;
    receiving.clear();
    uploadOffset = 0;
}

AfterReply XmosDfuModel::busReset()
{
    // The state stays appDETACH until enter() is called.
    return dfuState == appDETACH ? AfterReply::LeaveForDfu : AfterReply::Stay;
}

Reply XmosDfuModel::stallWith(uint8_t status)
{
    dfuStatus = status;
    // In the two application states only the status is recorded; dfuERROR belongs to DFU mode.
    if (dfuState != appIDLE && dfuState != appDETACH)
        dfuState = dfuERROR;
    Reply r;
    r.stall = true;
    return r;
}

Reply XmosDfuModel::handle(const DeviceDescription& description, Mode mode, const SetupPacket& setup,
                           const std::vector<uint8_t>& dataOut)
{
    // The direction bit is masked out here and checked per request later: 0xA1 gives type 0x20
    // (class) and recipient 0x01 (interface).
    const uint8_t type = setup.bmRequestType & 0x60;
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    if (type == 0x00)
        return standardRequest(description, setup);
    // Class requests to an interface; only the DFU interface knows any.
    const std::optional<int> dfu = description.dfuInterfacePosition();
    // A plain stall rather than stallWith(): a request addressed elsewhere must not disturb the
    // DFU state.
    if (type != 0x20 || recipient != 0x01 || !dfu || (setup.wIndex & 0xFF) != *dfu) {
        Reply r;
        r.stall = true;
        return r;
    }
    return dfuRequest(mode, setup, dataOut);
}

Reply XmosDfuModel::standardRequest(const DeviceDescription& description, const SetupPacket& setup)
{
    Reply r;
    // The high byte is the descriptor type, the low byte its index: 0x0302 asks for string 2.
    const uint8_t kind = static_cast<uint8_t>(setup.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.wValue & 0xFF);
    switch (setup.bRequest) {
    case 0x06: {  // GET_DESCRIPTOR
        std::optional<std::vector<uint8_t>> d;
        if (kind == 0x01)
            d = deviceDescriptor(description);
        else if (kind == 0x02 && index == 0 && description.configurations > 0)
            d = configurationDescriptor(description);
        else if (kind == 0x03)
            d = stringDescriptor(description, index);
        if (!d) {
            r.stall = true;
            return r;
        }
        // Cuts to what the host asked for, as when it reads only a header first. The minimum also
        // keeps a large wLength from padding the descriptor with zeros.
        d->resize(std::min<size_t>(d->size(), setup.wLength));
        r.dataIn = *d;
        return r;
    }
    case 0x00:  // GET_STATUS
        r.dataIn = {0x00, 0x00};
        r.dataIn.resize(std::min<size_t>(2, setup.wLength));
        return r;
    case 0x08:  // GET_CONFIGURATION
        r.dataIn = {1};
        return r;
    case 0x09:  // SET_CONFIGURATION
    case 0x0B:  // SET_INTERFACE
        return r;
    default:
        r.stall = true;
        return r;
    }
}

Reply XmosDfuModel::dfuRequest(Mode mode, const SetupPacket& setup, const std::vector<uint8_t>& dataOut)
{
    Reply r;
    const bool in = setup.isDeviceToHost();
    switch (setup.bRequest) {
    case XMOS_RESET_DEVICE:
        // The wrong direction falls out of the switch to the common stall at the end, as it does
        // for the other XMOS requests.
        if (in)
            break;
        // A reset keeps the mode the device is in.
        r.after = mode == Mode::Dfu ? AfterReply::LeaveForDfu : AfterReply::LeaveForNormal;
        return r;
    case XMOS_REVERT_FACTORY:
        if (in)
            break;
        return r;
    case XMOS_RESET_INTO_DFU:
        if (in)
            break;
        if (mode == Mode::Dfu && switchInDfuMode == SwitchInDfuMode::Stall)
            return stallWith(errSTALLEDPKT);
        if (mode == Mode::Dfu && switchInDfuMode == SwitchInDfuMode::Ignore)
            return r;
        r.after = AfterReply::LeaveForDfu;
        return r;
    case XMOS_RESET_FROM_DFU:
        if (in)
            break;
        r.after = AfterReply::LeaveForNormal;
        return r;

    case DFU_DETACH:
        if (in || mode != Mode::Normal)
            return stallWith(errSTALLEDPKT);
        // Nothing leaves the bus yet; the switch happens when busReset() finds this state.
        dfuState = appDETACH;
        return r;

    case DFU_DNLOAD:
        if (in || mode != Mode::Dfu)
            return stallWith(errSTALLEDPKT);
        // A block sent right after another is refused: the state is still dfuDNLOAD_SYNC until a
        // GETSTATUS moves it to dfuDNLOAD_IDLE.
        if (dfuState != dfuIDLE && dfuState != dfuDNLOAD_IDLE)
            return stallWith(errSTALLEDPKT);
        if (setup.wLength > 0) {
            // A download that begins in dfuIDLE is a new one: nothing of an aborted one belongs to it.
            if (dfuState == dfuIDLE)
                receiving.clear();
            // Blocks are joined in order of arrival; the block number in wValue is not consulted.
            receiving.insert(receiving.end(), dataOut.begin(), dataOut.end());
            dfuState = dfuDNLOAD_SYNC;
            return r;
        }
        // A zero-length download ends the transfer; in dfuIDLE there is nothing to end.
        if (dfuState == dfuIDLE)
            return stallWith(errNOTDONE);
        completed = receiving;
        flash = receiving;
        receiving.clear();
        ++downloads;
        dfuState = dfuMANIFEST_SYNC;
        return r;

    case DFU_UPLOAD: {
        if (!in || mode != Mode::Dfu || (dfuState != dfuIDLE && dfuState != dfuUPLOAD_IDLE))
            return stallWith(errSTALLEDPKT);
        if (dfuState == dfuIDLE)
            uploadOffset = 0;
        // The inner minimum keeps the unsigned subtraction from wrapping. With 100 bytes in flash
        // and wLength 64, the first request returns 64 bytes, the second 36 and ends the upload;
        // 128 bytes need a third, empty reply to end it.
        const size_t n = std::min<size_t>(setup.wLength, flash.size() - std::min(uploadOffset, flash.size()));
        r.dataIn.assign(flash.begin() + static_cast<long>(uploadOffset),
                        flash.begin() + static_cast<long>(uploadOffset + n));
        uploadOffset += n;
        // A short packet ends the upload.
        dfuState = n < setup.wLength ? dfuIDLE : dfuUPLOAD_IDLE;
        return r;
    }

    case DFU_GETSTATUS: {
        if (!in)
            return stallWith(errSTALLEDPKT);
        // The state moves before the reply is built, so the host already reads the state it has
        // reached.
        if (dfuState == dfuDNLOAD_SYNC)
            dfuState = dfuDNLOAD_IDLE;
        else if (dfuState == dfuMANIFEST_SYNC)
            dfuState = dfuIDLE;  // manifestation tolerant: done at once
        // Comes after the step above so that the injected error wins. It is used up here, but
        // dfuERROR remains for later requests.
        if (pendingError) {
            dfuStatus = *pendingError;
            dfuState = dfuERROR;
            pendingError.reset();
        }
        // Overrides change this reply only; dfuState keeps its value, and GETSTATE goes on
        // reporting that.
        const uint8_t status = statusReply.status.value_or(dfuStatus);
        const uint8_t state = statusReply.state.value_or(dfuState);
        const uint32_t poll = statusReply.pollTimeout;
        // The poll timeout goes out low byte first: 1000 (0x3E8) becomes E8 03 00.
        r.dataIn = {status, static_cast<uint8_t>(poll & 0xFF), static_cast<uint8_t>((poll >> 8) & 0xFF),
                    static_cast<uint8_t>((poll >> 16) & 0xFF), state, statusReply.stringIndex};
        r.dataIn.resize(std::min<size_t>(6, setup.wLength));
        return r;
    }

    case DFU_CLRSTATUS:
        if (in || dfuState != dfuERROR)
            return stallWith(errSTALLEDPKT);
        dfuState = dfuIDLE;
        dfuStatus = OK;
        return r;

    case DFU_GETSTATE:
        if (!in)
            return stallWith(errSTALLEDPKT);
        r.dataIn = {dfuState};
        r.dataIn.resize(std::min<size_t>(1, setup.wLength));
        return r;

    case DFU_ABORT:
        if (in || mode != Mode::Dfu ||
            (dfuState != dfuIDLE && dfuState != dfuDNLOAD_IDLE && dfuState != dfuUPLOAD_IDLE))
            return stallWith(errSTALLEDPKT);
        // Drops only the partial image; flash and the last completed image stay.
        receiving.clear();
        dfuState = dfuIDLE;
        return r;

    default:
        break;
    }
    return stallWith(errSTALLEDPKT);
}

}  // namespace emu
