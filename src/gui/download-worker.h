// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread that streams a firmware image to a device in DFU mode.
#ifndef QUVAR_DOWNLOAD_WORKER_H
#define QUVAR_DOWNLOAD_WORKER_H

#include <cstdint>
#include <memory>

#include <wx/event.h>
#include <wx/thread.h>

class wxFile;
class MainWindow;
class Xmos_Device;

// Posted once when the whole image has been sent and the transfer ended.
wxDECLARE_EVENT(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxThreadEvent);
// Posted once at the first failure; the event's string holds the reason.
wxDECLARE_EVENT(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxThreadEvent);

// Detached thread: runs the download loop (RunDownload) on the open file and
// reports to the window with queued events (progress: wxEVT_THREAD, ID_WORKER_EVENT, integer
// = file bytes sent). It closes the file on every path and shares the file
// object with the window until it is destroyed itself; it never opens,
// closes or resets the device.
// The window's stop request (MainWindow::workerStopRequested) ends the loop
// between two blocks and is reported as FAILED like any other failure.
class MyWorkerThread : public wxThread
{
public:
    // checkedLength: the file length the image checks approved.
    MyWorkerThread(MainWindow* window, std::shared_ptr<wxFile> file, std::uint32_t checkedLength,
                   Xmos_Device* dfuDevice);
    ~MyWorkerThread() override;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    class EventObserver;

    // The window has asked the download to stop.
    bool StopRequested();
    void PostProgress(unsigned int bytesSent);
    void PostCompleted();
    void PostFailed(const wxString& reason);
    void Post(const wxThreadEvent& event);

    std::shared_ptr<wxFile> firmwareFile;
    std::uint32_t length;
    Xmos_Device* device;
    MainWindow* mainWindow;
};

#endif
