// SPDX-License-Identifier: GPL-3.0-or-later
// Device detection with the real main window: what the Device group, the log
// and the Start button show for every bus the scan can find; the about box (as
// GTK shows it) with a device found behind it; choosing a firmware file against
// the device and upgrade state.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib-object.h>
#include <gtk/gtk.h>
#include <libusb.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/versioninfo.h>

#include "app-harness.h"
#include "app.h"
#include "case-table.h"
#include "main-window.h"
#include "preload.h"
#include "testbed.h"
#include "xmos-device.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;

namespace {

const wxString kNoDevice = "No device found. Please connect the device you would like to upgrade.";
const wxString kTwoDevices = "More than one device found. Please connect exactly one device.";

class Detection : public testing::Test {
protected:
    Testbed bed;  // before the window: it initialises libusb
    std::unique_ptr<AppSession> session;

    MainWindow& start(const std::vector<std::string>& args = {})
    {
        session = std::make_unique<AppSession>(args);
        return session->window();
    }
    void TearDown() override { session.reset(); }

    static std::vector<wxString> values(const MainWindow& w)
    {
        return {w.manufacturerValue->GetLabel(), w.productValue->GetLabel(), w.firmwareVersionValue->GetLabel(),
                w.vidPidValue->GetLabel(), w.serialNumberValue->GetLabel()};
    }
    static bool logIs(const MainWindow& w, const wxString& text) { return logOf(w) == text; }
};

const std::vector<wxString> kEmpty(5, wxString());
// What the window shows for the device of a default DeviceDescription.
const std::vector<wxString> kDefaultDevice{"QUVAR", "QUVAR USB Audio 2.0", "1.2.3", "0x7e51/0x0086", "QV0086-000123"};

DeviceDescription at(const char* port, uint16_t vendorId, uint16_t productId)
{
    DeviceDescription description;
    description.port = port;
    description.vendorId = vendorId;
    description.productId = productId;
    return description;
}

DeviceDescription model0087Firmware210WithoutSerial()
{
    DeviceDescription description = at("2", 0x7E51, 0x0087);
    description.bcdDevice = 0x0210;
    description.serialNumber = std::nullopt;
    return description;
}

struct Plugged {
    DeviceDescription description;
    Mode mode = Mode::Normal;
};

// The bus changes under a window that already shows the default device:
// whatever the new layout, the window shows it on its next passes, and values
// of a device that is no longer shown are cleared.
struct BusCase {
    const char* name;
    bool fileChosen;
    bool firstDeviceStays;
    std::vector<Plugged> added;
    wxString log;
    std::vector<wxString> values;
    bool startEnabled;
    int openedAdded;  // handles the window holds open on the added devices
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

// Runs the window's events until its scan timer has fired `passes` times
// more and each of those passes has run (the next tick's count comes first).
bool runPasses(MainWindow& w, int passes)
{
    int ticks = 0;
    const auto count = [&ticks](wxTimerEvent& event) {
        ++ticks;
        event.Skip();
    };
    w.Bind(wxEVT_TIMER, count, ID_TIMER);
    const bool ran = runUntil([&] { return ticks > passes; }, 30s);
    w.Unbind(wxEVT_TIMER, count, ID_TIMER);
    return ran;
}

class BusLayout : public Detection, public testing::WithParamInterface<BusCase> {};

TEST_P(BusLayout, TheWindowShowsWhatIsOnTheBus)
{
    const BusCase& c = GetParam();
    EmulatedDevice& first = bed.plug();
    MainWindow& w = start(c.fileChosen ? std::vector<std::string>{"/tmp/f.bin"} : std::vector<std::string>{});
    const wxString shown = c.fileChosen ? "Device opened.\nReady for firmware upgrade." : "Device opened.\n";
    ASSERT_TRUE(runUntil([&] { return logIs(w, shown); }, 3s)) << logOf(w);
    ASSERT_EQ(values(w), kDefaultDevice);
    ASSERT_EQ(isEnabled(ID_START_BUTTON), c.fileChosen);

    if (!c.firstDeviceStays)
        first.unplug();
    std::vector<EmulatedDevice*> added;
    for (const Plugged& p : c.added) {
        Behaviour how;
        how.initialMode = p.mode;
        added.push_back(&bed.plug(p.description, how));
    }
    ASSERT_TRUE(runPasses(w, 2));  // also where the log stays as it was
    ASSERT_TRUE(runUntil([&] { return logIs(w, c.log); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), c.values);
    EXPECT_EQ(isEnabled(ID_START_BUTTON), c.startEnabled);
    int opened = 0;
    for (const EmulatedDevice* dev : added)
        opened += dev->openHandles();
    EXPECT_EQ(opened, c.openedAdded);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, BusLayout,
    testing::Values(
        BusCase{"device_unplugged", true, false, {}, kNoDevice, kEmpty, false, 0},
        BusCase{"another_model_without_serial_number", false, false, {{model0087Firmware210WithoutSerial()}},
                "Device opened.\n", {"QUVAR", "QUVAR USB Audio 2.0", "2.1.0", "0x7e51/0x0087", ""}, false, 1},
        BusCase{"second_supported_device", true, true, {{at("2", 0x7E51, 0x0085)}}, kTwoDevices, kEmpty, false, 0},
        BusCase{"second_device_in_dfu_mode_counts_too", true, true, {{at("2", 0x7E51, 0x0088), Mode::Dfu}}, kTwoDevices, kEmpty, false, 0},
        BusCase{"unsupported_devices_do_not_count", true, true,
                {{at("2", 0x7E51, 0x0089)}, {at("3", 0x20B1, 0x0086)}, {at("4", 0x7E51, 0x0084)}},
                "Device opened.\nReady for firmware upgrade.", kDefaultDevice, true, 0}),
    [](const testing::TestParamInfo<BusCase>& p) { return std::string(p.param.name); });

TEST_F(Detection, OneDeviceWithFileIsReadyOnEveryPass)
{
    bed.plug();
    MainWindow& w = start({"/tmp/any-firmware.bin"});
    EXPECT_EQ(w.firmwarePathText->GetValue(), "/tmp/any-firmware.bin");
    const wxString ready = "Device opened.\nReady for firmware upgrade.";
    ASSERT_TRUE(runUntil([&] { return logIs(w, ready); }, 3s)) << logOf(w);
    EXPECT_TRUE(isEnabled(ID_START_BUTTON));
    ASSERT_TRUE(runPasses(w, 2));  // the log is rewritten, not grown
    EXPECT_EQ(logOf(w), ready);
}

TEST_F(Detection, ManyPassesHoldOneHandleAndOneDeviceObject)
{
    EmulatedDevice& dev = bed.plug();
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\n"); }, 3s));
    ASSERT_TRUE(runPasses(w, 6));  // each replacing the device object
    // An object left behind by a pass would keep its handle open.
    EXPECT_EQ(dev.openHandles(), 1);
    EXPECT_TRUE(w.device->isOpen());
}

TEST_F(Detection, AccessRefusedKeepsTheValuesOfThePreviousPass)
{
    EmulatedDevice& dev = bed.plug();
    dropFileAccessOverride();  // the window opens the device on this thread
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\n"); }, 3s));
    ASSERT_EQ(values(w), kDefaultDevice);
    dev.setOpenRefused(true);
    const wxString refused = "Error: Can't open device. You have insufficient permissions.";
    ASSERT_TRUE(runUntil([&] { return logIs(w, refused); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), kDefaultDevice);
    EXPECT_FALSE(isEnabled(ID_START_BUTTON));
}

TEST_F(Detection, ARepluggedDeviceIsFoundAgainAtItsNewAddress)
{
    EmulatedDevice& dev = bed.plug();
    MainWindow& w = start({"/tmp/f.bin"});
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\nReady for firmware upgrade."); }, 3s));
    dev.unplug();
    ASSERT_TRUE(runUntil([&] { return logIs(w, kNoDevice); }, 3s)) << logOf(w);
    dev.replug();
    EXPECT_TRUE(runUntil([&] { return logIs(w, "Device opened.\nReady for firmware upgrade."); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), kDefaultDevice);
    EXPECT_TRUE(isEnabled(ID_START_BUTTON));
}

// The about box is the toolkit's native GTK dialog, not a window of the
// toolkit's own: it is found among GTK's top-level windows and read through
// its properties, which are what it shows.
GObject* shownAboutBox()
{
    using ListToplevels = GList* (*)();
    const auto listToplevels = reinterpret_cast<ListToplevels>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    const GType aboutType = g_type_from_name("GtkAboutDialog");
    if (listToplevels == nullptr || aboutType == 0)
        return nullptr;
    GObject* found = nullptr;
    GList* all = listToplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        gboolean visible = FALSE;
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, aboutType)) {
            g_object_get(l->data, "visible", &visible, nullptr);
            if (visible)
                found = G_OBJECT(l->data);
        }
    }
    g_list_free(all);
    return found;
}

wxString textProperty(GObject* object, const char* name)
{
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    const wxString text = value ? wxString::FromUTF8(value) : wxString();
    g_free(value);
    return text;
}

TEST_F(Detection, AboutNamesTheToolAndTheLibraryVersionsItRunsWith)
{
    MainWindow& w = start();
    // Through the menu item the user picks; the box shows until it is closed.
    const int about = w.GetMenuBar()->FindMenuItem("File", "About QUVAR DFU-Tool");
    ASSERT_EQ(about, wxID_ABOUT);
    ASSERT_TRUE(press(w, about, wxEVT_MENU));
    ASSERT_TRUE(runUntil([] { return shownAboutBox() != nullptr; }, 3s));
    GObject* box = shownAboutBox();

    // The versions of the libraries loaded now, which need not be those the
    // tool was built against.
    const wxVersionInfo toolkit = wxGetLibraryVersionInfo();
    const libusb_version* usb = libusb_get_version();
    EXPECT_EQ(textProperty(box, "program-name"), "QUVAR DFU-Tool");
    EXPECT_EQ(textProperty(box, "version"), "Release");
    EXPECT_EQ(textProperty(box, "comments"),
              wxString::Format("This tool helps you to upgrade the firmware of supported QUVAR USB devices.\n\n"
                               "This program is based on the code of following projects:\n\n"
                               "wxWidgets %d.%d.%d\nlibusb %d.%d.%d\n\n"
                               "Please refer to the documentation for more details.",
                               toolkit.GetMajor(), toolkit.GetMinor(), toolkit.GetMicro(), int(usb->major),
                               int(usb->minor), int(usb->micro)));
    const wxString copyright = textProperty(box, "copyright");
    EXPECT_TRUE(copyright.StartsWith("Copyright")) << copyright;
    EXPECT_TRUE(copyright.Contains("QUVAR")) << copyright;
    EXPECT_EQ(textProperty(box, "website"), "");
    EXPECT_EQ(textProperty(box, "license"), "");

    // The box does not hold the window up: a device plugged in now shows behind it.
    bed.plug();
    EXPECT_TRUE(runUntil([&] { return logOf(w) == "Device opened.\n"; }, 3s)) << logOf(w);
    EXPECT_NE(shownAboutBox(), nullptr);
    // Closing the box ends it.
    g_signal_emit_by_name(box, "response", -4 /* GTK_RESPONSE_DELETE_EVENT */);
    EXPECT_TRUE(runUntil([] { return shownAboutBox() == nullptr; }, 3s));
}

TEST_F(Detection, SetFirmwareFileFollowsDeviceAndUpgradeState)
{
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, kNoDevice); }, 10s)) << logOf(w);  // the first pass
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

// The device's strings as the Device group shows them: a control character
// as U+FFFD, an "&" as itself (not a mnemonic), everything else unchanged.
struct DeviceStringsCase {
    const char* name;
    const char* manufacturer;
    const char* product;
    const char* serialNumber;
    // What the labels show, in UTF-8.
    const char* shownManufacturer;
    const char* shownProduct;
    const char* shownSerialNumber;
};

void PrintTo(const DeviceStringsCase& c, std::ostream* os) { *os << c.name; }

class DeviceStrings : public Detection, public testing::WithParamInterface<DeviceStringsCase> {};

// The text the label's GTK widget shows, as a screen reader reads it.
wxString nativeLabelText(wxStaticText* label)
{
    return wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(label->GetHandle())));
}

TEST_P(DeviceStrings, ShowInTheLabelsWithoutControlCharactersOrMnemonics)
{
    const DeviceStringsCase& c = GetParam();
    DeviceDescription description;
    description.manufacturer = c.manufacturer;
    description.product = c.product;
    description.serialNumber = c.serialNumber;
    bed.plug(description);
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logOf(w) == "Device opened.\n"; }, 5s)) << logOf(w);
    const std::pair<wxStaticText*, const char*> shown[] = {
        {w.manufacturerValue, c.shownManufacturer},
        {w.productValue, c.shownProduct},
        {w.serialNumberValue, c.shownSerialNumber}};
    for (const auto& [label, text] : shown) {
        EXPECT_EQ(label->GetLabelText(), wxString::FromUTF8(text));
        EXPECT_EQ(nativeLabelText(label), wxString::FromUTF8(text));
    }
}

#define REPLACED "\xEF\xBF\xBD"  // U+FFFD in UTF-8

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceStrings,
    testing::Values(
        DeviceStringsCase{"escape", "QU\x1bVAR", "Au\x1b[2Jdio", "QV\x1b" "1", "QU" REPLACED "VAR",
                          "Au" REPLACED "[2Jdio", "QV" REPLACED "1"},
        DeviceStringsCase{"carriage_return", "QU\rVAR", "Au\rdio", "QV\r1", "QU" REPLACED "VAR", "Au" REPLACED "dio",
                          "QV" REPLACED "1"},
        DeviceStringsCase{"line_feed", "QU\nVAR", "Au\ndio", "QV\n1", "QU" REPLACED "VAR", "Au" REPLACED "dio",
                          "QV" REPLACED "1"},
        DeviceStringsCase{"bell", "QU\aVAR", "Au\adio", "QV\a1", "QU" REPLACED "VAR", "Au" REPLACED "dio",
                          "QV" REPLACED "1"},
        DeviceStringsCase{"delete", "QU\x7fVAR", "Au\x7f" "dio", "QV\x7f" "1", "QU" REPLACED "VAR",
                          "Au" REPLACED "dio", "QV" REPLACED "1"},
        DeviceStringsCase{"tab", "QU\tVAR", "Au\tdio", "QV\t1", "QU" REPLACED "VAR", "Au" REPLACED "dio",
                          "QV" REPLACED "1"},
        DeviceStringsCase{"ampersand", "R&D", "A&&B", "&1", "R&D", "A&&B", "&1"}),
    emu_tests::ByName());

}  // namespace
