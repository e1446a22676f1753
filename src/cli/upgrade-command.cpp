// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade on the command line: the core's upgrade procedure, step by
// step on one thread, with the command line's face, and the exit code of its
// outcome. Every request, wait and text comes from the core; only the way it
// is shown differs.
#include "upgrade-command.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/file.h>
#include <wx/intl.h>

#include "answer.h"
#include "argument-text.h"
#include "device-choice.h"
#include "display-text.h"
#include "download-loop.h"
#include "exit-codes.h"
#include "firmware-image.h"
#include "output.h"
#include "progress-display.h"
#include "restart-report.h"
#include "terminal.h"
#include "upgrade-all-command.h"
#include "upgrade-failure.h"
#include "upgrade-procedure.h"
#include "upgrade-report.h"
#include "upgrade-texts.h"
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

// The command line's face of the upgrade procedure: the steps' lines on
// standard output, the errors and advice on standard error, the phases and
// progress to the report, and from the claim on the stop signals, which
// its waits and the download watch.
class CommandLineUpgrade : public UpgradeFace, private DownloadObserver
{
public:
    CommandLineUpgrade(bool confirmed, const wxString& shownImagePath)
        : askFirst(!confirmed),
          imagePath(shownImagePath)
    {
    }

    // The exit code of the upgrade's outcome, after the advice it calls for.
    int ExitCode(const UpgradeOutcome& outcome)
    {
        switch (outcome.kind)
        {
        case UpgradeOutcome::Downloaded:
            return ShowRestartConfirmation(outcome.restart, versionBefore);
        case UpgradeOutcome::Failed:
            break;
        default:
            return EXIT_UPGRADE_FAILED;
        }
        const UpgradeFailure& failure = outcome.failure;
        if (failure.kind == UpgradeFailure::ImageRefused)
            return EXIT_IMAGE_REFUSED;
        if (failure.kind == UpgradeFailure::ClaimRefused)
            return EXIT_UPGRADE_FAILED;
        const int code = failure.kind == UpgradeFailure::OpenFailed
                             ? OpenFailureExit(failure.usbError, EXIT_UPGRADE_FAILED)
                             : EXIT_UPGRADE_FAILED;
        // A request has gone to the device: it may be left in DFU mode.
        Err("\n" + RecoveryAdvice() + "\n");
        return code;
    }

    void OnPhase(UpgradePhase phase) override
    {
        if (restart)
            restart->OnPhase(phase);
        else
            ReportPhase(PhaseName(phase));
    }

    bool Approve(Xmos_Device& device, const ApprovedImage& approved) override
    {
        ShowDeviceAndImage(device, imagePath, approved.length);
        ReportDeviceAndImage(device, approved);
        if (!askFirst)
            return true;
        // On standard error: the question must reach the terminal even when
        // the output goes to a file.
        Err(_("Upgrade the firmware of this device? [y/N] "));
        std::string answer;
        if (ReadInputLine(answer) && IsYes(answer))
            return true;
        NoteFailure(_("Not started."));
        Err(_("Not started.") + wxString("\n"));
        return false;
    }

    void OnClaimed(Xmos_Device& device) override
    {
        // From the switch on, a stop signal no longer ends the program at once.
        signals.emplace();
        if (signals->Count() > 0)
        {
            device.close();
            signals->EndAsSignalled();
        }
        restart.emplace(*signals);
        versionBefore = device.getVersion();
    }

    void OnStepBegins(UpgradeStep step, const wxString& text) override
    {
        // The switch's and the restart's lines wait for their "done.".
        if (step == UpgradeStep::Switch || step == UpgradeStep::Restart)
            Out(text);
        else
            Out(text + "\n");
    }

    void OnStepDone(UpgradeStep step, const wxString& nextLine) override
    {
        if (step == UpgradeStep::Readiness)
            Out(nextLine + "\n");
        else
            Out(StepDoneText() + "\n" + nextLine + "\n");
    }

    void OnStepFailed(const UpgradeFailure& failure) override
    {
        // A device found in DFU mode fails before any line of its own; its
        // request's error code stays out of the report.
        const bool lineOpen = failure.kind != UpgradeFailure::ImageRefused
                              && failure.kind != UpgradeFailure::ClaimRefused
                              && failure.kind != UpgradeFailure::NotReady;
        if (failure.kind != UpgradeFailure::NotReady)
            NoteUsbError(failure.usbError);
        if (lineOpen)
            Out(StepFailedText() + "\n");
        Err((failure.line.empty() ? ErrorPrefixText() + failure.reason : failure.line) + "\n");
        ErrDriverAdvice(failure.usbError, failure.usbStep);
        if (failure.kind == UpgradeFailure::DownloadFailed || failure.kind == UpgradeFailure::DownloadStopped)
            Err(UpgradeFailedText() + "\n");
    }

    bool Pause(UpgradeWait wait, unsigned int milliseconds) override
    {
        switch (wait)
        {
        case UpgradeWait::ConfirmPoll:
            return restart->Pause(wait, milliseconds);
        case UpgradeWait::Settle:
            // A stop signal cuts it short, and stops nothing.
            signals->Sleep(milliseconds);
            return true;
        default:
            return SecondSignalPause(milliseconds);
        }
    }

    std::optional<DownloadOutcome> Download(Xmos_Device& device, const std::shared_ptr<wxFile>& file,
                                            const ApprovedImage& approved) override
    {
        ProgressDisplay display(approved.length, StdoutIsTerminal());
        progress = &display;
        total = approved.length;
        const DownloadOutcome outcome = RunDownload(*file, approved, device, *this);
        display.BreakLine();
        progress = nullptr;
        return outcome;
    }

private:
    bool StopRequested() override
    {
        NoteSignals();
        return signals->Count() >= 2;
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

    // Waits; false when a second stop signal ends the upgrade. A signal that
    // came before the wait (during a lookup or a write) counts at once.
    bool SecondSignalPause(unsigned int milliseconds)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;)
        {
            NoteSignals();
            if (signals->Count() >= 2)
                return false;
            const Clock::time_point now = Clock::now();
            if (now >= end)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            signals->Sleep(static_cast<unsigned int>(left) + 1);
        }
    }

    // The first stop signal from the switch on: say what stopping now means.
    void NoteSignals()
    {
        if (warned || signals->Count() < 1)
            return;
        warned = true;
        if (progress != nullptr)
            progress->BreakLine();
        else
            Out("\n");
        ReportSignal(signals->Count(), wxString(_("Stopping now leaves the device in DFU mode.")) + " "
                                           + _("Send the signal again (press Ctrl+C again) to stop anyway."));
    }

    bool askFirst;
    wxString imagePath;
    std::optional<StopSignals> signals;
    std::optional<CommandLineRestart> restart;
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

    // The device comes back from the switch on the same port; other devices
    // don't count. A stop signal ends a wait as "Stopped by a signal.".
    UpgradeManner manner;
    manner.switchWait = UpgradeManner::SwitchWait::CheckedPortPolling;
    manner.stoppedReason = _("Stopped by a signal.");
    CommandLineUpgrade face(request.confirmed, imagePath);
    UpgradeProcedure procedure(device, std::make_shared<wxFile>(), UpgradeReportRecord(), manner, face);
    // The image file: opened by the bytes of its name as given.
    UpgradeImage image;
    image.bytes = request.imagePath;
    image.byBytes = true;
    return face.ExitCode(procedure.Start(image));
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
