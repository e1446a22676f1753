// SPDX-License-Identifier: GPL-3.0-or-later
// User texts of libusb error codes.
#ifndef QUVAR_USB_ERROR_TEXT_H
#define QUVAR_USB_ERROR_TEXT_H

#include <wx/string.h>

// The translated sentence that tells the user what a libusb result code means.
// 0 gives the empty text; unknown codes give "Error Code: <code>".
// Keeps no state: callable from the GUI thread and from the download worker.
wxString UsbErrorText(int code);

// "Error Code: <code>", the bare code without its sentence.
wxString UsbErrorCodeText(int code);

// Where a libusb error came: opening the device, claiming its DFU
// interface, or a request to it after the claim.
enum class UsbStep
{
    Open,
    Claim,
    Request
};

// What to do about an error that, on Windows, comes from the drivers bound
// to the device: one translated line without line break, empty for any other
// code. LIBUSB_ERROR_NOT_SUPPORTED and LIBUSB_ERROR_NOT_FOUND (no driver that
// libusb can use on the device's upgrade interface, or on the interface a
// request went to) name the two cures, UsbDk or WinUSB;
// LIBUSB_ERROR_ACCESS (another program holds the device) says to close it,
// with the code, which that error's sentence leaves out. Available on every
// system, whatever it runs on.
wxString WindowsDriverAdvice(int code, UsbStep step);

// WindowsDriverAdvice on Windows; empty on other systems, where these codes
// have other causes.
wxString DriverAdvice(int code, UsbStep step);

#endif
