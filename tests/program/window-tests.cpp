// SPDX-License-Identifier: GPL-3.0-or-later
// The main window without a device: geometry, menu, choosing a firmware file,
// files handed over by the desktop, and closing.
#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "app-harness.h"
#include "app.h"
#include "main-window.h"
#include "testbed.h"
#include "xmos-device.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;

namespace {

class Window : public testing::Test {
protected:
    Testbed bed;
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

TEST_F(Window, FileMenuHoldsAboutQuitAndOpen)
{
    MainWindow& w = start();
    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    wxMenu* file = bar->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 3u);
    struct Item {
        int id;
        const char* label;
        const char* help;
    };
    const Item items[] = {{wxID_ABOUT, "About QUVAR DFU-Tool\tF1", "Show about dialog"},
                          {wxID_EXIT, "Quit", "Quit this program"},
                          {ID_OPEN_MENU, "Open...\tCtrl+O", "Open a firmware file"}};
    for (size_t i = 0; i < 3; ++i) {
        wxMenuItem* item = file->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), items[i].id);
        EXPECT_EQ(item->GetItemLabel(), items[i].label);
        EXPECT_EQ(item->GetHelp(), items[i].help);
    }
}

TEST_F(Window, SetFirmwareFileFollowsDeviceAndUpgradeState)
{
    MainWindow& w = start();
    runFor(700ms);  // first pass: no device
    struct Case {
        const char* name;
        const char* path;
        bool deviceOpen;
        bool upgrading;
        const char* shownPath;
        bool startEnabled;
        const char* logAfter;
    };
    const Case cases[] = {
        {"empty path changes nothing", "", true, false, "/old.bin", false, "log"},
        {"no device", "/a.bin", false, false, "/a.bin", false, "log"},
        {"device open", "/b.bin", true, false, "/b.bin", true, "logReady for firmware upgrade."},
        {"upgrade running", "/c.bin", true, true, "/c.bin", false, "log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.scanTimer->Stop();  // keep the pass from rewriting what we set up
        w.firmwarePathText->SetValue("/old.bin");
        w.logText->SetValue("log");
        w.FindWindowById(ID_START_BUTTON)->Disable();
        w.upgradeRunning = c.upgrading;
        // An open device needs the emulated one; open it only where the case wants it.
        if (c.deviceOpen) {
            if (bed.devices().empty())
                bed.plug();
            ASSERT_TRUE(runUntil([&] { return w.FindXMOSDevice() == 1; }, 3s));
            ASSERT_EQ(w.device->open(), 0);
        }
        wxString path = c.path;
        w.SetFirmwareFile(path);
        EXPECT_EQ(w.firmwarePathText->GetValue(), c.shownPath);
        EXPECT_EQ(isEnabled(ID_START_BUTTON), c.startEnabled);
        EXPECT_EQ(logOf(w), c.logAfter);
        w.upgradeRunning = false;
        w.device->close();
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

TEST_F(Window, FilesHandedOverAfterTheWindowHasGoneAreIgnored)
{
    // The desktop may deliver an open-files request at any time, also after
    // the window has been destroyed and before the application ends.
    MainWindow& w = start();
    w.Close(true);
    ASSERT_TRUE(runUntil([] { return wxTopLevelWindows.empty(); }, 5s)) << "the window was not destroyed";
    session->app().MacOpenFiles(wxArrayString(1, "/f/late.bin"));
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
    runFor(700ms);
    w.scanTimer->Stop();
    wxString old = "/old.bin";
    w.SetFirmwareFile(old);
    w.logText->SetValue("log");
    const bool startWas = isEnabled(ID_START_BUTTON);
    wxTEST_DIALOG(click(w, ID_BROWSE_BUTTON); runFor(300ms), ExpectFirmwareSelector());
    wxTEST_DIALOG(click(w, ID_OPEN_MENU, wxEVT_MENU); runFor(300ms), ExpectFirmwareSelector());
    EXPECT_EQ(w.firmwarePathText->GetValue(), "/old.bin");
    EXPECT_EQ(logOf(w), "log");
    EXPECT_EQ(isEnabled(ID_START_BUTTON), startWas);
}

TEST_F(Window, CloseIsRefusedWhileAnUpgradeRuns)
{
    MainWindow& w = start();
    w.upgradeRunning = true;
    wxTEST_DIALOG(click(w, ID_CLOSE_BUTTON); runFor(300ms),
                  ExpectMessageBox("The upgrade process is still running.\nYou can't quit now.", "Quit"));
    EXPECT_TRUE(session->windowAlive());
    EXPECT_TRUE(w.scanTimer->IsRunning());
    w.upgradeRunning = false;
    click(w, wxID_EXIT, wxEVT_MENU);
    EXPECT_TRUE(runUntil([&] { return !session->windowAlive(); }, 2s));
}

}  // namespace
