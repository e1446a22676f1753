// SPDX-License-Identifier: GPL-3.0-or-later
// The codes of the USB DFU 1.1 class that the tool speaks: how a DFU
// interface is known, the class requests, and the states and status codes
// that a DFU_GETSTATUS reply reports. The XMOS requests are the device's own
// (xmos-device.cpp). The names are those of the DFU 1.1 document, in a
// namespace of their own: the tests' emulated device names its codes alike.
#ifndef QUVAR_DFU_PROTOCOL_H
#define QUVAR_DFU_PROTOCOL_H

#include <cstdint>

namespace dfu
{

// bInterfaceClass and bInterfaceSubClass of a DFU interface.
constexpr std::uint8_t INTERFACE_CLASS = 0xFE;
constexpr std::uint8_t INTERFACE_SUBCLASS = 0x01;

// bmRequestType of the class requests, sent to the interface.
constexpr std::uint8_t REQUEST_OUT = 0x21; // host to device
constexpr std::uint8_t REQUEST_IN = 0xA1;  // device to host

// The class requests (bRequest).
enum Request : std::uint8_t
{
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// Bytes of a whole DFU_GETSTATUS reply: bStatus, bwPollTimeout (3), bState,
// iString.
constexpr int STATUS_REPLY_LENGTH = 6;

// The device's state (bState of a DFU_GETSTATUS reply).
enum State : std::uint8_t
{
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

// The result of the device's last request (bStatus of a DFU_GETSTATUS reply).
enum Status : std::uint8_t
{
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};

} // namespace dfu

#endif
