// SPDX-License-Identifier: GPL-3.0-or-later
// Time limit of the USB control requests sent to the device.
#ifndef QUVAR_USB_REQUEST_TIMEOUT_H
#define QUVAR_USB_REQUEST_TIMEOUT_H

// Milliseconds every control request may take before libusb gives up.
// Generous enough for a flash erase inside a request; a hung device must not
// freeze the window forever.
constexpr unsigned int USB_REQUEST_TIMEOUT_MS = 25000;

#endif
