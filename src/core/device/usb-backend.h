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

// Whether opening a device takes it from its own driver until it is closed,
// as UsbDk does (Windows then sets the device up anew at the open and at the
// close): a program that looks at a device again and again keeps it open
// rather than opening it each time. False before StartUsb.
bool UsbOpenTakesDevice();

// "UsbDk" or "WinUSB" on Windows once StartUsb has succeeded: the backend the
// default context uses. Empty before, and on other systems.
wxString UsbBackendName();

#endif
