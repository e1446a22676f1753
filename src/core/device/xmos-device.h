// SPDX-License-Identifier: GPL-3.0-or-later
// One supported XMOS USB audio device, reached through libusb.
#ifndef QUVAR_XMOS_DEVICE_H
#define QUVAR_XMOS_DEVICE_H

#include <wx/string.h>

#include "usb-request-timeout.h"

struct libusb_device_handle;

// Opens the first attached supported device, describes it and sends the DFU
// 1.1 class requests and the XMOS mode requests. Every request is one
// synchronous control transfer on the calling thread; its libusb result
// (byte count or negative error code) is returned unchanged. On a closed
// object the requests and the claim fail with LIBUSB_ERROR_NO_DEVICE.
class Xmos_Device
{
public:
    Xmos_Device();
    ~Xmos_Device();

    Xmos_Device(const Xmos_Device&) = delete;
    Xmos_Device& operator=(const Xmos_Device&) = delete;

    // Opens the first supported device.
    int open();
    // Opens the supported device on that port path ("1-4.2", see
    // UsbPortPath); an empty path means the first supported device.
    // LIBUSB_ERROR_NO_DEVICE when there is none.
    int open(const wxString& portPath);
    void close();
    bool isOpen();
    int claim_interface();

    wxString getManufacturer();
    wxString getProduct();
    wxString getSerialNumber();
    wxString getVersion();
    wxString getVID();
    // The open device's vendor ID; 0 for a closed object.
    int getVendorId();
    int getPID();
    int getInterfaceNumber();
    // The port path of the open device.
    wxString getPortPath();
    // True when the open device is in DFU mode: its active configuration
    // holds only the DFU interface. False for a closed object and for a
    // device whose configuration can't be read.
    bool isDfuMode();
    // True when the open device is in normal mode: its active configuration
    // could be read and holds more than the DFU interface. A device whose
    // configuration can't be read (one leaving the bus) is in neither mode.
    bool isNormalMode();

    int xmos_dfu_resetintodfu();
    int xmos_dfu_resetfromdfu();

    int dfu_download(unsigned int interfaceIndex, unsigned int block, unsigned int length,
                     unsigned char* data);
    int dfu_getStatus(unsigned int interfaceIndex, unsigned char* status,
                      unsigned int* pollTimeout, unsigned char* state,
                      unsigned char* stringIndex);
    int dfu_clrStatus(unsigned int interfaceIndex);
    int dfu_abort(unsigned int interfaceIndex);

private:
    int request(unsigned char requestType, unsigned char bRequest, unsigned int value,
                unsigned int index, unsigned char* data, unsigned int length);

    libusb_device_handle* handle;
    int interfaceNumber;
    bool opened;
    wxString manufacturer;
    wxString product;
    wxString serialNumber;
    wxString version;
    wxString vidPid;
    wxString portPath;
    int vid;
    int pid;
    bool dfuMode;
    bool normalMode;
};

#endif
