// SPDX-License-Identifier: GPL-3.0-or-later
#include "download-loop.h"

#include <wx/file.h>
#include <wx/intl.h>

#include "dfu-protocol.h"
#include "dfu-status.h"
#include "firmware-image.h"
#include "image-digest.h"
#include "upgrade-texts.h"
#include "usb-error-text.h"
#include "xmos-device.h"

namespace
{

// The DFU requests go to the first interface in DFU mode.
constexpr unsigned int DFU_INTERFACE = 0;

DownloadOutcome Failure(wxFile& file, const wxString& reason, long long block = -1, int usbError = 0)
{
    file.Close();
    DownloadOutcome outcome{DownloadOutcome::Failed, reason};
    outcome.failedBlock = block;
    outcome.usbError = usbError;
    return outcome;
}

// Asks for the status after a download request; an empty text when the
// device took it, else the reason; usbError gets the libusb error of a
// failed request.
wxString CheckStatus(Xmos_Device& device, int& usbError)
{
    DfuStatusReply reply;
    const wxString failure = ReadDfuStatus(device, DFU_INTERFACE, reply);
    usbError = reply.usbError;
    if (!failure.empty())
        return failure;
    if (reply.status != dfu::OK)
        // TRANSLATORS: %i is the status code of the DFU standard that the device answered with.
        return wxString::Format(_("The device reported an error (DFU status %i)."),
                                static_cast<int>(reply.status));
    return wxString();
}

// Sends one 64-byte block and asks for the status; the empty text when the
// device took both.
wxString SendBlock(Xmos_Device& device, unsigned int blockNumber, unsigned char* block, int& usbError)
{
    const int result = device.dfu_download(DFU_INTERFACE, blockNumber, FIRMWARE_BLOCK_SIZE, block);
    if (result < 0)
    {
        usbError = result;
        return UsbErrorText(result);
    }
    if (result != static_cast<int>(FIRMWARE_BLOCK_SIZE))
        return _("The device accepted only part of a firmware block.");
    return CheckStatus(device, usbError);
}

} // namespace

DownloadObserver::~DownloadObserver() = default;

void DownloadObserver::OnEndingTransfer() {}

DownloadOutcome RunDownload(wxFile& file, const ApprovedImage& approved, Xmos_Device& device,
                            DownloadObserver& observer)
{
    unsigned char block[FIRMWARE_BLOCK_SIZE];
    const FirmwareBlockLayout layout = LayoutFirmwareBlocks(approved.length);

    // Firmware goes only to the DFU interface of a device in DFU mode; in
    // normal mode interface 0 is another function of the device.
    if (!device.isDfuMode())
        return Failure(file, NotInUpgradeModeText());
    if (layout.length == 0)
        return Failure(file, _("Invalid file."));
    // The checks approved a file of this length; one that has grown or shrunk
    // since is not the file they approved.
    if (file.Length() != static_cast<wxFileOffset>(approved.length))
        return Failure(file, FileChangedText());

    FirmwareBlockReader reader(file);
    ImageHasher sent;
    std::uint32_t bytesSent = 0;
    for (std::uint32_t blockNumber = 0; blockNumber < layout.wholeBlocks; ++blockNumber)
    {
        if (observer.StopRequested())
        {
            file.Close();
            // TRANSLATORS: the download was stopped before its end because the program is closing.
            return DownloadOutcome{DownloadOutcome::Stopped, _("Thread closed prematurely.")};
        }
        if (reader.Read(block, FIRMWARE_BLOCK_SIZE) < 0)
            return Failure(file, _("Failed to read the firmware file."), blockNumber);
        sent.Update(block, FIRMWARE_BLOCK_SIZE);
        int usbError = 0;
        const wxString failure = SendBlock(device, blockNumber, block, usbError);
        if (!failure.empty())
            return Failure(file, failure, blockNumber, usbError);
        bytesSent += FIRMWARE_BLOCK_SIZE;
        observer.OnProgress(bytesSent);
    }

    if (layout.remainder != 0)
    {
        if (reader.Read(block, layout.remainder) < 0)
            return Failure(file, _("Failed to read the firmware file."), layout.wholeBlocks);
        sent.Update(block, layout.remainder);
        int usbError = 0;
        const wxString failure = SendBlock(device, layout.wholeBlocks, block, usbError);
        if (!failure.empty())
            return Failure(file, failure, layout.wholeBlocks, usbError);
        observer.OnProgress(bytesSent + layout.remainder);
    }

    // The transfer ends only on the bytes the checks approved: a file
    // rewritten since, even to the same length, leaves it open, and the
    // device keeps its DFU mode and its old firmware's place.
    const long long endBlock = layout.wholeBlocks + (layout.remainder != 0 ? 1 : 0);
    if (sent.Finish() != approved.digest)
        return Failure(file, FileChangedText(), endBlock);

    // End of the transfer: a download request without data, block number 0.
    observer.OnEndingTransfer();
    const int result = device.dfu_download(DFU_INTERFACE, 0, 0, nullptr);
    if (result < 0)
        return Failure(file, UsbErrorText(result), endBlock, result);
    int usbError = 0;
    const wxString failure = CheckStatus(device, usbError);
    if (!failure.empty())
        return Failure(file, failure, endBlock, usbError);

    file.Close();
    return DownloadOutcome{DownloadOutcome::Completed, wxString()};
}
