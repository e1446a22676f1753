// SPDX-License-Identifier: GPL-3.0-or-later
#include "main-window.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <vector>

#include <libusb.h>

#include "checked-device.h"
#include "device-list.h"
#include "display-text.h"
#include "download-worker.h"
#include "native-toolkit.h"
#include "program-icon.h"
#include "progress-gauge.h"
#include "upgrade-procedure.h"
#include "upgrade-texts.h"
#include "upgrade-timing.h"
#include "usb-backend.h"
#include "usb-error-text.h"
#include "window-upgrade-face.h"
#include "xmos-device.h"

namespace
{

constexpr int WINDOW_WIDTH = 600;
constexpr int WINDOW_HEIGHT = 500;
// The smallest sizes of a device field and of a button; a text that needs more
// (a longer translation, a script with taller glyphs) makes them larger.
const wxSize FIELD_SIZE(140, 15);
const wxSize BUTTON_SIZE(110, 31);
// The least space between a device label and its value.
constexpr int LABEL_GAP = 8;
// Pause between two looks at a stopping worker.
constexpr unsigned long WORKER_STOP_POLL_MS = 10;

// Gives a button the width its translated label needs, BUTTON_SIZE at least.
// Its height stays: the toolkit's own button height is larger than the label needs.
void FitButtonToLabel(wxButton* button)
{
    wxSize size = BUTTON_SIZE;
    size.IncTo(wxSize(button->GetBestSize().GetWidth(), 0));
    button->SetInitialSize(size);
}

} // namespace

wxBEGIN_EVENT_TABLE(MainWindow, wxFrame)
    EVT_BUTTON(ID_BROWSE_BUTTON, MainWindow::OnBrowseButton)
    EVT_BUTTON(ID_START_BUTTON, MainWindow::OnStartButton)
    EVT_BUTTON(ID_CLOSE_BUTTON, MainWindow::OnCloseButton)
    EVT_TIMER(ID_TIMER, MainWindow::OnTimer)
    EVT_TIMER(ID_TIMER2, MainWindow::OnTimer2Timeout)
    EVT_MENU(wxID_EXIT, MainWindow::OnCloseButton)
    EVT_MENU(wxID_ABOUT, MainWindow::OnAbout)
    EVT_MENU(ID_OPEN_MENU, MainWindow::OnBrowseButton)
    EVT_CLOSE(MainWindow::OnClose)
    EVT_THREAD(ID_WORKER_EVENT, MainWindow::OnWorkerEvent)
    wx__DECLARE_EVT1(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, wxID_ANY,
                     wxThreadEventHandler(MainWindow::OnWorkerCompletion))
    wx__DECLARE_EVT1(wxEVT_COMMAND_WORKERTHREAD_FAILED, wxID_ANY,
                     wxThreadEventHandler(MainWindow::OnWorkerFailed))
wxEND_EVENT_TABLE()

MainWindow::MainWindow(wxApp* application, int id, const wxString& title)
    : wxFrame(nullptr, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      workerThread(nullptr),
      progressGauge(nullptr),
      app(application),
      logText(nullptr),
      scanTimer(nullptr),
      firmwarePathText(nullptr),
      manufacturerValue(nullptr),
      productValue(nullptr),
      firmwareVersionValue(nullptr),
      vidPidValue(nullptr),
      serialNumberValue(nullptr),
      device(new Xmos_Device),
      upgradeRunning(false),
      workerAlive(0),
      workerStopRequested(false),
      usbReady(false),
      waitTimer(this, ID_TIMER2),
      waitActive(false),
      procedureDepth(0),
      closePending(false),
      workerStopped(false),
      shownMessage(nullptr)
{
    SetMinSize(wxSize(WINDOW_WIDTH, WINDOW_HEIGHT));
    SetSize(wxSize(WINDOW_WIDTH, WINDOW_HEIGHT));
    Move((wxSystemSettings::GetMetric(wxSYS_SCREEN_X) - WINDOW_WIDTH) / 2,
         (wxSystemSettings::GetMetric(wxSYS_SCREEN_Y) - WINDOW_HEIGHT) / 2);

    // After every pass of the event loop the toolkit offers an idle event and
    // an update-UI event to each window that asks for them; by default every
    // window asks, and each update-UI event travels up to the frame. A
    // download makes one pass per 64-byte block. No window of this program
    // handles either event (the code that changes the upgrade's state enables
    // and disables the controls itself), so they go only to windows that ask
    // with wxWS_EX_PROCESS_IDLE or wxWS_EX_PROCESS_UI_UPDATES. The
    // application object still gets its idle events, every window's own idle
    // work (OnInternalIdle) still runs, and menus still update when they open.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    SetProgramIcon(*this);
    BuildMenu();
    BuildControls();

    scanTimer = new wxTimer(this, ID_TIMER);
    scanTimer->Start(static_cast<int>(WaitMs(SCAN_INTERVAL_MS)), wxTIMER_CONTINUOUS);

    usbReady = StartUsb() >= 0;
    if (!usbReady)
        logText->SetValue(UsbInitFailedText());
}

MainWindow::~MainWindow()
{
    scanTimer->Stop();
    delete scanTimer;
    waitTimer.Stop();
    // A record still owed is written here without a wait loop: no event of
    // a window that is going is handled any more.
    inDestructor = true;
    closePending = true;
    EndRestartWatch(WindowClosedBeforeReturnText());
    // A worker is never left running here: a close waits for it to end. The
    // device object stays as it is; no USB request is sent while closing.
    ReleaseFirmwareFile();
}

void MainWindow::BuildMenu()
{
    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(wxID_ABOUT,
                     // TRANSLATORS: menu item; a space and the program's name follow: "About QUVAR DFU-Tool".
                     wxString(_("About")) + " " + app->GetAppDisplayName() + "\tF1",
                     _("Show about dialog"));
    // TRANSLATORS: menu item that ends the program; also the caption of the message box that refuses it.
    fileMenu->Append(wxID_EXIT, _("Quit"), _("Quit this program"));
    fileMenu->Append(ID_OPEN_MENU, wxString(_("Open...")) + "\tCtrl+O", _("Open a firmware file"));

    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    SetMenuBar(menuBar);
}

void MainWindow::BuildControls()
{
    // The frame and the panel show the theme's background and nothing else,
    // which the toolkit draws for this style without first offering a
    // background erase event to the window: nothing here handles one, and
    // the device context built for it cost a look-up of the theme's font and
    // colours on every redraw (the moving progress bar repaints both).
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    wxPanel* panel = new wxPanel(this);
    panel->SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    wxBoxSizer* panelSizer = new wxBoxSizer(wxVERTICAL);

    // Device group: a column of labels beside a column of values. All rows have
    // the height of the tallest label, so that each value stays beside its label.
    // TRANSLATORS: caption of the group that shows the connected device's manufacturer, product and version.
    wxStaticBox* deviceBox = NewGroupBox(panel, _("Device"));
    wxStaticBoxSizer* deviceGroup = new wxStaticBoxSizer(deviceBox, wxHORIZONTAL);
    struct Field
    {
        wxString label;
        wxStaticText** value;
    };
    const Field fields[] = {
        {_("Manufacturer:"), &manufacturerValue},
        {_("Product:"), &productValue},
        {_("Current firmware:"), &firmwareVersionValue},
        {"VID/PID:", &vidPidValue},
        {_("Serial number:"), &serialNumberValue},
    };
    // Each value is made right after its label, which names it for assistive
    // tools: they read a group's texts in the order they were made.
    std::vector<wxStaticText*> labelTexts;
    int rowHeight = FIELD_SIZE.GetHeight();
    for (const Field& field : fields)
    {
        labelTexts.push_back(new wxStaticText(deviceBox, wxID_ANY, field.label));
        rowHeight = std::max(rowHeight, labelTexts.back()->GetBestSize().GetHeight());
        *field.value = new wxStaticText(deviceBox, wxID_ANY, wxEmptyString, wxDefaultPosition, FIELD_SIZE, 0);
        SetAccessibleLabel(**field.value, *labelTexts.back());
    }
    wxBoxSizer* labelColumn = new wxBoxSizer(wxVERTICAL);
    for (wxStaticText* label : labelTexts)
    {
        const int width = label->GetBestSize().GetWidth() + LABEL_GAP;
        label->SetInitialSize(wxSize(std::max(FIELD_SIZE.GetWidth(), width), rowHeight));
        labelColumn->Add(label, 0, 0, 0);
    }
    deviceGroup->Add(labelColumn, 0, wxBOTTOM, 10);

    wxBoxSizer* valueColumn = new wxBoxSizer(wxVERTICAL);
    for (const Field& field : fields)
    {
        (*field.value)->SetInitialSize(wxSize(FIELD_SIZE.GetWidth(), rowHeight));
        valueColumn->Add(*field.value, 0, 0, 0);
    }
    deviceGroup->Add(valueColumn, 2, wxEXPAND, 0);
    panelSizer->Add(deviceGroup, 0, wxEXPAND | wxALL, 2);

    // Firmware group: the chosen path and the Browse button.
    // TRANSLATORS: caption of the group that holds the chosen firmware file and the Browse button.
    wxStaticBox* firmwareBox = NewGroupBox(panel, _("Firmware"));
    wxStaticBoxSizer* firmwareGroup = new wxStaticBoxSizer(firmwareBox, wxHORIZONTAL);
    firmwarePathText = new wxTextCtrl(firmwareBox, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, wxTE_READONLY);
    SetAccessibleLabel(*firmwarePathText, *firmwareBox);
    firmwareGroup->Add(firmwarePathText, 2, wxEXPAND | wxALL, 5);
    wxButton* browseButton = new wxButton(firmwareBox, ID_BROWSE_BUTTON, _("Browse..."));
    FitButtonToLabel(browseButton);
    browseButton->SetToolTip(_("Browse for firmware file"));
    firmwareGroup->Add(browseButton, 0, wxALL, 5);
    panelSizer->Add(firmwareGroup, 0, wxEXPAND | wxALL, 2);

    // Upgrade group: the log, then the gauge beside the Start button.
    // TRANSLATORS: caption (a noun) of the group with the log, the progress bar and the Start button.
    wxStaticBox* upgradeBox = NewGroupBox(panel, _("Upgrade"));
    wxStaticBoxSizer* upgradeGroup = new wxStaticBoxSizer(upgradeBox, wxVERTICAL);
    logText = new wxTextCtrl(upgradeBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
    logText->SetFont(wxFont(wxNORMAL_FONT->GetPixelSize(), wxFONTFAMILY_SWISS,
                            wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    SetAccessibleLabel(*logText, *upgradeBox);
    upgradeGroup->Add(logText, 2, wxEXPAND | wxALL, 5);

    wxBoxSizer* progressRow = new wxBoxSizer(wxHORIZONTAL);
    progressGauge = new ProgressGauge(upgradeBox, wxID_ANY, 100);
    SetAccessibleLabel(*progressGauge, *upgradeBox);
    progressRow->Add(progressGauge, 2, wxEXPAND | wxALL, 5);
    // TRANSLATORS: button that starts the firmware upgrade.
    wxButton* startButton = new wxButton(upgradeBox, ID_START_BUTTON, _("Start"));
    FitButtonToLabel(startButton);
    startButton->SetToolTip(_("Start the upgrade"));
    progressRow->Add(startButton, 0, wxALL, 5);
    upgradeGroup->Add(progressRow, 0, wxEXPAND, 0);
    panelSizer->Add(upgradeGroup, 2, wxEXPAND | wxALL, 2);

    wxButton* closeButton = new wxButton(panel, ID_CLOSE_BUTTON, _("Close"));
    FitButtonToLabel(closeButton);
    closeButton->SetToolTip(_("Quit this program"));
    panelSizer->Add(closeButton, 0, wxALL, 5);

    panel->SetSizerAndFit(panelSizer);
}

void MainWindow::LogLine(const wxString& text)
{
    logText->AppendText("\n");
    logText->AppendText(text);
}

void MainWindow::ReportPhase(const wxString& phase)
{
    SetAccessibleDescription(*progressGauge, phase);
}

void MainWindow::ClearDeviceValues()
{
    ShowLabel(manufacturerValue, wxEmptyString);
    ShowLabel(productValue, wxEmptyString);
    ShowLabel(vidPidValue, wxEmptyString);
    ShowLabel(firmwareVersionValue, wxEmptyString);
    ShowLabel(serialNumberValue, wxEmptyString);
}

void MainWindow::ShowText(wxTextCtrl* control, const wxString& text)
{
    if (control->GetValue() != text)
        control->SetValue(text);
}

void MainWindow::ShowLabel(wxStaticText* label, const wxString& text)
{
    // The text as it is: an "&" is shown, not taken for a mnemonic.
    if (label->GetLabelText() != text)
        label->SetLabelText(text);
}

void MainWindow::EnableControl(int id, bool enable)
{
    wxWindow* control = wxWindow::FindWindowById(id);
    if (control != nullptr)
        control->Enable(enable);
}

void MainWindow::OnBrowseButton(wxCommandEvent&)
{
    // TRANSLATORS: "Open" is the title of the file chooser. The second text is its file type
    // filter: translate the name before "|" and keep "|*.bin" as it is.
    wxString path = wxFileSelector(_("Open"), wxEmptyString, wxEmptyString, wxEmptyString,
                                   _("Firmware image (*.bin)|*.bin"), wxFD_OPEN, nullptr);
    SetFirmwareFile(path);
}

void MainWindow::SetFirmwareFile(wxString& path)
{
    if (path.IsEmpty())
        return;

    firmwarePathText->SetValue(path);
    // A path longer than the field shows its end, the file's name.
    firmwarePathText->SetInsertionPointEnd();

    if (!device->isOpen() || upgradeRunning)
    {
        EnableControl(ID_START_BUTTON, false);
        return;
    }

    EnableControl(ID_START_BUTTON, true);
    logText->AppendText(_("Ready for firmware upgrade."));
}

void MainWindow::OnCloseButton(wxCommandEvent&)
{
    // Closed from the event loop, as for Start: an activation through the
    // accessibility interface returns first, and the window goes at once.
    CallAfter([this] { Close(false); });
}

void MainWindow::OnTimer(wxTimerEvent&)
{
    CheckRestartWatchLimit();
    if (waitActive
        && std::chrono::steady_clock::now() >= waitDeadline + std::chrono::milliseconds(WaitMs(SCAN_INTERVAL_MS)))
        waitLoop.ScheduleExit(0);
    if (upgradeRunning)
    {
        app->Yield(false);
        return;
    }
    if (!addingToHistory)
        Scan();
}

void MainWindow::OnTimer2Timeout(wxTimerEvent&)
{
    // ScheduleExit, unlike Exit, also ends the loop when a modal dialog
    // opened during the wait runs its own loop on top of it: the wait then
    // ends as soon as that dialog has closed.
    if (waitActive)
        waitLoop.ScheduleExit(0);
}

void MainWindow::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto() && upgradeRunning)
    {
        wxMessageBox(wxString(_("The upgrade process is still running.")) + "\n" + _("You can't quit now."),
                     _("Quit"), wxOK, this);
        event.Veto();
        return;
    }

    scanTimer->Stop();
    EndRestartWatch(WindowClosedBeforeReturnText());

    // The window leaves the screen at once: what follows may wait seconds
    // for the worker, and a window that can't paint meanwhile looks hung.
    // The hidden state is handed to the display before the wait.
    Hide();
    FlushDisplayRequests();

    // A close that can't be refused may arrive during a download: the worker
    // uses this window until it has ended, so it is stopped first. Its events
    // still queued, an outcome among them, are for a window that is going:
    // none of them starts the restart pauses or a message box any more.
    StopWorker();
    workerStopped = true;

    if (procedureDepth > 0)
    {
        // An upgrade handler is on the stack inside a wait or a message box;
        // it finishes without further pauses and destroys the window on its
        // way out. A message box showing ends as its OK button ends it, so
        // that nothing waits for the user.
        closePending = true;
        if (waitActive)
            waitLoop.ScheduleExit(0);
        if (shownMessage != nullptr)
            EndShownMessageBox(*shownMessage);
        return;
    }

    Destroy();
}

void MainWindow::StopWorker()
{
    {
        wxCriticalSectionLocker locker(workerThreadLock);
        if (workerAlive == 0)
            return;
        // The download loop reads the request between two blocks. Nothing
        // here calls into the worker object: once the lock is free it may
        // end and delete itself, and a call that waits for the thread (the
        // toolkit's Delete does on Windows) would wait, lock held, for a
        // worker whose last steps take this lock.
        workerStopRequested = true;
    }

    // The worker ends at its next block boundary (or after the request in
    // progress has completed or timed out). The lock is taken only for each
    // look, so that the worker can take it to end.
    for (;;)
    {
        {
            wxCriticalSectionLocker locker(workerThreadLock);
            if (workerAlive == 0)
                break;
        }
        wxMilliSleep(WORKER_STOP_POLL_MS);
    }

    workerStopped = true;
}

void MainWindow::ReleaseFirmwareFile()
{
    firmwareFile.reset();
}

void MainWindow::Scan()
{
    if (!usbReady)
    {
        EnableControl(ID_START_BUTTON, false);
        return;
    }

    // Each pass writes the whole log and the device values afresh. They are
    // the same on nearly every pass, so a control is only touched when its
    // text changes: an idle window then costs no redrawing.
    const int count = FindXMOSDevice();
    // Where an open takes the device from its own driver (UsbDk) and a close
    // gives it back, which Windows does by setting the device up anew, the
    // device shown stays open from one pass to the next: while it is the only
    // one, on the port it was opened on and with its IDs; a pass without a
    // single device closes it.
    const bool holdOpen = UsbOpenTakesDevice();
    if (count != 1)
    {
        if (holdOpen)
            device->close();
        NoteRestartSeen(false);
        ClearDeviceValues();
        ShowText(logText, WithHistoryWarning(DeviceCountText(count)));
        EnableControl(ID_START_BUTTON, false);
        return;
    }

    int result = 0;
    if (!holdOpen || !IsStillListed(*device))
    {
        delete device;
        device = new Xmos_Device;
        result = device->open();
    }
    wxString log;
    if (result != 0)
    {
        log = CantOpenDeviceText() + GetLibUSBError(result);
        const wxString advice = DriverAdvice(result, UsbStep::Open);
        if (!advice.empty())
            log += "\n" + advice;
    }
    else
    {
        log = wxString(_("Device opened.")) + "\n";
        // The device's own strings without their control characters.
        ShowLabel(vidPidValue, device->getVID());
        ShowLabel(manufacturerValue, DisplayText(device->getManufacturer(), REPLACEMENT_CHARACTER));
        ShowLabel(productValue, DisplayText(device->getProduct(), REPLACEMENT_CHARACTER));
        ShowLabel(serialNumberValue, DisplayText(device->getSerialNumber(), REPLACEMENT_CHARACTER));
        ShowLabel(firmwareVersionValue, device->getVersion());
    }

    NoteRestartSeen(result == 0);

    const bool ready = !firmwarePathText->GetValue().IsEmpty() && device->isOpen();
    if (ready)
        log += _("Ready for firmware upgrade.");
    ShowText(logText, WithHistoryWarning(log));
    EnableControl(ID_START_BUTTON, ready);
}

wxString MainWindow::WithHistoryWarning(const wxString& log) const
{
    if (historyWarning.empty())
        return log;
    return log + (log.empty() || log.EndsWith("\n") ? "" : "\n") + historyWarning;
}

int MainWindow::FindXMOSDevice()
{
    if (!usbReady)
        return 0;
    return CountSupportedDevices();
}

wxString MainWindow::GetLibUSBError(int code)
{
    return UsbErrorText(code);
}

MainWindow::ProcedureScope::ProcedureScope(MainWindow& owner)
    : window(owner)
{
    ++window.procedureDepth;
}

MainWindow::ProcedureScope::~ProcedureScope()
{
    --window.procedureDepth;
    if (window.procedureDepth == 0 && window.closePending && !window.inDestructor)
        window.Destroy();
}
