// SPDX-License-Identifier: GPL-3.0-or-later
// The download of a checked firmware image to a device in DFU mode, free of
// any window: both the window's worker thread and the command line run it.
#ifndef QUVAR_DOWNLOAD_LOOP_H
#define QUVAR_DOWNLOAD_LOOP_H

#include <cstdint>

#include <wx/string.h>

class wxFile;
class Xmos_Device;
struct ApprovedImage;

// What the loop tells its runner while it works. Called on the loop's own
// thread.
class DownloadObserver
{
public:
    virtual ~DownloadObserver();
    // Asked before every whole block; true ends the download there, between
    // two blocks, with DownloadOutcome::Stopped.
    virtual bool StopRequested() = 0;
    // After every block the device has taken: the file bytes sent so far.
    virtual void OnProgress(std::uint32_t bytesSent) = 0;
    // After the last block, before the request that ends the transfer.
    virtual void OnEndingTransfer();
};

struct DownloadOutcome
{
    enum Kind
    {
        Completed, // every block and the end of the transfer were taken
        Failed,    // the device, the bus or the file failed; see reason
        Stopped    // the runner asked to stop; reason holds the stop text
    };
    Kind kind;
    // The translated reason of a failure or stop, without "Error: "; empty
    // when completed.
    wxString reason;
    // The libusb error code of a failed request; 0 when the failure was none.
    int usbError = 0;
    // The block the download failed at, numbered from 0; the request that
    // ends the transfer counts as the block after the last. -1 when the
    // download did not fail at a block (completed, stopped, or refused
    // before its first).
    long long failedBlock = -1;
};

// Sends the open file, positioned at offset 0 and checked, in 64-byte
// DFU_DNLOAD blocks numbered from 0, each followed by DFU_GETSTATUS; the
// last partial block is padded with zeros. Ends the transfer with a
// DFU_DNLOAD without data, block number 0, and a last DFU_GETSTATUS. Stops
// at the first failure: nothing is sent after it. A block counts as taken
// only when the device reports all its 64 bytes and a whole status reply
// with status OK. approved is what the image checks approved: exactly its
// length in bytes is sent, a file whose length differs from it when the loop
// starts is refused unsent, and the transfer is ended only when the digest
// of the bytes sent equals the approved digest; otherwise the loop fails
// before the end of the transfer. Nothing at all is sent to a device that is
// not in DFU mode. The file is closed on every path before the function
// returns; the device is neither opened, closed nor reset.
DownloadOutcome RunDownload(wxFile& file, const ApprovedImage& approved, Xmos_Device& device,
                            DownloadObserver& observer);

#endif
