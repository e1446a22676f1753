// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb-error-text.h"

#include <wx/intl.h>

#include <libusb.h>

namespace
{

// One row of the table that UsbErrorText searches. The text points to a string literal, so a row
// owns nothing.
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
    if (code == LIBUSB_SUCCESS)
        return wxString();

    // A code without a row falls through to the bare number: LIBUSB_ERROR_NOT_FOUND, for one,
    // gives "Error Code: -5". The translation is looked up at each call, so it follows the
    // language in use at that moment.
    for (const UsbErrorEntry& entry : USB_ERROR_TEXTS)
        if (entry.code == code)
            return wxGetTranslation(entry.text);

    return UsbErrorCodeText(code);
}

wxString UsbErrorCodeText(int code)
{
    return wxString::Format(_("Error Code: %i"), code);
}

// The step matters only for the two missing-driver codes, where a failed request gets a different
// wording from a failed open or claim. The access text is the same for all steps.
wxString WindowsDriverAdvice(int code, UsbStep step)
{
    switch (code)
    {
    case LIBUSB_ERROR_NOT_SUPPORTED:
    case LIBUSB_ERROR_NOT_FOUND:
        if (step == UsbStep::Request)
            return _("The request went to an interface of the device without a driver this tool can use: install UsbDk, or put WinUSB on the device's upgrade interface in normal and in DFU mode (see \"Device access on Windows\" in the README).");
        return _("The device's upgrade interface has no driver this tool can use: install UsbDk, or put WinUSB on that interface in normal and in DFU mode (see \"Device access on Windows\" in the README).");
    case LIBUSB_ERROR_ACCESS:
        // TRANSLATORS: %s is "Error Code: -3".
        return wxString::Format(_("Another program holds the device (%s): close it, then try again."),
                                UsbErrorCodeText(code));
    default:
        return wxString();
    }
}

// The system is chosen at compile time. Callers can append the result anywhere without a platform
// check of their own, as long as they handle the empty text.
wxString DriverAdvice(int code, UsbStep step)
{
#ifdef _WIN32
    return WindowsDriverAdvice(code, step);
#else
    (void)code;
    (void)step;
    return wxString();
#endif
}
