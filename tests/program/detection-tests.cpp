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

TEST_F(Detection, NoDeviceClearsTheValuesAndDisablesStart)
{
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, kNoDevice); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), kEmpty);
    EXPECT_FALSE(isEnabled(ID_START_BUTTON));
}

TEST_F(Detection, OneDeviceWithoutFileShowsItsIdentity)
{
    DeviceSpec spec;
    spec.productId = 0x0087;
    spec.bcdDevice = 0x0210;
    spec.serialNumber = std::nullopt;
    bed.plug(spec);
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\n"); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), (std::vector<wxString>{"QUVAR", "QUVAR USB Audio 2.0", "2.1.0", "0x7e51/0x0087", ""}));
    EXPECT_FALSE(isEnabled(ID_START_BUTTON));
}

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

TEST_F(Detection, TwoSupportedDevicesAreRefused)
{
    EmulatedDevice& first = bed.plug();
    DeviceSpec second;
    second.port = "2";
    second.productId = 0x0085;
    EmulatedDevice& other = bed.plug(second);
    MainWindow& w = start({"/tmp/f.bin"});
    ASSERT_TRUE(runUntil([&] { return logIs(w, kTwoDevices); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), kEmpty);
    EXPECT_FALSE(isEnabled(ID_START_BUTTON));
    EXPECT_EQ(first.openHandles() + other.openHandles(), 0);
}

TEST_F(Detection, UnsupportedDevicesDoNotCount)
{
    bed.plug();
    DeviceSpec pid89;
    pid89.productId = 0x0089;
    pid89.port = "2";
    bed.plug(pid89);
    DeviceSpec otherVendor;
    otherVendor.vendorId = 0x20B1;
    otherVendor.port = "3";
    bed.plug(otherVendor);
    MainWindow& w = start();
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\n"); }, 3s)) << logOf(w);
    EXPECT_EQ(w.vidPidValue->GetLabel(), "0x7e51/0x0086");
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

TEST_F(Detection, UnpluggedDeviceIsGoneOnTheNextPass)
{
    EmulatedDevice& dev = bed.plug();
    MainWindow& w = start({"/tmp/f.bin"});
    ASSERT_TRUE(runUntil([&] { return logIs(w, "Device opened.\nReady for firmware upgrade."); }, 3s));
    dev.unplug();
    ASSERT_TRUE(runUntil([&] { return logIs(w, kNoDevice); }, 3s)) << logOf(w);
    EXPECT_EQ(values(w), kEmpty);
    EXPECT_FALSE(isEnabled(ID_START_BUTTON));
    dev.replug();
    EXPECT_TRUE(runUntil([&] { return logIs(w, "Device opened.\nReady for firmware upgrade."); }, 3s)) << logOf(w);
}

}  // namespace
