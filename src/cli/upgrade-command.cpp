// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade on the command line: the window's Start procedure and the
// handling of its outcome, step by step on one thread. Every request, wait
// and text comes from the core; only the way it is shown differs.
#include "upgrade-command.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <libusb.h>
#include <wx/file.h>
#include <wx/intl.h>

#include "device-list.h"
#include "download-loop.h"
#include "exit-codes.h"
#include "firmware-image.h"
#include "output.h"
#include "progress-display.h"
#include "terminal.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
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

// The exit code of a failed open, after its advice.
int OpenFailureExit(int result, int otherwise)
{
    if (result == LIBUSB_ERROR_ACCESS)
    {
        Err(AccessAdvice() + "\n");
        return EXIT_ACCESS_REFUSED;
    }
    return otherwise;
}

// The device and the image, as the window's device group shows them.
void ShowDeviceAndImage(Xmos_Device& device, const wxString& imagePath, std::uint32_t length)
{
    const std::vector<std::pair<wxString, wxString>> fields = {
        {_("Port:"), device.getPortPath()},
        {_("Manufacturer:"), device.getManufacturer()},
        {_("Product:"), device.getProduct()},
        {_("Current firmware:"), device.getVersion()},
        {"VID/PID:", device.getVID()},
        {_("Serial number:"), device.getSerialNumber()},
        {_("Firmware image:"), wxString::Format(_("%s (%lu bytes)"), imagePath, static_cast<unsigned long>(length))},
    };
    size_t width = 0;
    for (const auto& field : fields)
        width = std::max(width, field.first.length());
    for (const auto& field : fields)
        Out(field.first + wxString(' ', width + 2 - field.first.length()) + field.second + "\n");
}

bool IsYes(wxString answer)
{
    answer.Trim(true).Trim(false);
    answer.MakeLower();
    // TRANSLATORS: the short and the long answer that confirm the upgrade
    // at its question; "y" and "yes" are always taken as well.
    return answer == "y" || answer == "yes" || answer == wxGetTranslation("y")
           || answer == wxGetTranslation("yes");
}

// The upgrade from the switch into DFU mode on: the waits watch the stop
// signals, and every failure ends with the recovery advice.
class SwitchedUpgrade : public DownloadObserver
{
public:
    SwitchedUpgrade(StopSignals& stopSignals, const wxString& port)
        : signals(stopSignals),
          portPath(port)
    {
    }

    int Run(wxFile& file, std::uint32_t length)
    {
        Out(EnteringUpgradeModeText());
        if (!Pause(MODE_SWITCH_PAUSE_MS))
            return Interrupted();

        // The device comes back on the same port; other devices don't count.
        int count = 0;
        for (int lookup = 0; lookup < DEVICE_LOOKUPS; ++lookup)
        {
            count = CountSupportedDevices(portPath);
            if (count > 0)
                break;
            if (!Pause(DEVICE_RETRY_PAUSE_MS))
                return Interrupted();
        }
        if (count != 1)
            return StepFailed(ErrorPrefixText() + DeviceCountText(count), EXIT_UPGRADE_FAILED);

        Xmos_Device device;
        int result = device.open(portPath);
        if (result != 0)
        {
            Out(StepFailedText() + "\n");
            Err(CantOpenDeviceText() + UsbErrorCodeText(result) + "\n");
            const int code = OpenFailureExit(result, EXIT_UPGRADE_FAILED);
            return Failed(code);
        }
        result = device.claim_interface();
        if (result != 0)
            return StepFailed(ClaimFailedText(device.getInterfaceNumber()) + UsbErrorText(result),
                              EXIT_UPGRADE_FAILED);
        Out(StepDoneText() + "\n" + UpgradeDeviceOpenedText() + "\n" + DownloadingImageText(length) + "\n");

        ProgressDisplay display(length, StdoutIsTerminal());
        progress = &display;
        const DownloadOutcome outcome = RunDownload(file, length, device, *this);
        display.BreakLine();
        progress = nullptr;

        if (outcome.kind != DownloadOutcome::Completed)
        {
            Out(StepFailedText() + "\n");
            const wxString reason =
                outcome.kind == DownloadOutcome::Stopped ? _("Stopped by a signal.") : outcome.reason;
            Err(ErrorPrefixText() + reason + "\n" + UpgradeFailedText() + "\n");
            signals.Sleep(SETTLE_PAUSE_MS);
            device.close();
            return Failed(EXIT_UPGRADE_FAILED);
        }

        Out(StepDoneText() + "\n" + DownloadCompleteText() + "\n" + RestartingDeviceText());
        device.xmos_dfu_resetfromdfu();
        // The image is in; a stop signal now only cuts the waits short.
        bool cut = false;
        for (int step = 0; step < RESTART_STEPS && !cut; ++step)
            cut = signals.Sleep(RESTART_STEP_MS);
        Out(StepDoneText() + "\n");
        if (!cut)
            signals.Sleep(SETTLE_PAUSE_MS);
        device.close();
        Out(DownloadDoneMessage() + "\n");
        return EXIT_DONE;
    }

    bool StopRequested() override
    {
        NoteSignals();
        return signals.Count() >= 2;
    }

    void OnProgress(std::uint32_t bytesSent) override
    {
        if (progress != nullptr)
            progress->Update(bytesSent);
    }

private:
    // Waits; false when a second stop signal ends the upgrade.
    bool Pause(unsigned int milliseconds)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;)
        {
            const Clock::time_point now = Clock::now();
            if (now >= end)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (signals.Sleep(static_cast<unsigned int>(left) + 1))
            {
                NoteSignals();
                if (signals.Count() >= 2)
                    return false;
            }
        }
    }

    // The first stop signal from the switch on: say what stopping now means.
    void NoteSignals()
    {
        if (warned || signals.Count() < 1)
            return;
        warned = true;
        if (progress != nullptr)
            progress->BreakLine();
        else
            Out("\n");
        Err(wxString(_("Stopping now leaves the device in DFU mode.")) + " "
            + _("Send the signal again (press Ctrl+C again) to stop anyway.") + "\n");
    }

    int Interrupted()
    {
        return StepFailed(ErrorPrefixText() + _("Stopped by a signal."), EXIT_UPGRADE_FAILED);
    }

    int StepFailed(const wxString& reason, int code)
    {
        Out(StepFailedText() + "\n");
        Err(reason + "\n");
        return Failed(code);
    }

    static int Failed(int code)
    {
        Err("\n" + RecoveryAdvice() + "\n");
        return code;
    }

    StopSignals& signals;
    wxString portPath;
    ProgressDisplay* progress = nullptr;
    bool warned = false;
};

} // namespace

int RunUpgrade(const UpgradeRequest& request)
{
    if (!request.confirmed && !StdinIsTerminal())
    {
        Err(wxString(_("Not started: standard input is no terminal, so nobody can confirm the upgrade."))
            + "\n" + _("Add --yes to upgrade without being asked.") + "\n");
        return EXIT_USAGE;
    }

    const wxString wantedPort = wxString::FromUTF8(request.portPath.c_str());
    const int count = CountSupportedDevices(wantedPort);
    if (count != 1)
    {
        if (!wantedPort.empty())
            Err(ErrorPrefixText() + wxString::Format(_("No device found on port %s."), wantedPort) + "\n");
        else
            Err(ErrorPrefixText() + DeviceCountText(count) + "\n");
        Err(_("\"quvar-dfu list\" shows the devices and their ports; choose one with --port.") + "\n");
        return EXIT_NO_DEVICE;
    }

    Xmos_Device device;
    int result = device.open(wantedPort);
    if (result != 0)
    {
        Err(CantOpenDeviceText() + UsbErrorText(result) + "\n");
        return OpenFailureExit(result, result == LIBUSB_ERROR_NO_DEVICE ? EXIT_NO_DEVICE : EXIT_UPGRADE_FAILED);
    }

    // The image file: opened and checked here, read by the download.
    const wxString imagePath(request.imagePath.c_str(), *wxConvFileName);
    wxFile file;
    FirmwareCheckResult check = OpenFirmwareImage(file, imagePath);
    if (check == FirmwareCheckResult::Ok)
        check = CheckFirmwareImage(file, device.getPID());
    if (check != FirmwareCheckResult::Ok)
    {
        Err(FirmwareCheckLogLine(check) + "\n");
        return EXIT_IMAGE_REFUSED;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(file.Length());

    ShowDeviceAndImage(device, imagePath, length);
    if (!request.confirmed)
    {
        // On standard error: the question must reach the terminal even when
        // the output goes to a file.
        Err(_("Upgrade the firmware of this device? [y/N] "));
        std::string answer;
        if (!ReadInputLine(answer) || !IsYes(wxString::FromUTF8(answer.c_str())))
        {
            Err(_("Not started.") + wxString("\n"));
            return EXIT_UPGRADE_FAILED;
        }
    }

    result = device.claim_interface();
    if (result != 0)
    {
        Err(ClaimFailedText(device.getInterfaceNumber()) + UsbErrorText(result) + "\n");
        return EXIT_UPGRADE_FAILED;
    }

    // From the switch on, a stop signal no longer ends the program at once.
    StopSignals signals;
    if (signals.Count() > 0)
    {
        device.close();
        signals.EndAsSignalled();
    }
    const wxString portPath = device.getPortPath();
    device.xmos_dfu_resetintodfu();
    device.close();

    SwitchedUpgrade switched(signals, portPath);
    return switched.Run(file, length);
}
