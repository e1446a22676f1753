// SPDX-License-Identifier: GPL-3.0-or-later
// The main window without a device: geometry, menu, choosing a firmware file,
// files handed over by the desktop, closing, and what the progress bar shows.
// These need no emulated device and run on Windows too.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#ifdef __WXMSW__
#include <wx/msw/wrapcctl.h>
#else
#include <dlfcn.h>
#include <gtk/gtk.h>
#endif

#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "app-harness.h"
#include "app.h"
#include "download-worker.h"
#include "empty-bus.h"
#include "main-window.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

class Window : public testing::Test {
protected:
    EmptyBus bus;  // before the window: it initialises libusb
    std::unique_ptr<AppSession> session;

    MainWindow& start(const std::vector<std::string>& args = {})
    {
        session = std::make_unique<AppSession>(args);
        return session->window();
    }
    void TearDown() override { session.reset(); }
};

TEST_F(Window, StartsAt600x500CentredAndCannotShrink)
{
    MainWindow& w = start();
    EXPECT_EQ(w.GetTitle(), "QUVAR USB Audio Firmware Upgrade");
    EXPECT_EQ(w.GetSize(), wxSize(600, 500));
    EXPECT_EQ(w.GetMinSize(), wxSize(600, 500));
    const int sx = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
    const int sy = wxSystemSettings::GetMetric(wxSYS_SCREEN_Y);
    EXPECT_EQ(w.GetPosition(), wxPoint((sx - 600) / 2, (sy - 500) / 2));
    w.SetSize(300, 200);
    EXPECT_GE(w.GetSize().GetWidth(), 600);
    EXPECT_GE(w.GetSize().GetHeight(), 500);
}

// The File menu as the user reads it: the item texts without their
// accelerator, the keys that reach them, and their help texts.
TEST_F(Window, FileMenuHoldsAboutQuitAndOpenWithTheirKeys)
{
    MainWindow& w = start();
    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabelText(0), "File");
    wxMenu* file = bar->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 3u);
    struct Item {
        int id;
        wxString text;
        std::optional<wxAcceleratorEntry> key;
        const char* help;
    };
    const Item items[] = {
        {wxID_ABOUT, "About " + session->app().GetAppDisplayName(), wxAcceleratorEntry(wxACCEL_NORMAL, WXK_F1),
         "Show about dialog"},
        {wxID_EXIT, "Quit", std::nullopt, "Quit this program"},
        {ID_OPEN_MENU, "Open...", wxAcceleratorEntry(wxACCEL_CTRL, 'O'), "Open a firmware file"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(items[i].text.utf8_str().data());
        wxMenuItem* item = file->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), items[i].id);
        EXPECT_EQ(item->GetItemLabelText(), items[i].text);
        EXPECT_EQ(bar->FindMenuItem("File", items[i].text), items[i].id);
        std::unique_ptr<wxAcceleratorEntry> key(item->GetAccel());
        ASSERT_EQ(key != nullptr, items[i].key.has_value());
        if (key) {
            EXPECT_EQ(key->GetFlags(), items[i].key->GetFlags());
            EXPECT_EQ(key->GetKeyCode(), items[i].key->GetKeyCode());
        }
        EXPECT_EQ(item->GetHelp(), items[i].help);
    }
}

struct OpenFilesCase {
    const char* name;
    std::vector<const char*> files;
    const char* shownPath;  // after starting with "/old.bin"
    bool refused;
};

void PrintTo(const OpenFilesCase& c, std::ostream* os) { *os << c.name; }

class OpenFiles : public Window, public testing::WithParamInterface<OpenFilesCase> {};

TEST_P(OpenFiles, OnlyTheLastNameCountsAndMustEndInBin)
{
    MainWindow& w = start();
    w.scanTimer->Stop();
    wxString old = "/old.bin";
    w.SetFirmwareFile(old);
    wxArrayString names;
    for (const char* f : GetParam().files)
        names.Add(f);
    if (GetParam().refused) {
        wxTEST_DIALOG(session->app().MacOpenFiles(names),
                      ExpectMessageBox("This file extension is not supported.\nFirmware files must have the "
                                       "extension .bin.",
                                       "Unsupported file extension"));
    } else {
        session->app().MacOpenFiles(names);
    }
    EXPECT_EQ(w.firmwarePathText->GetValue(), GetParam().shownPath);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenFiles,
    testing::Values(OpenFilesCase{"plain", {"/f/image.bin"}, "/f/image.bin", false},
                    OpenFilesCase{"two_dots", {"/f/a.b.bin"}, "/f/a.b.bin", false},
                    OpenFilesCase{"missing_file_is_accepted", {"/nowhere/x.bin"}, "/nowhere/x.bin", false},
                    OpenFilesCase{"last_of_several", {"/f/1.bin", "/f/2.bin"}, "/f/2.bin", false},
                    OpenFilesCase{"upper_case_is_refused", {"/f/firmware.BIN"}, "/old.bin", true},
                    OpenFilesCase{"bin_txt_is_refused", {"/f/image.bin.txt"}, "/old.bin", true},
                    OpenFilesCase{"last_refused_drops_earlier_good", {"/f/good.bin", "/f/bad.txt"}, "/old.bin", true},
                    OpenFilesCase{"empty_list", {}, "/old.bin", false}),
    [](const testing::TestParamInfo<OpenFilesCase>& p) { return std::string(p.param.name); });

// Any message box is a failure; answered with OK so that the test goes on.
class NoMessageBox : public wxExpectModalBase<wxMessageDialog, NoMessageBox> {
protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        ADD_FAILURE() << "message box: " << dialog->GetMessage();
        return wxID_OK;
    }
};

TEST_F(Window, FilesHandedOverAfterTheWindowHasGoneAreIgnored)
{
    // The desktop may deliver an open-files request at any time, also after
    // the window has been destroyed and before the application ends.
    MainWindow& w = start();
    w.Close(true);
    ASSERT_TRUE(runUntil([] { return wxTopLevelWindows.empty(); }, 5s)) << "the window was not destroyed";
    // Neither an image to show nor a refused name brings up a box, which
    // would have no window to show over.
    wxTEST_DIALOG(
        {
            session->app().MacOpenFiles(wxArrayString(1, "/f/late.bin"));
            session->app().MacOpenFiles(wxArrayString(1, "/f/late.txt"));
        },
        NoMessageBox().Optional());
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

// The file selector of Browse... and File > Open...: its title and filter; cancelling it changes nothing.
class ExpectFirmwareSelector : public wxExpectModalBase<wxFileDialog, ExpectFirmwareSelector> {
protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), "Open");
        EXPECT_EQ(dialog->GetWildcard(), "Firmware image (*.bin)|*.bin");
        EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN));
        return wxID_CANCEL;
    }
};

TEST_F(Window, BrowseAndOpenShowTheFirmwareSelectorAndCancelChangesNothing)
{
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return !logOf(w).empty(); }, 10s)) << "no scan pass";
    w.scanTimer->Stop();
    wxString old = "/old.bin";
    w.SetFirmwareFile(old);
    w.logText->SetValue("log");
    const bool startWas = isEnabled(ID_START_BUTTON);
    wxTEST_DIALOG(EXPECT_TRUE(press(w, ID_BROWSE_BUTTON)), ExpectFirmwareSelector());
    const int open = w.GetMenuBar()->FindMenuItem("File", "Open...");
    wxTEST_DIALOG(EXPECT_TRUE(press(w, open, wxEVT_MENU)), ExpectFirmwareSelector());
    EXPECT_EQ(w.firmwarePathText->GetValue(), "/old.bin");
    EXPECT_EQ(logOf(w), "log");
    EXPECT_EQ(isEnabled(ID_START_BUTTON), startWas);
}

TEST_F(Window, CloseIsRefusedWhileAnUpgradeRuns)
{
    MainWindow& w = start();
    w.upgradeRunning = true;
    wxTEST_DIALOG(EXPECT_TRUE(press(w, ID_CLOSE_BUTTON)),
                  ExpectMessageBox("The upgrade process is still running.\nYou can't quit now.", "Quit"));
    EXPECT_TRUE(session->windowAlive());
    EXPECT_TRUE(w.scanTimer->IsRunning());
    w.upgradeRunning = false;
    click(w, w.GetMenuBar()->FindMenuItem("File", "Quit"), wxEVT_MENU);
    EXPECT_TRUE(runUntil([&] { return !session->windowAlive(); }, 10s));
}

// ---------------------------------------------------------------------------
// A close that can't be refused (the session ends) while the box after an
// upgrade waits for its OK.

// The message boxes the window shows as they come and go; they really show.
class ShownBoxes : public wxModalDialogHook {
public:
    ShownBoxes() { Register(); }
    ~ShownBoxes() override { Unregister(); }

    wxMessageDialog* showing = nullptr;
    int shown = 0;
    wxString message, caption;
    long style = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            showing = box;
            ++shown;
            message = box->GetMessage();
            caption = box->GetCaption();
            style = box->GetMessageDialogStyle();
        }
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == showing)
            showing = nullptr;
    }
};

#ifdef __WXMSW__
// The system's box of this thread owned by the window, while it is on the screen.
struct BoxSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK findBox(HWND window, LPARAM data)
{
    BoxSearch& search = *reinterpret_cast<BoxSearch*>(data);
    wchar_t name[16] = {};
    if (::GetWindow(window, GW_OWNER) == search.owner && ::IsWindowVisible(window) &&
        ::GetClassNameW(window, name, 16) > 0 && ::lstrcmpW(name, L"#32770") == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND boxOnScreen(MainWindow& w, wxMessageDialog* box)
{
    if (box == nullptr)
        return nullptr;
    BoxSearch search{static_cast<HWND>(w.GetHandle()), nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), findBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void answerBox(HWND box) { ::PostMessageW(box, WM_CLOSE, 0, 0); }
#else
// The box's GTK dialog, while it is on the screen.
GtkDialog* boxOnScreen(MainWindow&, wxMessageDialog* box)
{
    GtkWidget* widget = box != nullptr ? static_cast<GtkWidget*>(box->GetHandle()) : nullptr;
    return widget != nullptr && gtk_widget_get_mapped(widget) ? GTK_DIALOG(widget) : nullptr;
}

void answerBox(GtkDialog* box) { gtk_dialog_response(box, GTK_RESPONSE_OK); }
#endif

struct OutcomeBoxCase {
    const char* name;
    wxEventType outcome;  // the download worker's last event
    const char* message;
    const char* caption;
};

void PrintTo(const OutcomeBoxCase& c, std::ostream* os) { *os << c.name; }

class OutcomeBoxAtForcedClose : public Window, public testing::WithParamInterface<OutcomeBoxCase> {};

TEST_P(OutcomeBoxAtForcedClose, EndsAndTheWindowGoesWithoutInput)
{
    const OutcomeBoxCase& c = GetParam();
    MainWindow& w = start();
    ShownBoxes boxes;
    // A download of one block has just ended, the gauge as the upgrade
    // leaves it: the worker's outcome reaches the window.
    w.scanTimer->Stop();
    w.upgradeRunning = true;
    w.progressGauge->SetRange(1 + 500);
    w.progressGauge->SetValue(1);
    wxThreadEvent outcome(c.outcome);
    outcome.SetString("Error Code: -9");
    wxQueueEvent(&w, outcome.Clone());

    // Once the box is on the screen, the session ends the program and nobody
    // answers the box. Should it stay, the test answers it after a while.
    std::optional<std::chrono::steady_clock::time_point> closedAt;
    bool answeredByTest = false;
    Sampler sessionEnd([&] {
        const auto box = boxOnScreen(w, boxes.showing);
        if (box == nullptr)
            return;
        if (!closedAt) {
            closedAt = std::chrono::steady_clock::now();
            w.Close(true);
        } else if (!answeredByTest && std::chrono::steady_clock::now() - *closedAt > 10s) {
            answeredByTest = true;
            answerBox(box);
        }
    });
    ASSERT_TRUE(runUntil([] { return wxTopLevelWindows.empty(); }, 60s)) << "the window was not destroyed";

    ASSERT_TRUE(closedAt.has_value()) << "the box never showed";
    EXPECT_FALSE(answeredByTest) << "the box waited for the user after the close";
    // The box the user sees: its text, its caption, an OK button and the information icon.
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_EQ(boxes.message, c.message);
    EXPECT_EQ(boxes.caption, c.caption);
    EXPECT_EQ(boxes.style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
    EXPECT_EQ(boxes.style & wxICON_MASK, wxICON_INFORMATION);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, OutcomeBoxAtForcedClose,
    testing::Values(
        OutcomeBoxCase{"download_complete", wxEVT_COMMAND_WORKERTHREAD_COMPLETED,
                       "Firmware download is done.\nPlease wait until the device finshed restarting.",
                       "Download complete"},
        OutcomeBoxCase{"upgrade_failed", wxEVT_COMMAND_WORKERTHREAD_FAILED,
                       "Firmware upgrade failed.\nPower off the device and disconnect it from the system.\n"
                       "If you like to try it again. Power on the device again and reconnect it.",
                       "Upgrade failed"}),
    [](const testing::TestParamInfo<OutcomeBoxCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The progress bar: the exact value for the program, and on the screen (the
// native bar, read back from the toolkit) a value that fills the same
// pixels and the same whole percent, the ends exactly.

// The value the native bar shows: on Windows its position, under GTK its
// fraction of the range.
double shownValue(wxGauge* gauge)
{
#ifdef __WXMSW__
    return static_cast<double>(::SendMessage(static_cast<HWND>(gauge->GetHandle()), PBM_GETPOS, 0, 0));
#else
    using GetFraction = double (*)(void*);
    static const auto fraction =
        reinterpret_cast<GetFraction>(dlsym(RTLD_DEFAULT, "gtk_progress_bar_get_fraction"));
    return fraction(gauge->GetHandle()) * gauge->GetRange();
#endif
}

long long stepOf(double value, int range, int steps)
{
    // The fraction goes through a double; a value a hair below a step counts as on it.
    return static_cast<long long>(value * steps / range + 1e-9);
}

struct GaugeRun {
    int from, to, step;
};

struct GaugeCase {
    const char* name;
    int range;
    std::vector<GaugeRun> runs;
};

void PrintTo(const GaugeCase& c, std::ostream* os) { *os << c.name; }

class ProgressBar : public Window, public testing::WithParamInterface<GaugeCase> {};

TEST_P(ProgressBar, ShowsEveryValueToThePixelAndPercent)
{
    MainWindow& w = start();
    w.scanTimer->Stop();
    wxGauge* gauge = w.progressGauge;
    ASSERT_TRUE(runUntil([&] { return gauge->GetClientSize().GetWidth() > 50; }, 10s)) << "the bar is laid out";
    const int pixels = gauge->GetClientSize().GetWidth();
    const int range = GetParam().range;
    gauge->SetRange(range);
    gauge->SetValue(0);
    for (const GaugeRun& run : GetParam().runs) {
        for (int value = run.from; run.step > 0 ? value <= run.to : value >= run.to; value += run.step) {
            gauge->SetValue(value);
            ASSERT_EQ(gauge->GetValue(), value);
            const double shown = shownValue(gauge);
            ASSERT_EQ(stepOf(shown, range, pixels), stepOf(value, range, pixels)) << value << " shown as " << shown;
            ASSERT_EQ(stepOf(shown, range, 100), stepOf(value, range, 100)) << value << " shown as " << shown;
            if (value == 0 || value == range) {
                ASSERT_DOUBLE_EQ(shown, value);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProgressBar,
    testing::Values(
        // The Start procedure's range for 1 MiB: a unit per block and 500 for the restart.
        GaugeCase{"blocks_of_1_MiB_then_restart_steps", 16384 + 500, {{1, 16384, 1}, {16409, 16884, 25}}},
        GaugeCase{"blocks_of_1000_bytes", 15 + 500, {{1, 15, 1}, {40, 515, 25}}},
        GaugeCase{"back_to_0_after_a_failure", 16384 + 500, {{1, 9000, 1}, {0, 0, 1}}},
        GaugeCase{"fewer_units_than_pixels", 40, {{1, 40, 1}}},
        GaugeCase{"down_and_up_again", 1000, {{1000, 0, -1}, {0, 1000, 7}}}),
    [](const testing::TestParamInfo<GaugeCase>& p) { return std::string(p.param.name); });

// A value kept back from the native bar is shown exactly once the bar is
// resized or its range set.
TEST_F(Window, ProgressBarShowsTheExactValueAfterAResizeAndANewRange)
{
    MainWindow& w = start();
    w.scanTimer->Stop();
    wxGauge* gauge = w.progressGauge;
    ASSERT_TRUE(runUntil([&] { return gauge->GetClientSize().GetWidth() > 50; }, 10s)) << "the bar is laid out";
    gauge->SetRange(16884);
    int value = 1;
    for (; value < 16884 && shownValue(gauge) == gauge->GetValue(); ++value)
        gauge->SetValue(value);
    ASSERT_NE(shownValue(gauge), gauge->GetValue()) << "some value is kept back";

    const wxSize size = gauge->GetSize();
    gauge->SetSize(size.GetWidth() + 37, size.GetHeight());
    EXPECT_TRUE(runUntil([&] { return shownValue(gauge) == gauge->GetValue(); }, 5s))
        << shownValue(gauge) << " shown of " << gauge->GetValue();

    for (; value < 16884 && shownValue(gauge) == gauge->GetValue(); ++value)
        gauge->SetValue(value);
    ASSERT_NE(shownValue(gauge), gauge->GetValue());
    gauge->SetRange(20000);
    EXPECT_EQ(gauge->GetValue(), value - 1);
    EXPECT_DOUBLE_EQ(shownValue(gauge), gauge->GetValue());
    gauge->SetRange(1);
    EXPECT_EQ(gauge->GetValue(), 1) << "the value stays within the range";
    EXPECT_DOUBLE_EQ(shownValue(gauge), 1);
}

}  // namespace
