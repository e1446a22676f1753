// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-texts.h"

#include <wx/intl.h>

#include "upgrade-timing.h"

wxString DeviceCountText(int count)
{
    if (count == 0)
        return _("No device found. Please connect the device you would like to upgrade.");
    if (count >= 2)
        return _("More than one device found. Please connect exactly one device.");
    return wxString();
}

wxString UsbInitFailedText()
{
    return _("Error: Failed to initialise libusb");
}

wxString StepDoneText()
{
    // TRANSLATORS: appended to a log line such as "Entering upgrade mode..." when that step succeeds.
    return _("done.");
}

wxString StepFailedText()
{
    // TRANSLATORS: appended to a log line such as "Entering upgrade mode..." when that step fails.
    return _("failed.");
}

wxString ErrorPrefixText()
{
    // TRANSLATORS: the error's description follows in the same line.
    return _("Error: ");
}

wxString EnteringUpgradeModeText()
{
    // TRANSLATORS: a log line; "done." or "failed." is appended to it when the step ends.
    return _("Entering upgrade mode...");
}

wxString UpgradeDeviceOpenedText()
{
    // TRANSLATORS: the device has been opened again in its firmware upgrade (DFU) mode.
    return _("Upgrade device opened.");
}

wxString DownloadingImageText(std::uint32_t length)
{
    // TRANSLATORS: %i is the size of the firmware image in bytes; "done." or "failed." is appended
    // to this log line when the download ends.
    wxString downloading = _("Downloading image to device (%i bytes)...");
    // The count is unsigned and may pass 2^31, where "%i" would turn it
    // negative; the catalogues keep the text with %i, so it goes in as text.
    downloading.Replace("%i", wxString::Format("%u", static_cast<unsigned int>(length)));
    return downloading;
}

wxString DownloadCompleteText()
{
    return _("Download complete.");
}

wxString RestartingDeviceText()
{
    // TRANSLATORS: a log line; "done." is appended to it when the device has been told to restart.
    return _("Restarting device...");
}

wxString CantOpenDeviceText()
{
    // TRANSLATORS: the reason follows in the same line, after the trailing space.
    return _("Error: Can't open device. ");
}

wxString ClaimFailedText(int interfaceNumber)
{
    // TRANSLATORS: %i is the number of the device's USB interface; the reason follows in the
    // same line, after the trailing space.
    return wxString::Format(_("Error: Claiming interface %i failed. "), interfaceNumber);
}

wxString UpgradeFailedText()
{
    return _("Error: Firmware upgrade failed.");
}

wxString ErrorReason(const wxString& text)
{
    wxString first = text.BeforeFirst('\n');
    first.Trim();
    wxString rest;
    if (first.StartsWith(ErrorPrefixText().Strip(wxString::trailing), &rest))
        first = rest.Strip(wxString::leading);
    return first;
}

wxString StillInUpgradeModeText()
{
    return _("The device did not restart: it is still in upgrade mode.");
}

wxString NotBackInTimeText()
{
    return wxString::Format(_("The device did not come back within %i seconds."),
                            static_cast<int>(RESTART_CONFIRM_LIMIT_MS / 1000));
}

wxString WindowClosedBeforeReturnText()
{
    return _("The window was closed before the device was back.");
}

wxString NextUpgradeBeforeReturnText()
{
    return _("Another upgrade began before the device was back.");
}

wxString NotInUpgradeModeText()
{
    return _("The device did not switch to upgrade mode.");
}

wxString NotTheCheckedDeviceText()
{
    return _("The device in upgrade mode is not the one that was checked.");
}

wxString FileChangedText()
{
    return _("The firmware file has changed since it was checked.");
}

wxString DeviceNotReadyText(int state)
{
    // TRANSLATORS: %i is the state of the DFU standard that the device reports.
    return wxString::Format(_("The device is not ready for the download (DFU state %i)."), state);
}

wxString AlreadyInUpgradeModeText()
{
    return _("The device is already in upgrade mode.");
}

wxString FirmwareVersionChangeText(const wxString& before, const wxString& after)
{
    // TRANSLATORS: a version shown when the device states none.
    const wxString unknown = _("unknown");
    // The arrow, U+2192, is the same in every language.
    const wxString change = (before.empty() ? unknown : before) + " " + wxString::FromUTF8("\xE2\x86\x92") + " "
                            + (after.empty() ? unknown : after);
    // TRANSLATORS: %s is the firmware version before and after the upgrade, such as "1.2.3 → 1.2.4".
    return wxString::Format(_("Firmware version: %s"), change);
}

wxString DownloadDoneMessage()
{
    return wxString(_("Firmware download is done.")) + "\n"
           + _("Please wait until the device finshed restarting.");
}

wxString RecoveryAdvice()
{
    return wxString(_("Firmware upgrade failed.")) + "\n"
           + _("Power off the device and disconnect it from the system.") + "\n"
           + _("If you like to try it again. Power on the device again and reconnect it.");
}
