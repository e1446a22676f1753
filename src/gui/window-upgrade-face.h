// SPDX-License-Identifier: GPL-3.0-or-later
// The window's face of the upgrade procedure: the steps in the log and the
// progress bar's phase, the waits in the window's own event loop (which a
// forced close ends), the checks beside it, and the download on the worker.
#ifndef QUVAR_WINDOW_UPGRADE_FACE_H
#define QUVAR_WINDOW_UPGRADE_FACE_H

#include "upgrade-face.h"

class MainWindow;
struct UpgradeOutcome;

class WindowUpgradeFace : public UpgradeFace
{
public:
    explicit WindowUpgradeFace(MainWindow& owner);

    // How the window runs the procedure.
    static UpgradeManner Manner();

    // The end of the procedure's part, as far as it came: nothing while the
    // download runs; else the failure's record, pause or box, or the
    // restart's box, and the controls.
    void End(const UpgradeOutcome& outcome);

    void OnPhase(UpgradePhase phase) override;
    void OnStepBegins(UpgradeStep step, const wxString& text) override;
    bool Pause(UpgradeWait wait, unsigned int milliseconds) override;
    FirmwareCheckResult CheckImage(wxFile& file, int productId, ApprovedImage& approved) override;
    bool Approve(Xmos_Device& device, const ApprovedImage& approved) override;
    void OnClaimed(Xmos_Device& device) override;
    void OnStepDone(UpgradeStep step, const wxString& nextLine) override;
    void OnStepFailed(const UpgradeFailure& failure) override;
    Xmos_Device& Adopt(std::unique_ptr<Xmos_Device>& back) override;
    std::optional<DownloadOutcome> Download(Xmos_Device& device, const std::shared_ptr<wxFile>& file,
                                            const ApprovedImage& approved) override;

private:
    MainWindow& window;
};

#endif
