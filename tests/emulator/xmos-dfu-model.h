// SPDX-License-Identifier: GPL-3.0-or-later
// The behaviour of an XMOS USB audio device with DFU-capable firmware, as seen
// through control transfers: the standard requests, the four XMOS requests and
// the DFU 1.1 class requests. Pure logic: no USB, no threads, no umockdev.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "device-description.h"

namespace emu {

enum class Mode { Normal, Dfu };

// DFU 1.1 states (bState of a GETSTATUS reply).
enum DfuState : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

// DFU 1.1 status codes (bStatus).
enum DfuStatus : uint8_t {
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};

enum XmosRequest : uint8_t {
    XMOS_RESET_DEVICE = 0xF0,
    XMOS_REVERT_FACTORY = 0xF1,
    XMOS_RESET_INTO_DFU = 0xF2,
    XMOS_RESET_FROM_DFU = 0xF3,
};

enum DfuRequest : uint8_t {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool isDeviceToHost() const { return (bmRequestType & 0x80) != 0; }
    static SetupPacket fromBytes(const uint8_t bytes[8]);
};

// What the device does after it has answered a request.
enum class AfterReply {
    Stay,
    LeaveForDfu,     // drops off the bus and comes back in DFU mode
    LeaveForNormal,  // drops off the bus and comes back running its firmware
};

// What a device in DFU mode does with the request to switch into DFU mode,
// which its DFU-mode firmware does not know.
enum class SwitchInDfuMode {
    Reenumerate,  // leaves the bus and comes back in DFU mode, as for the switch
    Stall,        // stalls it, as DFU 1.1 has unknown requests stalled: dfuERROR follows
    Ignore,       // answers it and does nothing
};

struct Reply {
    bool stall = false;
    std::vector<uint8_t> dataIn;  // device-to-host data, at most wLength bytes
    AfterReply after = AfterReply::Stay;
};

// Overrides of the GETSTATUS reply; unset fields come from the model's state.
struct StatusReply {
    std::optional<uint8_t> status;
    uint32_t pollTimeout = 0;  // 24 bits on the wire
    std::optional<uint8_t> state;
    uint8_t stringIndex = 0;
};

class XmosDfuModel {
public:
    explicit XmosDfuModel(std::vector<uint8_t> flash = {});

    // Answers one control transfer while the device shows itself as `description` in `mode`.
    Reply handle(const DeviceDescription& description, Mode mode, const SetupPacket& setup,
                 const std::vector<uint8_t>& dataOut);

    // The device has (re)appeared on the bus in this mode.
    void enter(Mode mode);
    // Bus reset (USBDEVFS_RESET): a device in appDETACH goes to DFU mode.
    AfterReply busReset();

    // The next GETSTATUS replies report this error (status, state dfuERROR).
    void failNextStatus(uint8_t status) { pendingError = status; }
    // Puts a device in DFU mode into this state with this status, as an
    // earlier host left it.
    void setState(uint8_t state, uint8_t status)
    {
        dfuState = state;
        dfuStatus = status;
    }
    SwitchInDfuMode switchInDfuMode = SwitchInDfuMode::Reenumerate;

    uint8_t state() const { return dfuState; }
    uint8_t status() const { return dfuStatus; }
    StatusReply statusReply;

    // Bytes received since the last download began, and the image of the
    // last completed download (ended by a zero-length DFU_DNLOAD).
    const std::vector<uint8_t>& pendingImage() const { return receiving; }
    const std::optional<std::vector<uint8_t>>& completedImage() const { return completed; }
    int completedDownloads() const { return downloads; }
    // What UPLOAD reads: the firmware in flash (the last completed image, once there is one).
    const std::vector<uint8_t>& flashContents() const { return flash; }

private:
    Reply standardRequest(const DeviceDescription& description, const SetupPacket& setup);
    Reply dfuRequest(Mode mode, const SetupPacket& setup, const std::vector<uint8_t>& dataOut);
    Reply stallWith(uint8_t status);

    std::vector<uint8_t> flash;
    std::vector<uint8_t> receiving;
    std::optional<std::vector<uint8_t>> completed;
    int downloads = 0;
    size_t uploadOffset = 0;
    uint8_t dfuState = appIDLE;
    uint8_t dfuStatus = OK;
    std::optional<uint8_t> pendingError;
};

}  // namespace emu
