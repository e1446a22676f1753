// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread that streams a firmware image to a device in DFU mode.
#ifndef QUVAR_DOWNLOAD_WORKER_H
#define QUVAR_DOWNLOAD_WORKER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "firmware-image.h"

class wxFile;
class MainWindow;
class Xmos_Device;

// Posted once when the whole image has been sent and the transfer ended.
wxDECLARE_EVENT(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxThreadEvent);
// Posted once at the first failure; the event's string holds the reason, its
// extra long the block it failed at (-1 for none).
wxDECLARE_EVENT(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxThreadEvent);

// The progress events of the blocks confirmed within this time of the last
// queued progress event are held and then queued together, back to back, so
// that the window's thread wakes up once for several of them. A frame of a
// 60 Hz screen: the gauge moves as it would with each event queued at once,
// and the worker, which wakes the window's thread between two blocks while
// the device waits, does so at most once a frame.
constexpr std::chrono::milliseconds PROGRESS_BATCH_INTERVAL{16};

// Counts a worker in its window's workerAlive from before the toolkit's
// thread object is made until after it is gone: the first base of the
// worker, so that its destructor runs last, after the toolkit's own thread
// destructor. Until then the window does not take the worker for gone.
class WorkerPresence
{
protected:
    explicit WorkerPresence(MainWindow* window);
    ~WorkerPresence();
    WorkerPresence(const WorkerPresence&) = delete;
    WorkerPresence& operator=(const WorkerPresence&) = delete;

private:
    MainWindow* presenceWindow;
};

// Detached thread: runs the download loop (RunDownload) on the open file and
// reports to the window with queued events (progress: wxEVT_THREAD, ID_WORKER_EVENT, integer
// = file bytes sent). It closes the file on every path and shares the file
// object with the window until it is destroyed itself; it never opens,
// closes or resets the device.
// Every block the device confirmed gets its own progress event, in order;
// the events of blocks confirmed within PROGRESS_BATCH_INTERVAL of the last
// queued one wait for the next block's confirmation, the last block's event
// goes at once, and every held event is queued before the outcome event.
// A request that hangs until the request time limit holds back the events
// of at most one interval's blocks while it hangs.
// The window's stop request (MainWindow::workerStopRequested) ends the loop
// between two blocks and is reported as FAILED like any other failure.
class MyWorkerThread : private WorkerPresence, public wxThread
{
public:
    // approved: the length and digest the image checks approved.
    MyWorkerThread(MainWindow* window, std::shared_ptr<wxFile> file, const ApprovedImage& approved,
                   Xmos_Device* dfuDevice);
    ~MyWorkerThread() override;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    class EventObserver;

    // The window has asked the download to stop.
    bool StopRequested();
    void PostProgress(std::uint32_t bytesSent);
    void QueueHeldProgress();
    void PostCompleted();
    void PostFailed(const wxString& reason, long long failedBlock, int usbError);
    void Post(const wxThreadEvent& event);

    std::shared_ptr<wxFile> firmwareFile;
    ApprovedImage approved;
    Xmos_Device* device;
    MainWindow* mainWindow;
    // The progress events not queued yet, oldest first, and when the last
    // progress events were queued.
    std::vector<std::unique_ptr<wxThreadEvent>> heldProgress;
    std::chrono::steady_clock::time_point progressQueuedAt;
};

#endif
