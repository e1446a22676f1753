// SPDX-License-Identifier: GPL-3.0-or-later
// Device detection with the real main window: what the Device group, the log
// and the Start button show for every bus the scan can find.
#include <gtest/gtest.h>

#include <libusb.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app-harness.h"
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
// What the window shows for the device of a default DeviceSpec.
const std::vector<wxString> kDefaultDevice{"QUVAR", "QUVAR USB Audio 2.0", "1.2.3", "0x7e51/0x0086", "QV0086-000123"};

DeviceSpec at(const char* port, uint16_t vendorId, uint16_t productId)
{
    DeviceSpec spec;
    spec.port = port;
    spec.vendorId = vendorId;
    spec.productId = productId;
    return spec;
}

DeviceSpec model0087Firmware210WithoutSerial()
{
    DeviceSpec spec = at("2", 0x7E51, 0x0087);
    spec.bcdDevice = 0x0210;
    spec.serialNumber = std::nullopt;
    return spec;
}

struct Plugged {
    DeviceSpec spec;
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
        added.push_back(&bed.plug(p.spec, how));
    }
    runFor(1200ms);  // at least two passes, also where the log stays as it was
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
    runFor(1200ms);  // more passes: the log is rewritten, not grown
    EXPECT_EQ(logOf(w), ready);
}

TEST_F(Detection, ManyPassesHoldOneHandleAndOneDeviceObject)
{
    EmulatedDevice& dev = bed.plug();
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\n"); }, 3s));
    runFor(3s);  // six passes, each replacing the device object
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
    const std::vector<wxString> shown = values(w);
    dev.setOpenRefused(true);
    const wxString refused = "Error: Can't open device. You have insufficient permissions.";
    ASSERT_TRUE(runUntil([&] { return logIs(w, refused); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), shown);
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

}  // namespace
