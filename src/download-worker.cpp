// SPDX-License-Identifier: GPL-3.0-or-later
#include "download-worker.h"

#include <cstdint>

#include <wx/file.h>
#include <wx/intl.h>

#include "firmware-image.h"
#include "main-window.h"
#include "xmos-device.h"

// Sends a firmware image to a device over DFU on a detached thread and reports to the window
// through queued events. Entry reads the file block by block, and each download request is
// followed by a status request. The first failure posts one FAILED event and ends the run; a
// complete transfer ends in one COMPLETED event. workerThreadLock is held wherever the worker
// changes the window's workerThread or workerAlive.
wxDEFINE_EVENT(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxThreadEvent);

namespace
{

// The DFU requests go to the first interface in DFU mode.
constexpr unsigned int DFU_INTERFACE = 0;

} // namespace

MyWorkerThread::MyWorkerThread(MainWindow* window, wxFile* file, Xmos_Device* dfuDevice)
    : wxThread(wxTHREAD_DETACHED),
      firmwareFile(file),
      device(dfuDevice),
      mainWindow(window)
{
    // The window counts the worker as alive from construction on, before Entry has begun to run.
    wxCriticalSectionLocker locker(mainWindow->workerThreadLock);
    mainWindow->workerAlive = true;
}

MyWorkerThread::~MyWorkerThread()
{
    // The last touch of the window: once workerAlive is false the window may
    // release the file and be destroyed.
    wxCriticalSectionLocker locker(mainWindow->workerThreadLock);
    // Entry or Fail may have closed the file already; wxFile::Close does nothing then.
    firmwareFile->Close();
    mainWindow->workerThread = nullptr;
    mainWindow->workerAlive = false;
}

// Runs in the worker thread after Entry and before the detached object deletes itself. Only the
// pointer is cleared here: workerAlive stays true until the destructor is done with the window.
void MyWorkerThread::OnExit()
{
    wxCriticalSectionLocker locker(mainWindow->workerThreadLock);
    mainWindow->workerThread = nullptr;
}

wxThread::ExitCode MyWorkerThread::Entry()
{
    unsigned char block[FIRMWARE_BLOCK_SIZE];
    const FirmwareBlockLayout layout =
        LayoutFirmwareBlocks(static_cast<std::uint32_t>(firmwareFile->Length()));

    // An empty image ends here, before any request reaches the device.
    if (layout.length == 0)
    {
        Fail(_("Invalid file."));
        return 0;
    }

    std::uint32_t bytesSent = 0;
    for (std::uint32_t blockNumber = 0; blockNumber < layout.wholeBlocks; ++blockNumber)
    {
        // Asked between blocks only, so a request under way finishes before the thread gives up.
        if (TestDestroy())
        {
            Fail(_("Thread closed prematurely."));
            return 0;
        }
        if (ReadFirmwareBlock(*firmwareFile, block, FIRMWARE_BLOCK_SIZE) < 0)
        {
            Fail(_("Failed to read the firmware file."));
            return 0;
        }
        // SendBlock has posted the failure itself; another Fail here would send the window a
        // second event.
        if (!SendBlock(blockNumber, block))
            return 0;
        bytesSent += FIRMWARE_BLOCK_SIZE;
        PostProgress(bytesSent);
    }

    // With 3 whole blocks and a remainder of 10, the loop sends blocks 0 to 2, block 3 goes out
    // here, and progress ends at 3 * FIRMWARE_BLOCK_SIZE + 10.
    if (layout.remainder != 0)
    {
        if (ReadFirmwareBlock(*firmwareFile, block, layout.remainder) < 0)
        {
            Fail(_("Failed to read the firmware file."));
            return 0;
        }
        if (!SendBlock(layout.wholeBlocks, block))
            return 0;
        PostProgress(bytesSent + layout.remainder);
    }

    // End of the transfer: a download request without data, block number 0.
    const int result = device->dfu_download(DFU_INTERFACE, 0, 0, nullptr);
    if (result < 0)
    {
        Fail(MainWindow::GetLibUSBError(result));
        return 0;
    }
    // The device can still report an error after the last request, so completion is posted only
    // once this status is good.
    if (!CheckStatus())
        return 0;

    firmwareFile->Close();
    PostCompleted();
    return 0;
}

// The last, partly filled block goes out at full length too, so block must have room for
// FIRMWARE_BLOCK_SIZE bytes.
bool MyWorkerThread::SendBlock(unsigned int blockNumber, unsigned char* block)
{
    const int result = device->dfu_download(DFU_INTERFACE, blockNumber, FIRMWARE_BLOCK_SIZE, block);
    if (result < 0)
    {
        Fail(MainWindow::GetLibUSBError(result));
        return false;
    }
    return CheckStatus();
}

bool MyWorkerThread::CheckStatus()
{
    unsigned char status = 0;
    unsigned int pollTimeout = 0;
    unsigned char state = 0;
    unsigned char stringIndex = 0;
    const int result = device->dfu_getStatus(DFU_INTERFACE, &status, &pollTimeout, &state,
                                             &stringIndex);
    if (result < 0)
    {
        Fail(MainWindow::GetLibUSBError(result));
        return false;
    }
    // The status request itself can succeed and still carry the device's error from the download
    // before it.
    if (status != 0)
    {
        Fail(wxString::Format(_("The device reported an error (DFU status %i)."),
                              static_cast<int>(status)));
        return false;
    }
    return true;
}

void MyWorkerThread::PostProgress(unsigned int bytesSent)
{
    wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
    event.SetInt(static_cast<int>(bytesSent));
    Post(event);
}

void MyWorkerThread::PostCompleted()
{
    wxThreadEvent event(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxID_ANY);
    event.SetInt(0);
    Post(event);
}

// Closes the file before the event is queued, so the window's handler finds it closed. It does not
// stop the thread: the caller has to return.
void MyWorkerThread::Fail(const wxString& reason)
{
    firmwareFile->Close();
    wxThreadEvent event(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxID_ANY);
    event.SetInt(0);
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
