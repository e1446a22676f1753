// SPDX-License-Identifier: GPL-3.0-or-later
#include "xmos-device.h"

#include <cstdint>

#include <libusb.h>

#include "device-identity.h"
#include "device-list.h"
#include "dfu-protocol.h"
#include "upgrade-timing.h"

namespace
{

// XMOS requests, sent to the DFU interface as its class requests are.
constexpr unsigned char XMOS_DFU_RESETINTODFU = 0xF2;
constexpr unsigned char XMOS_DFU_RESETFROMDFU = 0xF3;

// Counts the terminating zero that libusb writes, so at most 31 characters of a string are kept
// and longer ones are cut.
constexpr int STRING_BUFFER_SIZE = 32;

// Reads string descriptor index into text; index 0 leaves text untouched.
void ReadStringDescriptor(libusb_device_handle* handle, std::uint8_t index, wxString& text)
{
    // In a device descriptor, index 0 means that the device has no such string, so there is
    // nothing to ask for.
    if (index == 0)
        return;
    unsigned char buffer[STRING_BUFFER_SIZE] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, STRING_BUFFER_SIZE);
    // A string that can't be read becomes empty and is not reported: open() still succeeds without
    // it.
    if (length <= 0)
        text.clear();
    else
        text = wxString::FromUTF8(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

} // namespace

// Starts closed and touches no USB. The null handle matters: close(), which the destructor calls,
// and the requests test it.
Xmos_Device::Xmos_Device()
    : handle(nullptr),
      interfaceNumber(0),
      opened(false),
      vid(0),
      pid(0),
      dfuMode(false),
      normalMode(false)
{
}

Xmos_Device::~Xmos_Device()
{
    close();
}

int Xmos_Device::open()
{
    return open(wxString());
}

// Picks the first match in libusb's list order, opens it, then caches its strings, IDs, version
// and mode, which the getters return without asking the device again. On an error the result is
// libusb's negative code, and isOpen() is false.
int Xmos_Device::open(const wxString& wantedPortPath)
{
    opened = false;

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return static_cast<int>(count);

    libusb_device* found = nullptr;
    libusb_device_descriptor descriptor{};
    for (ssize_t i = 0; i < count; ++i)
    {
        // Zeroed for each device, so one whose descriptor can't be read has vendor ID 0 and fails
        // the check below instead of matching on the values of the device before it.
        libusb_device_descriptor candidate{};
        libusb_get_device_descriptor(list[i], &candidate);
        if (IsSupportedDevice(candidate.idVendor, candidate.idProduct)
            && (wantedPortPath.empty() || UsbPortPath(list[i]) == wantedPortPath))
        {
            found = list[i];
            descriptor = candidate;
            break;
        }
    }

    if (found == nullptr)
    {
        libusb_free_device_list(list, 1);
        return LIBUSB_ERROR_NO_DEVICE;
    }

    libusb_device_handle* newHandle = nullptr;
    // The list is still held here because found points into it. An opened handle keeps its own
    // reference to the device, so the list can be released afterwards.
    const int result = libusb_open(found, &newHandle);
    if (result != 0)
    {
        libusb_free_device_list(list, 1);
        return result;
    }

    handle = newHandle;
    opened = true;
    vid = descriptor.idVendor;
    pid = descriptor.idProduct;
    vidPid = FormatVidPid(descriptor.idVendor, descriptor.idProduct);
    portPath = UsbPortPath(found);

    ReadStringDescriptor(handle, descriptor.iManufacturer, manufacturer);
    ReadStringDescriptor(handle, descriptor.iProduct, product);
    ReadStringDescriptor(handle, descriptor.iSerialNumber, serialNumber);

    FormatFirmwareVersion(descriptor.bcdDevice, version);

    libusb_config_descriptor* config = nullptr;
    // An unreadable configuration doesn't fail the open. With null, the interface number becomes 0
    // and both mode flags end up false, so callers must not take "not DFU" for "normal".
    if (libusb_get_active_config_descriptor(found, &config) != 0)
        config = nullptr;
    interfaceNumber = FindDfuInterfacePosition(config, interfaceNumber);
    dfuMode = IsDfuModeConfiguration(config);
    normalMode = config != nullptr && !dfuMode;
    if (config != nullptr)
        libusb_free_config_descriptor(config);

    libusb_free_device_list(list, 1);
    return 0;
}

// Can be called repeatedly: without a handle it only resets the cached values. The interface is
// released while the handle is still valid. If it was never claimed, libusb merely returns an
// error, which is ignored here.
void Xmos_Device::close()
{
    if (handle != nullptr)
    {
        libusb_release_interface(handle, interfaceNumber);
        libusb_close(handle);
    }
    handle = nullptr;
    opened = false;
    manufacturer.clear();
    product.clear();
    serialNumber.clear();
    version.clear();
    vidPid.clear();
    portPath.clear();
    vid = 0;
    pid = 0;
    dfuMode = false;
    normalMode = false;
}

bool Xmos_Device::isOpen()
{
    return opened;
}

// Uses the interface number that open() found, so it has to follow a successful open(). The claim
// lasts until close().
int Xmos_Device::claim_interface()
{
    if (handle == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    return libusb_claim_interface(handle, interfaceNumber);
}

wxString Xmos_Device::getManufacturer()
{
    return manufacturer;
}

wxString Xmos_Device::getProduct()
{
    return product;
}

wxString Xmos_Device::getSerialNumber()
{
    return serialNumber;
}

wxString Xmos_Device::getVersion()
{
    return version;
}

wxString Xmos_Device::getVID()
{
    return vidPid;
}

int Xmos_Device::getVendorId()
{
    return vid;
}

int Xmos_Device::getPID()
{
    return pid;
}

int Xmos_Device::getInterfaceNumber()
{
    return interfaceNumber;
}

wxString Xmos_Device::getPortPath()
{
    return portPath;
}

bool Xmos_Device::isDfuMode()
{
    return opened && dfuMode;
}

bool Xmos_Device::isNormalMode()
{
    return opened && normalMode;
}

// The common path of all the DFU and XMOS requests. Value, index and length are cut to the 16 bits
// of a control request, so a length must not exceed 65535: 65536 would go out as 0. Data may be
// null only with length 0, and must hold at least length bytes otherwise.
int Xmos_Device::request(unsigned char requestType, unsigned char bRequest, unsigned int value,
                         unsigned int index, unsigned char* data, unsigned int length)
{
    // A closed object has no handle, and libusb takes none for an answer.
    if (handle == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    return libusb_control_transfer(handle, requestType, bRequest,
                                   static_cast<std::uint16_t>(value),
                                   static_cast<std::uint16_t>(index),
                                   data,
                                   static_cast<std::uint16_t>(length),
                                   WaitMs(USB_REQUEST_TIMEOUT_MS));
}

// Carries no data, so success is 0. The interface number goes into the index field, which
// addresses the request to that interface.
int Xmos_Device::xmos_dfu_resetintodfu()
{
    return request(dfu::REQUEST_OUT, XMOS_DFU_RESETINTODFU, 0,
                   static_cast<unsigned int>(interfaceNumber), nullptr, 0);
}

int Xmos_Device::xmos_dfu_resetfromdfu()
{
    return request(dfu::REQUEST_OUT, XMOS_DFU_RESETFROMDFU, 0,
                   static_cast<unsigned int>(interfaceNumber), nullptr, 0);
}

// The block number travels in the 16-bit value field, so block 65536 goes out as 0. On success the
// result is the number of bytes sent.
int Xmos_Device::dfu_download(unsigned int interfaceIndex, unsigned int block,
                              unsigned int length, unsigned char* data)
{
    return request(dfu::REQUEST_OUT, dfu::DFU_DNLOAD, block, interfaceIndex, data, length);
}

// All four pointers must be valid, as they are written even when the request fails. The reply
// starts zeroed, and zeros read as status OK and state appIDLE, so check the result before using
// them. The poll timeout is in milliseconds, low byte first: bytes F4 01 00 give 244 + 256 = 500.
int Xmos_Device::dfu_getStatus(unsigned int interfaceIndex, unsigned char* status,
                               unsigned int* pollTimeout, unsigned char* state,
                               unsigned char* stringIndex)
{
    unsigned char reply[dfu::STATUS_REPLY_LENGTH] = {};
    const int result = request(dfu::REQUEST_IN, dfu::DFU_GETSTATUS, 0, interfaceIndex, reply,
                               dfu::STATUS_REPLY_LENGTH);
    *status = reply[0];
    *pollTimeout = reply[1] + 256u * reply[2] + 65536u * reply[3];
    *state = reply[4];
    *stringIndex = reply[5];
    return result;
}

int Xmos_Device::dfu_clrStatus(unsigned int interfaceIndex)
{
    return request(dfu::REQUEST_OUT, dfu::DFU_CLRSTATUS, 0, interfaceIndex, nullptr, 0);
}

int Xmos_Device::dfu_abort(unsigned int interfaceIndex)
{
    return request(dfu::REQUEST_OUT, dfu::DFU_ABORT, 0, interfaceIndex, nullptr, 0);
}
