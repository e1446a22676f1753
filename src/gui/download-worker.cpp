// SPDX-License-Identifier: GPL-3.0-or-later
#include "download-worker.h"

#include <cstdint>

#include <wx/file.h>

#include "download-loop.h"
#include "main-window.h"

wxDEFINE_EVENT(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxThreadEvent);

// Turns the loop's questions and progress into the window's stop request
// and progress events.
class MyWorkerThread::EventObserver : public DownloadObserver
{
public:
    explicit EventObserver(MyWorkerThread& thread) : worker(thread) {}

    bool StopRequested() override { return worker.StopRequested(); }
    void OnProgress(std::uint32_t bytesSent) override { worker.PostProgress(bytesSent); }

private:
    MyWorkerThread& worker;
};

WorkerPresence::WorkerPresence(MainWindow* window) : presenceWindow(window)
{
    wxCriticalSectionLocker locker(presenceWindow->workerThreadLock);
    ++presenceWindow->workerAlive;
}

WorkerPresence::~WorkerPresence()
{
    // The last touch of the window, after the toolkit's thread object is
    // gone: once workerAlive is back to 0 the window may be destroyed.
    wxCriticalSectionLocker locker(presenceWindow->workerThreadLock);
    --presenceWindow->workerAlive;
}

MyWorkerThread::MyWorkerThread(MainWindow* window, std::shared_ptr<wxFile> file,
                               const ApprovedImage& approvedImage, Xmos_Device* dfuDevice)
    : WorkerPresence(window),
      wxThread(wxTHREAD_DETACHED),
      firmwareFile(std::move(file)),
      approved(approvedImage),
      device(dfuDevice),
      mainWindow(window)
{
}

MyWorkerThread::~MyWorkerThread()
{
    // The file object goes with the worker's own reference.
    wxCriticalSectionLocker locker(mainWindow->workerThreadLock);
    firmwareFile->Close();
    // A worker that ends late leaves the next one's place alone.
    if (mainWindow->workerThread == this)
        mainWindow->workerThread = nullptr;
}

void MyWorkerThread::OnExit()
{
    wxCriticalSectionLocker locker(mainWindow->workerThreadLock);
    if (mainWindow->workerThread == this)
        mainWindow->workerThread = nullptr;
}

bool MyWorkerThread::StopRequested()
{
    // The window asks through its own flag and never calls into this object,
    // which deletes itself when it ends; TestDestroy still honours a Delete
    // by the toolkit itself.
    return mainWindow->workerStopRequested.load() || TestDestroy();
}

wxThread::ExitCode MyWorkerThread::Entry()
{
    EventObserver observer(*this);
    // The loop has closed the file before it returns.
    const DownloadOutcome outcome = RunDownload(*firmwareFile, approved, *device, observer);
    // Every confirmed block's progress reaches the window before the outcome.
    QueueHeldProgress();
    if (outcome.kind == DownloadOutcome::Completed)
        PostCompleted();
    else
        PostFailed(outcome.reason, outcome.failedBlock, outcome.usbError);
    return 0;
}

void MyWorkerThread::PostProgress(std::uint32_t bytesSent)
{
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, ID_WORKER_EVENT);
    // The int carries the unsigned count's 32 bits; the window reads them
    // back as unsigned.
    event->SetInt(static_cast<int>(bytesSent));
    heldProgress.push_back(std::move(event));
    // The last block's event goes at once: the gauge is full while the
    // device is asked to end the transfer.
    const auto now = std::chrono::steady_clock::now();
    if (bytesSent == approved.length || now - progressQueuedAt >= PROGRESS_BATCH_INTERVAL)
    {
        QueueHeldProgress();
        progressQueuedAt = now;
    }
}

void MyWorkerThread::QueueHeldProgress()
{
    // Back to back, so that the window's thread finds them all queued when
    // it wakes up for the first. The events carry no text to copy.
    for (std::unique_ptr<wxThreadEvent>& event : heldProgress)
        wxQueueEvent(mainWindow, event.release());
    heldProgress.clear();
}

void MyWorkerThread::PostCompleted()
{
    wxThreadEvent event(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxID_ANY);
    event.SetInt(0);
    Post(event);
}

void MyWorkerThread::PostFailed(const wxString& reason, long long failedBlock, int usbError)
{
    wxThreadEvent event(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxID_ANY);
    event.SetInt(usbError);
    event.SetExtraLong(static_cast<long>(failedBlock));
    event.SetString(reason);
    Post(event);
}

void MyWorkerThread::Post(const wxThreadEvent& event)
{
    // The window outlives the worker: a close that can't be refused waits
    // for the worker to end before it destroys the window. The clone carries
    // its own copy of the text.
    wxQueueEvent(mainWindow, event.Clone());
}
