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

#include "answer.h"
#include "argument-text.h"
#include "checked-device.h"
#include "device-choice.h"
#include "device-list.h"
#include "display-text.h"
#include "download-loop.h"
#include "exit-codes.h"
#include "firmware-image.h"
#include "output.h"
#include "progress-display.h"
#include "restart-report.h"
#include "upgrade-all-command.h"
#include "terminal.h"
#include "upgrade-failure.h"
#include "upgrade-report.h"
#include "upgrade-steps.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "usb-error-text.h"
#include "xmos-device.h"

namespace
{

// The device and the image, as the window's device group shows them. The
// device's strings are shown without their control characters (imagePath
// comes without them), and the values start in one column of terminal cells.
void ShowDeviceAndImage(Xmos_Device& device, const wxString& imagePath, std::uint32_t length)
{
    const wxUniChar replacement = TerminalReplacement();
    const auto shown = [replacement](const wxString& text) { return DisplayText(text, replacement); };
    const std::vector<std::pair<wxString, wxString>> fields = {
        {_("Port:"), device.getPortPath()},
        {_("Manufacturer:"), shown(device.getManufacturer())},
        {_("Product:"), shown(device.getProduct())},
        {_("Current firmware:"), device.getVersion()},
        {"VID/PID:", device.getVID()},
        {_("Serial number:"), shown(device.getSerialNumber())},
        {_("Firmware image:"), wxString::Format(_("%s (%lu bytes)"), imagePath, static_cast<unsigned long>(length))},
    };
    size_t width = 0;
    for (const auto& field : fields)
        width = std::max(width, TerminalColumns(field.first));
    for (const auto& field : fields)
        Out(field.first + wxString(' ', width + 2 - TerminalColumns(field.first)) + field.second + "\n");
}

// The upgrade from the switch into DFU mode on: the waits watch the stop
// signals, and every failure ends with the recovery advice.
class SwitchedUpgrade : public DownloadObserver
{
public:
    SwitchedUpgrade(StopSignals& stopSignals, const CheckedDevice& device, const wxString& firmwareBefore)
        : signals(stopSignals),
          checked(device),
          versionBefore(firmwareBefore)
    {
    }

    // After the switch request: the device's return in DFU mode, then the
    // download.
    int Run(wxFile& file, const ApprovedImage& approved)
    {
        Out(EnteringUpgradeModeText());
        // The device comes back on the same port; other devices don't count.
        // It is looked for again and again, and taken as soon as it is there.
        Xmos_Device device;
        const SwitchedDevice back =
            AwaitSwitchedDeviceOnPort(device, checked, [this](unsigned int milliseconds) { return !Pause(milliseconds); });
        switch (back.kind)
        {
        case SwitchedDevice::Ready:
            break;
        case SwitchedDevice::Stopped:
            return Interrupted();
        case SwitchedDevice::NotOne:
            return StepFailed(DeviceCountText(back.count));
        case SwitchedDevice::OpenFailed:
        {
            NoteUsbError(back.usbError);
            Out(StepFailedText() + "\n");
            ErrFailureLine(SwitchedFailure(back, device.getInterfaceNumber()));
            ErrDriverAdvice(back.usbError, UsbStep::Open);
            const int code = OpenFailureExit(back.usbError, EXIT_UPGRADE_FAILED);
            return Failed(code);
        }
        case SwitchedDevice::NotUsable:
            return StepFailed(back.reason);
        case SwitchedDevice::ClaimFailed:
        {
            NoteUsbError(back.usbError);
            Out(StepFailedText() + "\n");
            ErrFailureLine(SwitchedFailure(back, device.getInterfaceNumber()));
            ErrDriverAdvice(back.usbError, UsbStep::Claim);
            return Failed(EXIT_UPGRADE_FAILED);
        }
        }
        Out(StepDoneText() + "\n" + UpgradeDeviceOpenedText() + "\n");
        return Download(device, file, approved);
    }

    // A device in DFU mode already, its interface claimed: no switch, the
    // device brought back to where a download begins.
    int RunInDfuMode(Xmos_Device& device, wxFile& file, const ApprovedImage& approved)
    {
        ReportPhase("recovery");
        Out(AlreadyInUpgradeModeText() + "\n");
        int requestError = 0;
        const wxString notReady = ReadyWithoutSwitch(device, requestError);
        if (!notReady.empty())
        {
            NoteFailure(notReady);
            Err(ErrorPrefixText() + notReady + "\n");
            ErrDriverAdvice(requestError, UsbStep::Request);
            device.close();
            return Failed(EXIT_UPGRADE_FAILED);
        }
        Out(UpgradeDeviceOpenedText() + "\n");
        return Download(device, file, approved);
    }

private:
    int Download(Xmos_Device& device, wxFile& file, const ApprovedImage& approved)
    {
        ReportPhase("download");
        Out(DownloadingImageText(approved.length) + "\n");
        ProgressDisplay display(approved.length, StdoutIsTerminal());
        progress = &display;
        total = approved.length;
        const DownloadOutcome outcome = RunDownload(file, approved, device, *this);
        display.BreakLine();
        progress = nullptr;

        if (outcome.kind != DownloadOutcome::Completed)
        {
            NoteUsbError(outcome.usbError);
            NoteFailedBlock(outcome.failedBlock);
            Out(StepFailedText() + "\n");
            const wxString reason =
                outcome.kind == DownloadOutcome::Stopped ? _("Stopped by a signal.") : outcome.reason;
            NoteFailure(reason);
            Err(ErrorPrefixText() + reason + "\n");
            ErrDriverAdvice(outcome.usbError, UsbStep::Request);
            Err(UpgradeFailedText() + "\n");
            signals.Sleep(WaitMs(SETTLE_PAUSE_MS));
            device.close();
            return Failed(EXIT_UPGRADE_FAILED);
        }

        Out(StepDoneText() + "\n" + DownloadCompleteText() + "\n");
        // The image is in; a stop signal now only cuts the wait for the
        // device's return short.
        return RestartAndConfirm(device, checked, versionBefore, signals);
    }

public:
    bool StopRequested() override
    {
        NoteSignals();
        return signals.Count() >= 2;
    }

    void OnProgress(std::uint32_t bytesSent) override
    {
        if (progress != nullptr)
            progress->Update(bytesSent);
        ReportProgress(bytesSent, total);
    }

    void OnEndingTransfer() override
    {
        ReportPhase("end");
    }

private:
    // Waits; false when a second stop signal ends the upgrade. A signal that
    // came before the wait (during a lookup or a write) counts at once.
    bool Pause(unsigned int milliseconds)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;)
        {
            NoteSignals();
            if (signals.Count() >= 2)
                return false;
            const Clock::time_point now = Clock::now();
            if (now >= end)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            signals.Sleep(static_cast<unsigned int>(left) + 1);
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
        ReportSignal(signals.Count(), wxString(_("Stopping now leaves the device in DFU mode.")) + " "
                                          + _("Send the signal again (press Ctrl+C again) to stop anyway."));
    }

    int Interrupted()
    {
        return StepFailed(_("Stopped by a signal."));
    }

    // The step's line ends in "failed."; the reason (without "Error: ") goes
    // to standard error and to the report.
    int StepFailed(const wxString& reason)
    {
        NoteFailure(reason);
        Out(StepFailedText() + "\n");
        Err(ErrorPrefixText() + reason + "\n");
        return Failed(EXIT_UPGRADE_FAILED);
    }

    static int Failed(int code)
    {
        Err("\n" + RecoveryAdvice() + "\n");
        return code;
    }

    StopSignals& signals;
    CheckedDevice checked;
    wxString versionBefore;
    ProgressDisplay* progress = nullptr;
    std::uint32_t total = 0;
    bool warned = false;
};

// The upgrade from the device's choice on; the image's name as shown.
int UpgradeSteps(const UpgradeRequest& request, const wxString& imagePath)
{
    const wxString wantedPort = wxString::FromUTF8(request.portPath.c_str());
    Xmos_Device device;
    const int openExit = OpenChosenDevice(wantedPort, device);
    if (openExit >= 0)
        return openExit;
    NoteDevice(device);

    // The image file: opened by the bytes of its name as given, checked here
    // and read by the download, which sends only the bytes checked here.
    ReportPhase("check");
    wxFile file;
    ApprovedImage approved;
    FirmwareCheckResult check = OpenFirmwareImage(file, request.imagePath);
    if (check == FirmwareCheckResult::Ok)
    {
        NoteImageSize(file.Length());
        check = CheckFirmwareImage(file, device.getPID(), &approved);
    }
    if (check != FirmwareCheckResult::Ok)
    {
        ErrFailureLine(ImageFailure(check));
        return EXIT_IMAGE_REFUSED;
    }
    const std::uint32_t length = approved.length;

    ShowDeviceAndImage(device, imagePath, length);
    ReportDeviceAndImage(device, approved);
    if (!request.confirmed)
    {
        // On standard error: the question must reach the terminal even when
        // the output goes to a file.
        Err(_("Upgrade the firmware of this device? [y/N] "));
        std::string answer;
        const bool yes = ReadInputLine(answer) && IsYes(answer);
        if (!yes)
        {
            NoteFailure(_("Not started."));
            Err(_("Not started.") + wxString("\n"));
            return EXIT_UPGRADE_FAILED;
        }
    }

    if (!ClaimDfuInterface(device))
        return EXIT_UPGRADE_FAILED;

    // From the switch on, a stop signal no longer ends the program at once.
    StopSignals signals;
    if (signals.Count() > 0)
    {
        device.close();
        signals.EndAsSignalled();
    }
    SwitchedUpgrade upgrade(signals, CheckedDeviceOf(device), device.getVersion());
    // A device left in DFU mode (an upgrade stopped before its end) takes no
    // switch: the request is meant for a device running its firmware.
    if (device.isDfuMode())
        return upgrade.RunInDfuMode(device, file, approved);
    ReportPhase("switch");
    SwitchIntoDfuMode(device);
    return upgrade.Run(file, approved);
}

} // namespace

int RunUpgrade(const UpgradeRequest& request)
{
    // Nobody is asked in JSON mode: a program reads it.
    if (request.json && !request.confirmed)
        return ReportJsonNeedsYes();
    if (!request.confirmed && !StdinIsTerminal())
    {
        Err(wxString(_("Not started: standard input is no terminal, so nobody can confirm the upgrade."))
            + "\n" + _("Add --yes to upgrade without being asked.") + "\n");
        return EXIT_USAGE;
    }
    if (request.all)
        return RunUpgradeAll(request);

    // The report keeps the path as given, and the system's bytes of it; the
    // terminal shows it without the control characters a name may hold too.
    const wxString imagePath = ArgumentText(request.imagePath);
    BeginUpgradeReport(request.json, imagePath, request.imagePath);
    return EndUpgradeReport(UpgradeSteps(request, DisplayText(imagePath, TerminalReplacement())));
}
