// SPDX-License-Identifier: GPL-3.0-or-later
#include "library-versions.h"

#include <wx/version.h>

#include <libusb.h>

#include "usb-backend.h"

wxString ToolkitVersionText()
{
    // The toolkit's base library tells no version of its own at run time;
    // its ABI keeps major and minor, so the headers' numbers name it.
    return wxString::Format("wxWidgets %d.%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER);
}

wxString UsbLibraryVersionText()
{
    const libusb_version* usb = libusb_get_version();
    wxString text = wxString::Format("libusb %d.%d.%d", static_cast<int>(usb->major), static_cast<int>(usb->minor),
                                     static_cast<int>(usb->micro));
    const wxString backend = UsbBackendName();
    if (!backend.empty())
        text += " (" + backend + ")";
    return text;
}
