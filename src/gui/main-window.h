// SPDX-License-Identifier: GPL-3.0-or-later
// The program's only top-level window and the state the upgrade shares.
#ifndef QUVAR_MAIN_WINDOW_H
#define QUVAR_MAIN_WINDOW_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <wx/evtloop.h>
#include <wx/file.h>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "checked-device.h"
#include "firmware-image.h"
#include "restart-confirmation.h"
#include "upgrade-history.h"

class wxApp;
class wxGauge;
class wxMessageDialog;
class wxStaticText;
class wxTextCtrl;
class MyWorkerThread;
class UpgradeProcedure;
class WindowUpgradeFace;
class Xmos_Device;
enum class UsbStep;

// Window and event IDs.
enum
{
    ID_OPEN_MENU = 6000,
    ID_BROWSE_BUTTON = 6001,
    ID_START_BUTTON = 6002,
    ID_CLOSE_BUTTON = 6003,
    ID_TIMER = 6004,
    ID_TIMER2 = 6005,
    ID_WORKER_EVENT = 6006
};

// Shows the connected device, lets the user choose a firmware image and runs
// the upgrade. The members are public: the download worker reaches the
// worker pointer and its lock directly, and so can a test harness.
class MainWindow : public wxFrame
{
public:
    MainWindow(wxApp* app, int id, const wxString& title);
    ~MainWindow() override;

    void SetFirmwareFile(wxString& path);

    // Device detection (scan timer).
    void Scan();
    int FindXMOSDevice();

    // The user text of a libusb error code; reads no window state, so the
    // download worker calls it from its own thread.
    static wxString GetLibUSBError(int code);

    // Upgrade procedure.
    // Waits as long as the named wait of upgrade-timing.h runs (WaitMs).
    void Wait(unsigned int documentedMs);
    // The image's checks, run beside the event loop; the window stays live.
    FirmwareCheckResult CheckInBackground(wxFile& file, int productId, ApprovedImage& approved);
    // Starts the worker on the checked file and what the checks approved.
    int Write_dfu_image(const std::shared_ptr<wxFile>& file, const ApprovedImage& approved);
    // Write_dfu_image, and the error exit when the worker does not run.
    void StartDownload(const std::shared_ptr<wxFile>& file, const ApprovedImage& approved);

    // The Start procedure, from the press of Start to the running download;
    // run from the event loop after OnStartButton.
    void RunUpgradeProcedure();

    // Event handlers.
    void OnBrowseButton(wxCommandEvent& event);
    void OnStartButton(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnTimer2Timeout(wxTimerEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnWorkerEvent(wxThreadEvent& event);
    void OnWorkerCompletion(wxThreadEvent& event);
    void OnWorkerFailed(wxThreadEvent& event);

    // The running worker, set when it starts and cleared by the worker under
    // workerThreadLock as it ends. Nothing calls into it: a detached thread
    // deletes itself when it ends, and asking it to stop goes through
    // workerStopRequested.
    MyWorkerThread* workerThread;
    wxCriticalSection workerThreadLock;
    wxGUIEventLoop waitLoop;
    wxGauge* progressGauge;
    wxApp* app;
    wxTextCtrl* logText;
    wxTimer* scanTimer;
    wxTextCtrl* firmwarePathText;
    wxStaticText* manufacturerValue;
    wxStaticText* productValue;
    wxStaticText* firmwareVersionValue;
    wxStaticText* vidPidValue;
    wxStaticText* serialNumberValue;
    Xmos_Device* device;
    bool upgradeRunning;
    // A record is being written to the history beside the event loop: the
    // scan waits meanwhile.
    bool addingToHistory = false;

    // How many worker objects exist, each counted from its construction to
    // the end of its destructor (the last moment it touches this window):
    // a count, so that a worker that ends late can't take the next one's
    // place away. Guarded by workerThreadLock.
    int workerAlive;
    // Asks a running worker to stop between two blocks; read by the worker's
    // download loop. Set once, by a close: no worker starts after it.
    std::atomic<bool> workerStopRequested;
    // Result of the libusb initialisation; without it no scan touches libusb.
    bool usbReady;
    // The one-shot timer of Wait (ID_TIMER2), reused by every wait.
    wxTimer waitTimer;
    // True while Wait runs waitLoop.
    bool waitActive;
    // When the running wait is due to end, on the monotonic clock, which no
    // change of the time of day moves. The scan timer, which fires every
    // 500 ms in every event loop, ends a wait whose timer event has not come
    // by then, so that no lost timer event can hold an upgrade forever.
    std::chrono::steady_clock::time_point waitDeadline;
    // How many upgrade handlers (Start procedure, outcome handlers) are on
    // the stack; a close that can't be refused waits for them to unwind.
    int procedureDepth;
    // A close that can't be refused arrived while an upgrade handler was on
    // the stack: waits end at once, no message box is shown, no worker is
    // started, and the window is destroyed when the handler returns.
    bool closePending;
    // The window's destructor is running: nothing destroys it again.
    bool inDestructor = false;
    // The window is closing: the worker's last events, an outcome or the
    // failure report of a stopped worker, are for a window that is going
    // away and are ignored.
    bool workerStopped;
    // The image file of the current or last upgrade, opened by the Start
    // procedure and closed by the worker. The worker holds the object too,
    // so it lives until both have let it go, however late the worker ends.
    std::shared_ptr<wxFile> firmwareFile;
    // The record of the current or last upgrade attempt, filled as it goes.
    UpgradeRecord historyRecord;
    // The device whose image the current or last upgrade checked.
    CheckedDevice checkedDevice;

private:
    // The window's face of the upgrade shows its steps in the log.
    friend class WindowUpgradeFace;

    // Keeps procedureDepth while an upgrade handler runs, and destroys the
    // window after the last one when a close is pending.
    class ProcedureScope
    {
    public:
        explicit ProcedureScope(MainWindow& owner);
        ~ProcedureScope();
        ProcedureScope(const ProcedureScope&) = delete;
        ProcedureScope& operator=(const ProcedureScope&) = delete;

    private:
        MainWindow& window;
    };

    void BuildMenu();
    void BuildControls();

    // The end of an upgrade that failed with the device in DFU mode or on
    // its way there, in two parts around the settle pause and the device's
    // close. First the reason in the log (after "failed." on the open step
    // line when stepLineOpen) and the phase; a request that failed with
    // usbError gets the line of what to do about it after the reason, where
    // there is one (DriverAdvice) ...
    void LogFailedUpgrade(const wxString& reason, bool stepLineOpen, int usbError);
    // ... then the gauge, the record, the recovery advice in a box, and the
    // controls come back.
    void FinishFailedUpgrade(const wxString& reason, long long failedBlock);
    // The end of an upgrade whose device was asked to restart, closed after
    // its allowance: the box, then the controls.
    void FinishDoneUpgrade();

    // The upgrade procedure of the current or last attempt, and the face it
    // runs with; both live until the next attempt begins.
    std::unique_ptr<WindowUpgradeFace> upgradeFace;
    std::unique_ptr<UpgradeProcedure> upgradeProcedure;
    // A new procedure for the window's device, its image file and record.
    void NewProcedure();
    // The procedure that the worker's outcome goes to.
    UpgradeProcedure& ResumableProcedure();

    // After an open, a claim or a request that failed with result: on
    // Windows, where the drivers bound to the device are the cause, the line
    // that says what to do.
    void LogDriverAdvice(int result, UsbStep step);

    // Tells assistive tools the upgrade's phase (switching modes, downloading,
    // complete, failed): the progress bar's description, whose changes
    // they are told of, whichever control has the focus.
    void ReportPhase(const wxString& phase);

    // Appends "\n" and then text to the log.
    void LogLine(const wxString& text);
    void ClearDeviceValues();
    // Replace a control's whole text, leaving it alone when it already shows it.
    static void ShowText(wxTextCtrl* control, const wxString& text);
    static void ShowLabel(wxStaticText* label, const wxString& text);
    static void EnableControl(int id, bool enable);
    // The simple message box of the upgrade, parented to this window;
    // skipped while a close is pending.
    void ShowMessage(const wxString& message, const wxString& caption);
    // The common end of a failed Start procedure; failure is the error text
    // that the history keeps (its first line, without "Error: "). An empty
    // failure adds no record: the window closed before the attempt began.
    void ErrorExit(bool closeDevice, const wxString& failure);
    // Adds the attempt's record, with its outcome, to the history of
    // upgrades; a history that can't be written gives one warning line in
    // the log.
    void AddToHistory(UpgradeRecord::Outcome outcome, const wxString& failure = wxString(),
                      long long failedBlock = -1);
    // After the restart request: the scan passes look for the checked
    // device back in normal mode until the limit (RESTART_CONFIRM_LIMIT_MS)
    // has passed and at least one pass has looked (none does while the
    // outcome's box is open); the attempt's record waits for what they see.
    struct RestartWatch
    {
        std::chrono::steady_clock::time_point deadline;
        // What the last pass saw of the device, if a pass has looked.
        RestartConfirmation lastSeen;
        bool looked = false;
    };
    std::optional<RestartWatch> restartWatch;
    void WatchForRestartedDevice();
    // What a scan pass saw: the device open (and open) or not. The device
    // back in normal mode completes the attempt's record.
    void NoteRestartSeen(bool opened);
    // The record says the restart was not confirmed, for reason; nothing
    // when no restart is watched.
    void EndRestartWatch(const wxString& reason);
    // Ends the watch when its limit has passed.
    void CheckRestartWatchLimit();
    // A history warning given while no upgrade runs: the scan passes show
    // it below their lines until the next upgrade begins.
    wxString historyWarning;
    // A scan pass's log text with that warning on a line of its own after it.
    wxString WithHistoryWarning(const wxString& log) const;

    // Lets go of the image file object (a worker still ending keeps it).
    void ReleaseFirmwareFile();
    // Asks a running worker to stop and waits until it has ended; its
    // remaining events are ignored from then on.
    void StopWorker();
    // The message box ShowMessage shows, while it is up: a close that can't
    // be refused ends it.
    wxMessageDialog* shownMessage;
    // Runs events for the given time without waitLoop (a wait inside a wait).
    void DispatchFor(unsigned int milliseconds);
    // Wait for milliseconds already scaled by WaitMs.
    void WaitScaled(unsigned int milliseconds);

    wxDECLARE_EVENT_TABLE();
};

#endif
