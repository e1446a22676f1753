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

#endif
