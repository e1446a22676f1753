// SPDX-License-Identifier: GPL-3.0-or-later
// The handling of the download worker's events.
#include "main-window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>

#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "download-loop.h"
#include "firmware-image.h"
#include "upgrade-procedure.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "usb-error-text.h"
#include "window-upgrade-face.h"
#include "xmos-device.h"

namespace
{

// How often the window looks whether the record has been written.
constexpr unsigned int HISTORY_POLL_MS = 10;

} // namespace

void MainWindow::ShowMessage(const wxString& message, const wxString& caption)
{
    if (closePending)
        return;
    // The box wxMessageBox shows for wxOK, kept at hand while it is up.
    wxMessageDialog box(this, message, caption, wxOK | wxICON_INFORMATION);
    shownMessage = &box;
    box.ShowModal();
    shownMessage = nullptr;
}

void MainWindow::AddToHistory(UpgradeRecord::Outcome outcome, const wxString& failure, long long failedBlock)
{
    historyRecord.outcome = outcome;
    historyRecord.failure = failure;
    historyRecord.failedBlock = failedBlock;
    // Another process may hold the history's lock for a while, and the disk
    // may be slow: the record is written beside the event loop, and the
    // window goes on answering meanwhile (without scanning: see OnTimer).
    // The record may be due from a scan pass, outside any upgrade handler:
    // a close meanwhile waits for the record, then the window goes.
    ProcedureScope scope(*this);
    addingToHistory = true;
    std::future<wxString> adding =
        std::async(std::launch::async, [record = historyRecord] { return AppendUpgradeRecord(record); });
    while (!closePending && adding.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        Wait(HISTORY_POLL_MS);
    const wxString warning = adding.get();
    addingToHistory = false;
    if (warning.empty())
        return;
    if (upgradeRunning)
        LogLine(warning);
    else
        historyWarning = warning;
}

void MainWindow::WatchForRestartedDevice()
{
    RestartWatch watch;
    watch.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs(RESTART_CONFIRM_LIMIT_MS));
    restartWatch = watch;
}

void MainWindow::NoteRestartSeen(bool opened)
{
    if (!restartWatch)
        return;
    const RestartConfirmation seen = opened ? RestartSeenIn(*device, checkedDevice) : RestartConfirmation();
    if (seen.kind != RestartConfirmation::BackInNormalMode)
    {
        restartWatch->lastSeen = seen;
        restartWatch->looked = true;
        return;
    }
    // "completed": the device came back running its firmware.
    restartWatch.reset();
    historyRecord.firmwareAfter = seen.firmwareVersion;
    AddToHistory(UpgradeRecord::Completed);
}

void MainWindow::CheckRestartWatchLimit()
{
    // A box left open past the limit is no sign that the device did not
    // come back: the watch ends only after a pass has looked for it.
    if (!restartWatch || !restartWatch->looked || std::chrono::steady_clock::now() < restartWatch->deadline)
        return;
    EndRestartWatch(restartWatch->lastSeen.kind == RestartConfirmation::StillInDfuMode ? StillInUpgradeModeText()
                                                                                          : NotBackInTimeText());
}

void MainWindow::EndRestartWatch(const wxString& reason)
{
    if (!restartWatch)
        return;
    restartWatch.reset();
    AddToHistory(UpgradeRecord::Failed, reason);
}

void MainWindow::OnWorkerEvent(wxThreadEvent& event)
{
    if (workerStopped)
        return;
    // The unsigned count of bytes sent, which may pass 2^31.
    const std::uint32_t bytesSent = static_cast<std::uint32_t>(event.GetInt());
    if (bytesSent == 0)
        return;
    const int position = static_cast<int>(bytesSent / FIRMWARE_BLOCK_SIZE);
    progressGauge->SetValue(std::min(position, progressGauge->GetRange()));
}

void MainWindow::OnWorkerCompletion(wxThreadEvent&)
{
    if (workerStopped)
        return;
    ProcedureScope scope(*this);
    DownloadOutcome completed{DownloadOutcome::Completed, wxString(), 0, -1};
    const UpgradeOutcome outcome = ResumableProcedure().Resume(completed, *device);
    upgradeFace->End(outcome);
}

void MainWindow::OnWorkerFailed(wxThreadEvent& event)
{
    if (workerStopped)
        return;
    ProcedureScope scope(*this);
    DownloadOutcome failed{DownloadOutcome::Failed, event.GetString(), event.GetInt(), event.GetExtraLong()};
    const UpgradeOutcome outcome = ResumableProcedure().Resume(failed, *device);
    upgradeFace->End(outcome);
}

UpgradeProcedure& MainWindow::ResumableProcedure()
{
    // A download that no Start of this window began (a harness runs the
    // worker on its own) ends through a procedure of its own.
    if (!upgradeProcedure)
        NewProcedure();
    return *upgradeProcedure;
}

void MainWindow::FinishDoneUpgrade()
{
    ShowMessage(DownloadDoneMessage(),
                // TRANSLATORS: caption of the message box at the end of a successful upgrade.
                _("Download complete"));

    upgradeRunning = false;
    EnableControl(ID_START_BUTTON, true);
    EnableControl(ID_CLOSE_BUTTON, true);
    ReleaseFirmwareFile();
}

void MainWindow::LogFailedUpgrade(const wxString& reason, bool stepLineOpen, int usbError)
{
    if (stepLineOpen)
        logText->AppendText(StepFailedText());
    logText->AppendText("\n");
    logText->AppendText(ErrorPrefixText());
    logText->AppendText(reason);
    logText->AppendText("\n");
    const wxString advice = DriverAdvice(usbError, UsbStep::Request);
    if (!advice.empty())
        logText->AppendText(advice + "\n");
    logText->AppendText("\n");
    logText->AppendText(UpgradeFailedText());
    ReportPhase(UpgradeFailedText());
}

void MainWindow::FinishFailedUpgrade(const wxString& reason, long long failedBlock)
{
    progressGauge->SetValue(0);
    AddToHistory(UpgradeRecord::Failed, reason, failedBlock);

    ShowMessage(RecoveryAdvice(),
                // TRANSLATORS: caption of the message box after a failed upgrade.
                _("Upgrade failed"));

    upgradeRunning = false;
    EnableControl(ID_START_BUTTON, true);
    EnableControl(ID_CLOSE_BUTTON, true);
    ReleaseFirmwareFile();
}
