// SPDX-License-Identifier: GPL-3.0-or-later
// What an upgrade procedure asks of the face that runs it (the window or the
// command line): to show each phase and step, to wait, to ask for consent,
// and to run the download. The procedure sends every request; the face only
// shows what happens and says how long and where it waits.
#ifndef QUVAR_UPGRADE_FACE_H
#define QUVAR_UPGRADE_FACE_H

#include <memory>
#include <optional>

#include <wx/string.h>

#include "download-loop.h"

class wxFile;
class Xmos_Device;
struct ApprovedImage;
struct UpgradeFailure;
enum class FirmwareCheckResult;

// The phases of an upgrade, in the order they may start: the JSON stream's
// phases, raised at the points the command line names them.
enum class UpgradePhase
{
    Check,    // before the image file is opened
    Recovery, // a device found in DFU mode: before it is made ready
    Switch,   // before the switch request
    Download, // before the download's first block
    Restart,  // before the restart request
    Confirm   // the restart request sent: the wait for the device's return
};

// The steps that have a line of their own.
enum class UpgradeStep
{
    Readiness, // a device found in DFU mode made ready for a download
    Switch,    // the switch into DFU mode and the device's return
    Download,  // the image sent
    Restart    // the device asked to restart
};

// What a wait is for; each pause names one.
enum class UpgradeWait
{
    ModeSwitch,  // after the switch request, before the first look
    DeviceRetry, // between two looks for any device after the switch
    DevicePoll,  // between two looks at the checked port after the switch
    Settle,      // after a failure in DFU mode, or after the restart's allowance, before the device is closed
    ConfirmPoll, // between two looks for the restarted device
    RestartStep  // one step of the restart's fixed allowance; the face shows its progress after it
};

// The choices by design in which the faces differ.
struct UpgradeManner
{
    enum class SwitchWait
    {
        AnyPortLookups,    // a pause, then lookups counting every device on any port
        CheckedPortPolling // quick looks at the checked port only
    };
    SwitchWait switchWait = SwitchWait::CheckedPortPolling;
    enum class RestartEnd
    {
        ConfirmOnPort, // the device closed at once, then looked for on its port until it is back
        FixedAllowance // the device kept open for the restart's steps and the settle pause; the face looks for it
    };
    RestartEnd restartEnd = RestartEnd::ConfirmOnPort;
    // Whether a device left unusable in DFU mode (not ready, or not the
    // checked one after the switch) gets the settling pause before it is
    // closed, as a failed download always does.
    bool settleBeforeClosingInDfuMode = false;
    // Whether the record keeps the length the checks approved as the image's
    // size, or the file's length when it was opened.
    bool sizeAsApproved = true;
    // The reason of an upgrade stopped by the face (Pause returned false, or
    // the download's stop); empty: the core's own one.
    wxString stoppedReason;
};

// What the restart after a download asks of the face; `quvar-dfu restart`
// has this part alone.
class RestartFace
{
public:
    virtual ~RestartFace();
    virtual void OnPhase(UpgradePhase phase) = 0;
    // A step starts; text is its line (without line break).
    virtual void OnStepBegins(UpgradeStep step, const wxString& text) = 0;
    // Waits milliseconds (scaled by WaitMs already) for the reason wait;
    // false when the upgrade is to stop.
    virtual bool Pause(UpgradeWait wait, unsigned int milliseconds) = 0;
};

class UpgradeFace : public RestartFace
{
public:
    // Runs the image checks on the open file against the device's product
    // ID; at once, unless the face runs them beside its work.
    virtual FirmwareCheckResult CheckImage(wxFile& file, int productId, ApprovedImage& approved);
    // The image passed its checks for device; the face shows both and says
    // whether the upgrade goes on. Nothing has been sent to the device yet.
    virtual bool Approve(Xmos_Device& device, const ApprovedImage& approved) = 0;
    // The device's DFU interface is claimed: its requests follow.
    virtual void OnClaimed(Xmos_Device& device) = 0;
    // A step is done; nextLine is the line that follows it (may be empty).
    virtual void OnStepDone(UpgradeStep step, const wxString& nextLine) = 0;
    // A step failed; the device, when in DFU mode, is still open.
    virtual void OnStepFailed(const UpgradeFailure& failure) = 0;
    // The device back from the switch, open in DFU mode: the face may keep
    // it (it then owns it, and back is left empty). Returns the device that
    // the upgrade goes on with.
    virtual Xmos_Device& Adopt(std::unique_ptr<Xmos_Device>& back);
    // Runs the download of the open file to the device; nullopt when it runs
    // elsewhere (holding the file as long as it needs it) and the face gives
    // its outcome to UpgradeProcedure::Resume.
    virtual std::optional<DownloadOutcome> Download(Xmos_Device& device, const std::shared_ptr<wxFile>& file,
                                                    const ApprovedImage& approved) = 0;
};

#endif
