// SPDX-License-Identifier: GPL-3.0-or-later
// libusb's default context for the program, and the way it reaches devices.
#ifndef QUVAR_USB_BACKEND_H
#define QUVAR_USB_BACKEND_H

#include <wx/string.h>

// Starts libusb's default context: libusb_init's result, 0 or a negative
// libusb error code. On Windows the context then reaches devices through the
// UsbDk driver where it is installed, which opens a device without taking it
// from its own driver; where UsbDk is missing it stays on libusb's default
// backend (WinUSB and drivers like it), without a message. Elsewhere nothing
// else changes. libusb keeps the UsbDk choice for every default context made
// after it: a program starts the context once (later calls only count it up)
// and ends it with libusb_exit(nullptr) at its end only.
int StartUsb();

// "UsbDk" or "WinUSB" on Windows once StartUsb has succeeded: the backend the
// default context uses. Empty before, and on other systems.
wxString UsbBackendName();

#endif
