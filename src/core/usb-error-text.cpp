// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb-error-text.h"

#include <wx/intl.h>

#include <libusb.h>

namespace
{

// Turns libusb result codes into translated text for the user: a fixed table gives sentences for
// the common failures, another nonzero code falls back to its bare number, and a separate function
// adds driver advice on Windows.
struct UsbErrorEntry
{
    int code;
    const char* text;
};

// The untranslated texts; each is looked up in the catalogue when used.
const UsbErrorEntry USB_ERROR_TEXTS[] = {
    {LIBUSB_ERROR_IO, wxTRANSLATE("An I/O error occured.")},
    {LIBUSB_ERROR_ACCESS, wxTRANSLATE("You have insufficient permissions.")},
    {LIBUSB_ERROR_NO_DEVICE, wxTRANSLATE("Device has been disconnected.")},
    {LIBUSB_ERROR_BUSY, wxTRANSLATE("Another program has already claimed the interface.")},
    {LIBUSB_ERROR_TIMEOUT, wxTRANSLATE("Operation timed out.")},
    {LIBUSB_ERROR_NO_MEM, wxTRANSLATE("Memory allocation failure.")},
};

} // namespace

wxString UsbErrorText(int code)
{
    // Success has no table entry; without this test it would come out as "Error Code: 0".
    if (code == LIBUSB_SUCCESS)
        return wxString();

    for (const UsbErrorEntry& entry : USB_ERROR_TEXTS)
        if (entry.code == code)
            return wxGetTranslation(entry.text);

    return UsbErrorCodeText(code);
}

wxString UsbErrorCodeText(int code)
{
    return wxString::Format(_("Error Code: %i"), code);
}

wxString WinUsbDriverAdvice(int code)
{
#ifdef _WIN32
    // Neither code is in the table, so UsbErrorText gives just "Error Code: -5" for
    // LIBUSB_ERROR_NOT_FOUND; this line supplies the explanation.
    if (code == LIBUSB_ERROR_NOT_FOUND || code == LIBUSB_ERROR_NOT_SUPPORTED)
        return _("The device's upgrade interface needs the WinUSB driver: see \"Device access on Windows\" in the README.");
#else
    (void)code;
#endif
    return wxString();
}
