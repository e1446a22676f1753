// SPDX-License-Identifier: GPL-3.0-or-later
// The Start procedure: from the press of Start to the running download.
#include "main-window.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "checked-device.h"
#include "download-worker.h"
#include "firmware-image.h"
#include "upgrade-failure.h"
#include "upgrade-history.h"
#include "upgrade-procedure.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "usb-error-text.h"
#include "window-upgrade-face.h"
#include "xmos-device.h"

namespace
{

// Pause after a log line, so that it shows before the next step.
constexpr unsigned int LOG_PAUSE_MS = 1;
// How often the window looks whether the image's checks have ended.
constexpr unsigned int CHECK_POLL_MS = 10;

} // namespace

void MainWindow::Wait(unsigned int documentedMs)
{
    WaitScaled(WaitMs(documentedMs));
}

void MainWindow::WaitScaled(unsigned int milliseconds)
{
    if (closePending)
        return;

    if (waitActive)
    {
        // Never nest waitLoop in itself; a wait inside a wait keeps the events
        // flowing through the loop that is already running.
        DispatchFor(milliseconds);
        return;
    }

    waitActive = true;
    waitDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    waitTimer.StartOnce(static_cast<int>(milliseconds));
    waitLoop.Run();
    waitTimer.Stop();
    waitActive = false;
}

void MainWindow::DispatchFor(unsigned int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!closePending)
    {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop == nullptr)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        loop->DispatchTimeout(static_cast<unsigned long>(left.count()));
    }
}

void MainWindow::LogDriverAdvice(int result, UsbStep step)
{
    const wxString advice = DriverAdvice(result, step);
    if (!advice.empty())
        LogLine(advice);
}

void MainWindow::ErrorExit(bool closeDevice, const wxString& failure)
{
    ReportPhase(UpgradeFailedText());
    if (!failure.empty())
        AddToHistory(UpgradeRecord::Failed, ErrorReason(failure));
    Wait(ERROR_PAUSE_MS);
    upgradeRunning = false;
    if (closeDevice)
        device->close();
    if (firmwareFile)
        firmwareFile->Close();
    EnableControl(ID_START_BUTTON, true);
    EnableControl(ID_CLOSE_BUTTON, true);
}

void MainWindow::OnStartButton(wxCommandEvent&)
{
    // The procedure runs from the event loop, after this handler has
    // returned: a click through the accessibility interface arrives as a
    // request the assistive tool waits on, and the procedure's waits would
    // hold it, and every later request, for seconds. A mouse click takes the
    // same way.
    if (upgradeRunning)
        return;
    EnableControl(ID_START_BUTTON, false);
    EnableControl(ID_CLOSE_BUTTON, false);
    upgradeRunning = true;
    CallAfter(&MainWindow::RunUpgradeProcedure);
}

FirmwareCheckResult MainWindow::CheckInBackground(wxFile& file, int productId, ApprovedImage& approved)
{
    // Every byte of the image is read and hashed: a large file takes seconds,
    // during which the window goes on answering.
    std::future<FirmwareCheckResult> checking = std::async(
        std::launch::async, [&file, productId, &approved] { return CheckFirmwareImage(file, productId, &approved); });
    while (!closePending && checking.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        Wait(CHECK_POLL_MS);
    return checking.get();
}

void MainWindow::RunUpgradeProcedure()
{
    // A close that came first has stopped everything.
    if (IsBeingDeleted())
        return;
    ProcedureScope scope(*this);
    // The last attempt's record is written before this one's begins.
    EndRestartWatch(NextUpgradeBeforeReturnText());
    historyWarning.clear();

    logText->AppendText("\n");
    logText->AppendText("\n");
    // TRANSLATORS: %s is the program's name, QUVAR DFU-Tool.
    logText->AppendText(wxString::Format(_("%s application started."), app->GetAppDisplayName()));
    Wait(LOG_PAUSE_MS);
    if (closePending)
    {
        ErrorExit(false, wxString());
        return;
    }

    // The image file: opened here, checked, then read and closed by the
    // worker, which holds the object as long as it needs it.
    historyRecord = UpgradeRecord();
    historyRecord.program = "quvar-dfu-tool";
    historyRecord.imagePath = firmwarePathText->GetValue();
    firmwareFile = std::make_shared<wxFile>();

    NewProcedure();
    UpgradeImage image;
    image.path = firmwarePathText->GetValue();
    upgradeFace->End(upgradeProcedure->Start(image));
}

void MainWindow::NewProcedure()
{
    // The last attempt's procedure goes; a worker still ending holds what it
    // needs of it.
    upgradeProcedure.reset();
    upgradeFace = std::make_unique<WindowUpgradeFace>(*this);
    upgradeProcedure = std::make_unique<UpgradeProcedure>(*device, firmwareFile, historyRecord,
                                                          WindowUpgradeFace::Manner(), *upgradeFace);
}

void MainWindow::StartDownload(const std::shared_ptr<wxFile>& file, const ApprovedImage& approved)
{
    if (Write_dfu_image(file, approved) < 0)
    {
        LogLine(UpgradeFailedText());
        ErrorExit(true, UpgradeFailedText());
    }
}

int MainWindow::Write_dfu_image(const std::shared_ptr<wxFile>& file, const ApprovedImage& approved)
{
    const std::uint32_t length = approved.length;
    if (!file->IsOpened())
    {
        LogLine(_("Error: Failed to open input data file."));
        Wait(ERROR_PAUSE_MS);
        return -1;
    }

    if (length == 0)
        return -1;

    LogLine(DownloadingImageText(length));
    ReportPhase(DownloadingImageText(length));
    Wait(LOG_PAUSE_MS);

    // A close during the pause has ended the procedure: no worker starts.
    // A worker is made only to run at once, so that a close finds it either
    // absent or running, and its stop request always reaches a loop.
    if (closePending)
        return -1;

    MyWorkerThread* worker = new MyWorkerThread(this, file, approved, device);
    if (worker->Create() != wxTHREAD_NO_ERROR)
    {
        delete worker;
        return -1;
    }
    workerThread = worker;
    if (worker->Run() != wxTHREAD_NO_ERROR)
    {
        delete worker;
        return -1;
    }
    return 0;
}
