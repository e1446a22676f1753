// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-choice.h"

#include <libusb.h>
#include <wx/intl.h>

#include "device-list.h"
#include "display-text.h"
#include "exit-codes.h"
#include "output.h"
#include "upgrade-failure.h"
#include "upgrade-report.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"
#include "usb-error-text.h"
#include "xmos-device.h"

namespace
{

// What to do about a refused open: the udev rule and the group.
wxString AccessAdvice()
{
    return wxString(_("The udev rule 70-quvar-dfu.rules gives access to the user at the computer's seat and to the members of the group plugdev."))
           + "\n" + _("Over SSH or in a script, join that group (sudo usermod -aG plugdev $USER) and log in again.");
}

} // namespace

// Notes the reason alone, but prints the failure's whole line.
void ErrFailureLine(const UpgradeFailure& failure)
{
    NoteFailure(failure.reason);
    Err(failure.line + "\n");
}

void ErrDriverAdvice(int result, UsbStep step)
{
    const wxString advice = DriverAdvice(result, step);
    if (!advice.empty())
        Err(advice + "\n");
}

// A refused access has its own exit code whatever the caller passes; any other result returns
// otherwise unchanged and prints nothing.
int OpenFailureExit(int result, int otherwise)
{
    if (result == LIBUSB_ERROR_ACCESS)
    {
        // On Windows the driver advice has said it: another program holds it.
        if (DriverAdvice(result, UsbStep::Open).empty())
            Err(AccessAdvice() + "\n");
        return EXIT_ACCESS_REFUSED;
    }
    return otherwise;
}

// Returns -1 once the device is open, otherwise the exit code to end with, after the failure has
// been noted and printed.
int OpenChosenDevice(const wxString& wantedPort, Xmos_Device& device)
{
    const int count = CountSupportedDevices(wantedPort);
    // Several devices fail just as none does: with two connected and no port given, nothing is
    // opened and the user has to choose.
    if (count != 1)
    {
        if (!wantedPort.empty())
        {
            // TRANSLATORS: %s is the port path the user gave.
            const wxString reason = _("No device found on port %s.");
            // The noted reason keeps the port as given; only the printed line passes it through
            // DisplayText.
            NoteFailure(wxString::Format(reason, wantedPort));
            Err(ErrorPrefixText() + wxString::Format(reason, DisplayText(wantedPort, TerminalReplacement())) + "\n");
        }
        else
        {
            NoteFailure(DeviceCountText(count));
            Err(ErrorPrefixText() + DeviceCountText(count) + "\n");
        }
        Err(_("\"quvar-dfu list\" shows the devices and their ports; choose one with --port.") + "\n");
        return EXIT_NO_DEVICE;
    }

    const int result = device.open(wantedPort);
    if (result != 0)
    {
        NoteUsbError(result);
        ErrFailureLine(OpenFailure(result));
        ErrDriverAdvice(result, UsbStep::Open);
        // A device can vanish between the count and the open, and that ends with the same code as
        // finding none.
        return OpenFailureExit(result, result == LIBUSB_ERROR_NO_DEVICE ? EXIT_NO_DEVICE : EXIT_UPGRADE_FAILED);
    }
    return -1;
}

// Needs a device that is already open. On failure everything is noted and printed here, but the
// exit code is left to the caller, unlike in OpenChosenDevice.
bool ClaimDfuInterface(Xmos_Device& device)
{
    const int result = ClaimForUpgrade(device);
    if (result == 0)
        return true;
    NoteUsbError(result);
    ErrFailureLine(ClaimFailure(UpgradeFailure::ClaimRefused, device.getInterfaceNumber(), result));
    ErrDriverAdvice(result, UsbStep::Claim);
    return false;
}
