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

// On Windows, the line that follows an error of the two codes that a DFU
// interface without the WinUSB driver gives (LIBUSB_ERROR_NOT_FOUND and
// LIBUSB_ERROR_NOT_SUPPORTED), without line break; empty for any other code
// and on other systems.
wxString WinUsbDriverAdvice(int code);

#endif
