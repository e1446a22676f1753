// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb-backend.h"

#include <atomic>

#include <libusb.h>

namespace
{

enum class Backend
{
    Unknown,
    UsbDk,
    WinUsb
};

// Read by the download worker's thread as well.
std::atomic<Backend> usedBackend{Backend::Unknown};

} // namespace

int StartUsb()
{
    const int result = libusb_init(nullptr);
    if (result < 0)
        return result;
#ifdef _WIN32
    // Asked of the running context: libusb 1.0.26 applies an option set
    // before libusb_init ahead of starting its Windows backend, before it
    // knows whether UsbDk is there, and its libusb_init then fails. Without
    // UsbDk the answer is LIBUSB_ERROR_NOT_FOUND and the context keeps its
    // default backend; libusb logs that only when asked to log.
    const bool usbDk = libusb_set_option(nullptr, LIBUSB_OPTION_USE_USBDK) == LIBUSB_SUCCESS;
    usedBackend = usbDk ? Backend::UsbDk : Backend::WinUsb;
#endif
    return result;
}

bool UsbOpenTakesDevice()
{
    return usedBackend.load() == Backend::UsbDk;
}

wxString UsbBackendName()
{
    switch (usedBackend.load())
    {
    case Backend::UsbDk:
        return "UsbDk";
    case Backend::WinUsb:
        return "WinUSB";
    case Backend::Unknown:
        break;
    }
    return wxString();
}
