// SPDX-License-Identifier: GPL-3.0-or-later
// The versions of the libraries the tool runs with, as the about box and
// quvar-dfu --version name them.
#ifndef QUVAR_LIBRARY_VERSIONS_H
#define QUVAR_LIBRARY_VERSIONS_H

#include <wx/string.h>

// "wxWidgets 3.2.2": the toolkit's version the tool was built with.
wxString ToolkitVersionText();
// "libusb 1.0.26": libusb's version at run time; on Windows, once libusb is
// started, with the backend it uses: "libusb 1.0.26 (UsbDk)".
wxString UsbLibraryVersionText();

#endif
