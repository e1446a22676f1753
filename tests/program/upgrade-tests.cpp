// SPDX-License-Identifier: GPL-3.0-or-later
// Whole upgrades through the real main window against the emulated device:
// what goes over the wire, what the log and the gauge show, the message boxes,
// and every way an upgrade can fail. The tool's pauses run at the tests' time
// scale (time-scale.h); a whole upgrade, the error pause and the request time
// limit are also measured at real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <wx/dialog.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include "app-harness.h"
#include "app.h"
#include "download-worker.h"
#include "main-window.h"
#include "preload.h"
#include "testbed.h"
#include "time-scale.h"
#include "window-map-watch.h"
#include "xmos-device.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const wxString kReady = "Device opened.\nReady for firmware upgrade.";
const wxString kStarted = "\n\nQUVAR DFU-Tool application started.";
const wxString kFailedBox =
    "Firmware upgrade failed.\nPower off the device and disconnect it from the system.\n"
    "If you like to try it again. Power on the device again and reconnect it.";
const wxString kDoneBox = "Firmware download is done.\nPlease wait until the device finshed restarting.";

std::vector<uint8_t> imageBytes(size_t size, uint16_t pid, bool highByteFirst = true)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    if (size >= 8) {
        bytes[size - 8] = static_cast<uint8_t>(highByteFirst ? pid >> 8 : pid & 0xFF);
        bytes[size - 7] = static_cast<uint8_t>(highByteFirst ? pid & 0xFF : pid >> 8);
    }
    return bytes;
}

// The SHA-256 of a file as the coreutils' sha256sum gives it.
std::string sha256sum(const std::string& path)
{
    std::string digest;
    if (FILE* out = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char text[65] = {};
        if (std::fread(text, 1, 64, out) == 64)
            digest = text;
        pclose(out);
    }
    return digest;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A wait of the tool as measured from outside: its documented length at the
// time scale, less a sampler's tick, and at most 1.5 s more.
void expectWait(Clock::duration measured, std::chrono::milliseconds documented, const char* what)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(measured);
    EXPECT_GE(ms, scaled(documented) - 100ms) << what;
    EXPECT_LE(ms, scaled(documented) + 1500ms) << what;
}

class Upgrade : public testing::Test {
protected:
    Testbed bed;
    std::unique_ptr<AppSession> session;
    EmulatedDevice* device = nullptr;
    MainWindow* w = nullptr;
    std::string path = "/tmp/quvar-upgrade-" + std::to_string(getpid()) + ".bin";
    // The user's state folder of the window, with its history of upgrades.
    std::string stateHome = "/tmp/quvar-upgrade-state-" + std::to_string(getpid());

    // What the sampler saw while the upgrade ran.
    wxString upgradeLog;
    std::vector<int> gaugeValues;
    std::optional<Clock::time_point> errorShown, controlsBack;

    void SetUp() override
    {
        std::filesystem::remove_all(stateHome);
        setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    }

    void TearDown() override
    {
        session.reset();
        std::remove(path.c_str());
        std::filesystem::remove_all(stateHome);
    }

    // The records of the history file, oldest first.
    std::vector<nlohmann::json> historyRecords() const
    {
        std::vector<nlohmann::json> records;
        std::ifstream in(stateHome + "/quvar-dfu/history.jsonl");
        for (std::string line; std::getline(in, line);)
            records.push_back(nlohmann::json::parse(line));
        return records;
    }

    void writeImage(const std::vector<uint8_t>& bytes) { writeFile(path, bytes); }

    EmulatedDevice& plug(Behaviour how = {}, DeviceDescription description = {})
    {
        how.reenumerationDelay = 300ms;
        device = &bed.plug(description, how);
        return *device;
    }

    // Starts the tool with the image chosen and waits until Start is offered.
    void startTool()
    {
        session = std::make_unique<AppSession>(std::vector<std::string>{path});
        w = &session->window();
        ASSERT_TRUE(runUntil([&] { return logOf(*w) == kReady; }, 5s)) << logOf(*w);
        ASSERT_TRUE(isEnabled(ID_START_BUTTON));
    }

    // Presses Start and runs until the window is idle again; `errorLine` is
    // the text whose appearance starts the error pause, if one is expected.
    void pressStartAndRun(const wxString& errorLine = wxString(), std::chrono::seconds timeout = 90s)
    {
        Sampler sampler([&] {
            if (w->upgradeRunning) {
                upgradeLog = logOf(*w);
                gaugeValues.push_back(w->progressGauge->GetValue());
                if (!errorLine.empty() && !errorShown && upgradeLog.Contains(errorLine))
                    errorShown = Clock::now();
                EXPECT_FALSE(isEnabled(ID_START_BUTTON));
                EXPECT_FALSE(isEnabled(ID_CLOSE_BUTTON));
            } else if (errorShown && !controlsBack && isEnabled(ID_CLOSE_BUTTON)) {
                // Start comes back at the same moment, but the next scan may take it away
                // again at once (a device that can't be opened); Close stays.
                controlsBack = Clock::now();
            }
        });
        ASSERT_TRUE(press(*w, ID_START_BUTTON, wxEVT_BUTTON, timeout)) << "Start was not handled";
        ASSERT_TRUE(runUntil([&] { return !w->upgradeRunning && isEnabled(ID_CLOSE_BUTTON); }, timeout))
            << logOf(*w);
        if (!errorLine.empty())
            runUntil([&] { return controlsBack.has_value(); }, 1s);
    }

    // The pause after an error: 8 s at the time scale, up to 1.5 s late on a
    // busy machine.
    void expectEightSecondPause()
    {
        ASSERT_TRUE(errorShown.has_value()) << "the error line never showed";
        ASSERT_TRUE(controlsBack.has_value()) << "Start and Close never came back";
        expectWait(*controlsBack - *errorShown, 8000ms, "the error pause");
    }

    static std::vector<Transfer> ofAppearance(const std::vector<Transfer>& all, int appearance)
    {
        std::vector<Transfer> result;
        for (const Transfer& t : all)
            if (t.appearance == appearance)
                result.push_back(t);
        return result;
    }
};

// The tests that hold the window's pauses or its liveliness to real-time
// bounds, as do those instantiated as OnTheClock: ctest runs them with no
// other test beside them (see CMakeLists.txt).
class UpgradeOnTheClock : public Upgrade {};

// ---------------------------------------------------------------- success

struct SuccessCase {
    const char* name;
    size_t size;
    bool realTime;  // the tool's pauses and the device's times at their real length
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class Success : public Upgrade, public testing::WithParamInterface<SuccessCase> {};

TEST_P(Success, ImageReachesTheDeviceBlockByBlockAndTheDeviceRestarts)
{
    const SuccessCase& c = GetParam();
    std::optional<RealTime> realTime;
    if (c.realTime)
        realTime.emplace();
    const size_t size = c.size;
    const std::vector<uint8_t> image = imageBytes(size, 0x0086);
    writeImage(image);
    plug();
    startTool();
    const int blocks = static_cast<int>((size + 63) / 64);
    const int maximum = static_cast<int>(size / 64) + 500;

    std::optional<int> gaugeAtCompletion;
    // When each of the pauses began and ended: the switch pause, the restart
    // allowance and the settle pause before the box.
    std::optional<Clock::time_point> switchAsked, switchDone, restartAsked, restartDone, boxShown;
    Sampler completion([&] {
        const wxString log = logOf(*w);
        const Clock::time_point now = Clock::now();
        if (!switchAsked && log.EndsWith("Entering upgrade mode..."))
            switchAsked = now;
        if (!switchDone && log.Contains("Entering upgrade mode...done."))
            switchDone = now;
        if (!restartAsked && log.EndsWith("Restarting device...")) {
            restartAsked = now;
            gaugeAtCompletion = w->progressGauge->GetValue();
        }
        if (!restartDone && log.EndsWith("Restarting device...done."))
            restartDone = now;
    });
    wxTEST_DIALOG(pressStartAndRun(),
                  ExpectMessageBox(kDoneBox, "Download complete", [&] {
                      boxShown = Clock::now();
                      EXPECT_TRUE(w->upgradeRunning);
                      EXPECT_FALSE(isEnabled(ID_START_BUTTON));
                      EXPECT_FALSE(isEnabled(ID_CLOSE_BUTTON));
                      EXPECT_EQ(w->progressGauge->GetValue(), maximum);
                      EXPECT_FALSE(w->device->isOpen());
                  }));

    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...done.\nUpgrade device opened."
                              "\nDownloading image to device (" + std::to_string(size) + " bytes)...done."
                              "\nDownload complete.\nRestarting device...done.");
    EXPECT_EQ(w->progressGauge->GetRange(), maximum);
    ASSERT_TRUE(gaugeAtCompletion.has_value());
    EXPECT_EQ(*gaugeAtCompletion, static_cast<int>(size / 64));
    EXPECT_EQ(w->progressGauge->GetValue(), maximum);
    ASSERT_TRUE(switchAsked && switchDone && restartAsked && restartDone && boxShown);
    // The device is back at its first look, 4 s after the switch; the
    // restart gets its 10 s, then 2 s pass before the box.
    expectWait(*switchDone - *switchAsked, 4000ms, "the switch pause");
    expectWait(*restartDone - *restartAsked, 10000ms, "the restart allowance");
    expectWait(*boxShown - *restartDone, 2000ms, "the settle pause");

    // The image, then zeros up to the end of the last block.
    std::vector<uint8_t> expected = image;
    expected.resize(static_cast<size_t>(blocks) * 64, 0);
    ASSERT_TRUE(device->completedImage().has_value());
    EXPECT_EQ(*device->completedImage(), expected);

    const std::vector<Transfer> all = device->classTransfers();
    // As found: only the switch into DFU mode, to the DFU interface (position 2
    // in normal mode). A device found in DFU mode gets no switch: see
    // LeftInDfuMode.
    const std::vector<Transfer> found = ofAppearance(all, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mode, Mode::Normal);
    EXPECT_EQ(found[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(found[0].setup.bRequest, 0xF2);
    EXPECT_EQ(found[0].setup.wValue, 0);
    EXPECT_EQ(found[0].setup.wIndex, 2);
    EXPECT_EQ(found[0].setup.wLength, 0);

    // DFU mode: DNLOAD + GETSTATUS per block, the empty DNLOAD numbered 0, its
    // GETSTATUS, then the restart to the DFU interface (position 0 in DFU mode).
    const std::vector<Transfer> dfu = ofAppearance(all, 2);
    ASSERT_EQ(dfu.size(), static_cast<size_t>(2 * blocks + 3));
    for (int b = 0; b < blocks; ++b) {
        const Transfer& dn = dfu[static_cast<size_t>(2 * b)];
        const Transfer& st = dfu[static_cast<size_t>(2 * b + 1)];
        ASSERT_EQ(dn.mode, Mode::Dfu) << "block " << b;
        ASSERT_EQ(dn.setup.bmRequestType, 0x21) << "block " << b;
        ASSERT_EQ(dn.setup.bRequest, 0x01) << "block " << b;
        ASSERT_EQ(dn.setup.wValue, b & 0xFFFF) << "block " << b;
        ASSERT_EQ(dn.setup.wIndex, 0) << "block " << b;
        ASSERT_EQ(dn.setup.wLength, 64) << "block " << b;
        ASSERT_EQ(st.setup.bmRequestType, 0xA1) << "block " << b;
        ASSERT_EQ(st.setup.bRequest, 0x03) << "block " << b;
        ASSERT_EQ(st.setup.wLength, 6) << "block " << b;
    }
    const Transfer& end = dfu[static_cast<size_t>(2 * blocks)];
    EXPECT_EQ(end.setup.bRequest, 0x01);
    EXPECT_EQ(end.setup.wValue, 0);
    EXPECT_EQ(end.setup.wLength, 0);
    EXPECT_TRUE(end.dataOut.empty());
    EXPECT_EQ(dfu[static_cast<size_t>(2 * blocks + 1)].setup.bRequest, 0x03);
    const Transfer& restart = dfu.back();
    EXPECT_EQ(restart.setup.bmRequestType, 0x21);
    EXPECT_EQ(restart.setup.bRequest, 0xF3);
    EXPECT_EQ(restart.setup.wIndex, 0);
    for (const Transfer& t : all)
        EXPECT_EQ(t.outcome, Outcome::Completed);

    // The history holds the attempt: device, image and outcome, once the
    // scan has seen the device back with its version.
    ASSERT_TRUE(runUntil([&] { return !historyRecords().empty(); }, 10s));
    const std::vector<nlohmann::json> records = historyRecords();
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& r = records[0];
    EXPECT_EQ(r["program"], "quvar-dfu-tool");
    EXPECT_EQ(r["port"], "1-1");
    EXPECT_EQ(r["vendor_id"], "7e51");
    EXPECT_EQ(r["product_id"], "0086");
    EXPECT_EQ(r["serial_number"], "QV0086-000123");
    EXPECT_EQ(r["firmware_before"], "1.2.3");
    EXPECT_EQ(r["firmware_after"], "1.2.3");
    EXPECT_EQ(r["image_path"], path);
    EXPECT_EQ(r["image_size"], size);
    EXPECT_EQ(r["image_sha256"], sha256sum(path));
    EXPECT_EQ(r["outcome"], "completed");
    EXPECT_EQ(r["failure"], nullptr);
    EXPECT_EQ(r["failed_block"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    OnTheClock, Success,
    testing::Values(SuccessCase{"bytes_8", 8, false}, SuccessCase{"bytes_64", 64, false},
                    SuccessCase{"bytes_1000", 1000, false}, SuccessCase{"bytes_1000_at_real_time", 1000, true},
                    SuccessCase{"bytes_100008", 100008, false}),
    [](const testing::TestParamInfo<SuccessCase>& p) { return std::string(p.param.name); });

TEST_F(Upgrade, ASecondUpgradeInTheSameSessionSendsTheNewImage)
{
    const std::vector<uint8_t> first = imageBytes(1000, 0x0086);
    writeImage(first);
    Behaviour how;
    how.bcdDeviceAfterRestart = 0x0130;
    EmulatedDevice& dev = plug(how);
    startTool();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
    ASSERT_TRUE(dev.completedImage().has_value());
    ASSERT_EQ(dev.completedImage()->size(), 1024u);

    // The restarted device shows its new firmware, and another image is chosen.
    ASSERT_TRUE(runUntil([&] { return logOf(*w) == kReady && w->firmwareVersionValue->GetLabel() == "1.3.0"; }, 5s))
        << logOf(*w);
    const std::string secondPath = path + ".second.bin";
    const std::vector<uint8_t> second = imageBytes(3000, 0x0086);
    writeFile(secondPath, second);
    wxArrayString chosen;
    chosen.Add(secondPath);
    session->app().MacOpenFiles(chosen);
    ASSERT_TRUE(runUntil([&] { return logOf(*w) == kReady; }, 3s)) << logOf(*w);  // the next pass
    ASSERT_EQ(w->firmwarePathText->GetValue(), secondPath);
    ASSERT_TRUE(isEnabled(ID_START_BUTTON));

    upgradeLog.clear();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
    std::remove(secondPath.c_str());
    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...done.\nUpgrade device opened."
                              "\nDownloading image to device (3000 bytes)...done."
                              "\nDownload complete.\nRestarting device...done.");
    EXPECT_EQ(w->progressGauge->GetRange(), 3000 / 64 + 500);
    EXPECT_EQ(dev.completedDownloads(), 2);
    std::vector<uint8_t> expected = second;
    expected.resize(47 * 64, 0);
    ASSERT_TRUE(dev.completedImage().has_value());
    EXPECT_EQ(*dev.completedImage(), expected);

    // The second round: the mode switch on the restarted device, then 47 blocks.
    const std::vector<Transfer> all = dev.classTransfers();
    const std::vector<Transfer> again = ofAppearance(all, 3);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].setup.bRequest, 0xF2);
    const std::vector<Transfer> download = ofAppearance(all, 4);
    ASSERT_EQ(download.size(), 2u * 47 + 3);
    EXPECT_EQ(download[2 * 46].setup.wValue, 46);
    EXPECT_EQ(download.back().setup.bRequest, 0xF3);
}

// ------------------------------------------- failures before the download

// What the image file is when Start is pressed.
using FileAtStart = std::function<void(const std::string& path)>;

FileAtStart fileOf(std::vector<uint8_t> bytes)
{
    return [bytes](const std::string& path) { writeFile(path, bytes); };
}

void noFile(const std::string& path) { std::remove(path.c_str()); }

// A sparse file of 4 GiB and 64 bytes whose trailer names the device: cut to
// 32 bits, its size would be 64, a valid one-block image.
void fileOf4GiB(const std::string& path)
{
    writeFile(path, {});
    ASSERT_EQ(truncate(path.c_str(), 0x100000040LL), 0);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0x100000040LL - 8);
    out.put(0x00).put(static_cast<char>(0x86));
    ASSERT_TRUE(out.good());
}

struct EarlyFailure {
    const char* name;
    FileAtStart file;
    std::vector<Fault> faults;
    bool refuseOpenInDfuMode;
    const char* log;  // after the "application started" line
    bool sentToDevice;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name; }

Fault fault(FaultKind kind, std::optional<uint8_t> request = std::nullopt, std::optional<Mode> mode = std::nullopt,
            int onMatch = 1)
{
    Fault f;
    f.kind = kind;
    f.bRequest = request;
    f.mode = mode;
    f.onMatch = onMatch;
    return f;
}

Fault shortStatus(uint8_t bytes)
{
    Fault f = fault(FaultKind::ShortStatus, uint8_t{0x03}, Mode::Dfu, 1);
    f.replyLength = bytes;
    return f;
}

class FailsBeforeDownload : public Upgrade, public testing::WithParamInterface<EarlyFailure> {};

TEST_P(FailsBeforeDownload, LogsOneErrorAndPausesEightSeconds)
{
    const EarlyFailure& c = GetParam();
    writeImage(imageBytes(64, 0x0086));
    EmulatedDevice& dev = plug();
    for (const Fault& f : c.faults)
        dev.addFault(f);
    if (c.refuseOpenInDfuMode)
        dropFileAccessOverride();
    startTool();
    // The checks read the file when Start is pressed, not when it was chosen.
    ASSERT_NO_FATAL_FAILURE(c.file(path));
    std::optional<Sampler> refuser;
    if (c.refuseOpenInDfuMode)
        refuser.emplace([&] {
            if (dev.mode() == Mode::Dfu)
                dev.setOpenRefused(true);
        });

    const wxString log = c.log;
    const wxString errorLine = log.AfterLast('\n').empty() ? log.BeforeLast('\n').AfterLast('\n') : log.AfterLast('\n');
    pressStartAndRun(errorLine);
    EXPECT_EQ(upgradeLog, kReady + kStarted + log);
    expectEightSecondPause();
    // The history holds the attempt, with the reason the log gives.
    const std::vector<nlohmann::json> records = historyRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "failed");
    EXPECT_EQ(records[0]["failure"], errorLine.AfterFirst(' ').utf8_string());
    EXPECT_EQ(records[0]["failed_block"], nullptr);
    EXPECT_EQ(records[0]["firmware_after"], nullptr);

    const std::vector<Transfer> sent = dev.classTransfers();
    if (!c.sentToDevice) {
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(w->device->isOpen());  // still the device the scan shows
    } else {
        EXPECT_FALSE(sent.empty());
        EXPECT_FALSE(dev.completedImage().has_value());
    }
}

// Each log line once; the sizes and byte orders that lead to them are the
// image checks' own table, without a window.
INSTANTIATE_TEST_SUITE_P(
    OnTheClock, FailsBeforeDownload,
    testing::Values(
        EarlyFailure{"missing_file", noFile, {}, false, "\nError: Failed to open input data file.", false},
        EarlyFailure{"empty_file", fileOf({}), {}, false, "\nError: Invalid file.", false},
        EarlyFailure{"file_of_4_GiB", fileOf4GiB, {}, false, "\nError: The firmware file is too large.", false},
        EarlyFailure{"image_for_another_model", fileOf(imageBytes(1000, 0x0087)), {}, false,
                     "\nError: Wrong device ID. This firmware file wasn't designed for this device.", false},
        EarlyFailure{"claim_refused", fileOf(imageBytes(64, 0x0086)), {fault(FaultKind::ClaimBusy)}, false,
                     "\nError: Claiming interface 2 failed. Another program has already claimed the interface.\n", false},
        EarlyFailure{"device_never_returns", fileOf(imageBytes(64, 0x0086)),
                     {fault(FaultKind::NeverReturns, uint8_t{0xF2})}, false,
                     "\nEntering upgrade mode...failed.\nError: No device found. Please connect the device you would "
                     "like to upgrade.", true},
        EarlyFailure{"gone_at_the_switch", fileOf(imageBytes(64, 0x0086)), {fault(FaultKind::Gone, uint8_t{0xF2})},
                     false,
                     "\nEntering upgrade mode...failed.\nError: No device found. Please connect the device you would "
                     "like to upgrade.", true},
        EarlyFailure{"second_device_appears", fileOf(imageBytes(64, 0x0086)),
                     {fault(FaultKind::SecondDevice, uint8_t{0xF2})}, false,
                     "\nEntering upgrade mode...failed.\nError: More than one device found. Please connect exactly "
                     "one device.", true},
        EarlyFailure{"open_refused_in_dfu_mode", fileOf(imageBytes(64, 0x0086)), {}, true,
                     "\nEntering upgrade mode...failed.\nError: Can't open device. Error Code: -3", true},
        EarlyFailure{"claim_refused_in_dfu_mode", fileOf(imageBytes(64, 0x0086)),
                     {fault(FaultKind::ClaimBusy, std::nullopt, Mode::Dfu)}, false,
                     "\nEntering upgrade mode...failed.\nError: Claiming interface 0 failed. Another program has "
                     "already claimed the interface.\n", true}),
    [](const testing::TestParamInfo<EarlyFailure>& p) { return std::string(p.param.name); });

// A history that can't be written costs the upgrade nothing: the window
// says so in its log.
TEST_F(Upgrade, AHistoryThatCannotBeWrittenIsWarnedOfInTheLog)
{
    writeImage(imageBytes(64, 0x0086));
    EmulatedDevice& dev = plug();
    dev.addFault(fault(FaultKind::ClaimBusy));
    // The state folder is a file: no folder for the history can be made in it.
    writeFile(stateHome, {});
    startTool();
    const wxString claimLine = "Error: Claiming interface 2 failed. Another program has already claimed the interface.";
    pressStartAndRun(claimLine);
    EXPECT_TRUE(upgradeLog.Contains("\nWarning: The upgrade could not be added to the history " + stateHome +
                                    "/quvar-dfu/history.jsonl: "))
        << upgradeLog;
    EXPECT_TRUE(upgradeLog.Contains(claimLine)) << upgradeLog;
}

// The checks read and hash every byte of the image: a large file takes
// seconds, and the window goes on answering meanwhile (its timers fire).
TEST_F(UpgradeOnTheClock, TheWindowStaysLiveWhileALargeImageIsChecked)
{
    // 1 GiB of zeros, kept sparse, with the trailer of another model.
    constexpr long long size = 1LL << 30;
    writeFile(path, {});
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(size - 8);
        out.put(0x00).put(static_cast<char>(0x87));
        ASSERT_TRUE(out.good());
    }
    plug();
    startTool();
    std::optional<Clock::time_point> startedAt, refusedAt;
    Clock::time_point lastTick;
    Clock::duration longestGap{};
    Sampler watcher([&] {
        const Clock::time_point now = Clock::now();
        if (refusedAt)
            return;
        if (!startedAt) {
            if (logOf(*w).EndsWith("application started."))
                startedAt = lastTick = now;
            return;
        }
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (logOf(*w).Contains("Wrong device ID"))
            refusedAt = now;
    });
    pressStartAndRun("Error: Wrong device ID. This firmware file wasn't designed for this device.");
    ASSERT_TRUE(refusedAt.has_value()) << logOf(*w);
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << "checked 1 GiB in " << ms(*refusedAt - *startedAt) << " ms; longest pause of the window's timers "
              << ms(longestGap) << " ms\n";
    EXPECT_LT(ms(longestGap), 500) << "the window stood still while the image was checked";
    EXPECT_EQ(upgradeLog, kReady + kStarted +
                              "\nError: Wrong device ID. This firmware file wasn't designed for this device.");
}

// Another program's shared lock on the history (flock -s), held for longer
// than the writer waits; let go of after 20 s at the latest, so that a window
// that waits for it without a limit comes back too (and the test ends).
class HeldHistoryLock
{
public:
    explicit HeldHistoryLock(const std::string& history)
    {
        std::filesystem::create_directories(std::filesystem::path(history).parent_path());
        std::ofstream(history) << "";
        held = open(history.c_str(), O_RDONLY | O_CLOEXEC);
        locked = held >= 0 && flock(held, LOCK_SH) == 0;
        holder = std::thread([this] {
            std::unique_lock<std::mutex> hold(mutex);
            done.wait_for(hold, 20s, [&] { return finished; });
            if (held >= 0)
                close(held);
        });
    }
    ~HeldHistoryLock()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            finished = true;
        }
        done.notify_all();
        holder.join();
    }
    bool locked = false;

private:
    int held = -1;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread holder;
};

// The window goes on answering while the record waits for the lock, and the
// log ends with the warning; the controls come back.
TEST_F(UpgradeOnTheClock, TheWindowStaysLiveWhileAnotherProcessHoldsTheHistorysLock)
{
    writeImage(imageBytes(640, 0x0086));
    const std::string history = stateHome + "/quvar-dfu/history.jsonl";
    std::optional<HeldHistoryLock> lock(std::in_place, history);
    ASSERT_TRUE(lock->locked);
    plug();
    startTool();
    std::optional<Clock::time_point> restartedAt;
    Clock::time_point lastTick = Clock::now();
    Clock::duration longestGap{};
    Sampler watcher([&] {
        const Clock::time_point now = Clock::now();
        if (restartedAt)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (!restartedAt && logOf(*w).Contains("Restarting device...done."))
            restartedAt = now;
    });
    // The record is written once a scan pass sees the device back, after
    // the box; the window keeps answering while the lock is held, and then
    // shows the warning under the scan's log.
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
    const wxString warning =
        "Warning: The upgrade could not be added to the history " + history + ": another process holds its lock";
    const bool warned = runUntil([&] { return logOf(*w).Contains(warning); }, 30s);
    lock.reset();

    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "longest pause of the window's timers after the restart " << ms(longestGap) << " ms\n";
    EXPECT_LT(ms(longestGap), 500) << "the window stood still while the history was locked";
    EXPECT_TRUE(warned) << logOf(*w);
    EXPECT_TRUE(historyRecords().empty());
}

// The window is closed while a scan pass's record waits for the lock: the
// record's wait ends within the writer's limit, and the window goes then.
TEST_F(Upgrade, ClosingWhileTheRecordWaitsForTheHistorysLock)
{
    writeImage(imageBytes(640, 0x0086));
    const std::string history = stateHome + "/quvar-dfu/history.jsonl";
    HeldHistoryLock lock(history);
    ASSERT_TRUE(lock.locked);
    plug();
    startTool();
    // The device is back within a second; the scan pass that sees it waits
    // for the lock from then on, and the window is closed meanwhile. That
    // pass may come as soon as the box has gone, before the upgrade is seen
    // to end: the closer watches from the start (no record is written
    // before the box).
    bool closed = false;
    Sampler closer([&] {
        if (!closed && session->windowAlive() && w->addingToHistory) {
            closed = true;
            w->Close(false);
        }
    });
    // Until the window goes, without looking at it afterwards.
    const auto upgradeUntilTheWindowGoes = [&] {
        ASSERT_TRUE(press(*w, ID_START_BUTTON, wxEVT_BUTTON, 90s)) << "Start was not handled";
        EXPECT_TRUE(runUntil([&] { return closed && !session->windowAlive(); }, 60s)) << "the window did not go";
    };
    wxTEST_DIALOG(upgradeUntilTheWindowGoes(), ExpectMessageBox(kDoneBox, "Download complete"));
    EXPECT_TRUE(closed) << "the record did not wait for the lock";
    EXPECT_TRUE(historyRecords().empty());
}

// The same pause at its real length.
TEST_F(UpgradeOnTheClock, TheErrorPauseRunsItsEightSecondsAtRealTime)
{
    RealTime realTime;
    writeImage(imageBytes(64, 0x0086));
    plug();
    startTool();
    noFile(path);
    pressStartAndRun("Error: Failed to open input data file.");
    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nError: Failed to open input data file.");
    expectEightSecondPause();
}

// ------------------------------------------------- left in DFU mode

// A device that an earlier upgrade left in DFU mode, in the state that
// upgrade left it in, and whatever it would do with the switch request: it
// is upgraded without the switch, from dfuIDLE.
struct LeftInDfuModeCase {
    const char* name;
    SwitchInDfuMode switchRequest;
    uint8_t state, status;
    // The requests that bring it to dfuIDLE, after the first DFU_GETSTATUS.
    std::vector<uint8_t> readying;
};

void PrintTo(const LeftInDfuModeCase& c, std::ostream* os) { *os << c.name; }

class LeftInDfuMode : public Upgrade, public testing::WithParamInterface<LeftInDfuModeCase> {};

TEST_P(LeftInDfuMode, IsUpgradedWithoutTheSwitchAndRestarts)
{
    const LeftInDfuModeCase& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(1000, 0x0086);
    writeImage(image);
    Behaviour how;
    how.initialMode = Mode::Dfu;
    how.initialDfuState = std::make_pair(c.state, c.status);
    how.switchInDfuMode = c.switchRequest;
    plug(how);
    startTool();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));

    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nThe device is already in upgrade mode.\nUpgrade device opened."
                              "\nDownloading image to device (1000 bytes)...done."
                              "\nDownload complete.\nRestarting device...done.");
    std::vector<uint8_t> expected = image;
    expected.resize(1024, 0);
    ASSERT_TRUE(device->completedImage().has_value());
    EXPECT_EQ(*device->completedImage(), expected);

    // On the one appearance in DFU mode: the status, what brings the device
    // to dfuIDLE and the status again, then the download and the restart.
    const std::vector<Transfer> sent = ofAppearance(device->classTransfers(), 1);
    std::vector<uint8_t> requests;
    for (const Transfer& t : sent) {
        EXPECT_EQ(t.mode, Mode::Dfu);
        EXPECT_EQ(t.outcome, Outcome::Completed) << int(t.setup.bRequest);
        requests.push_back(t.setup.bRequest);
    }
    std::vector<uint8_t> expectedRequests = {0x03};
    if (!c.readying.empty()) {
        expectedRequests.insert(expectedRequests.end(), c.readying.begin(), c.readying.end());
        expectedRequests.push_back(0x03);
    }
    for (int block = 0; block < 16; ++block)
        expectedRequests.insert(expectedRequests.end(), {0x01, 0x03});
    expectedRequests.insert(expectedRequests.end(), {0x01, 0x03, 0xF3});
    EXPECT_EQ(requests, expectedRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftInDfuMode,
    testing::Values(
        LeftInDfuModeCase{"idle_would_reenumerate_at_the_switch", SwitchInDfuMode::Reenumerate, dfuIDLE, OK, {}},
        LeftInDfuModeCase{"in_dfuERROR_would_stall_the_switch", SwitchInDfuMode::Stall, dfuERROR, errSTALLEDPKT,
                          {0x04}},
        LeftInDfuModeCase{"download_begun_would_ignore_the_switch", SwitchInDfuMode::Ignore, dfuDNLOAD_IDLE, OK,
                          {0x06}}),
    [](const testing::TestParamInfo<LeftInDfuModeCase>& p) { return std::string(p.param.name); });

// --------------------------------------------- a switch that doesn't take

// The device refuses or ignores the switch, or comes back in normal mode:
// no DFU request reaches it in normal mode, where interface 0 is its audio
// control; the upgrade fails with the advice.
struct RefusedSwitchCase {
    const char* name;
    Fault fault;
};

void PrintTo(const RefusedSwitchCase& c, std::ostream* os) { *os << c.name; }

class RefusedSwitch : public Upgrade, public testing::WithParamInterface<RefusedSwitchCase> {};

TEST_P(RefusedSwitch, FailsBeforeAnyDfuRequestWithTheAdvice)
{
    writeImage(imageBytes(1000, 0x0086));
    EmulatedDevice& dev = plug();
    dev.addFault(GetParam().fault);
    startTool();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));

    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...failed."
                              "\nError: The device did not switch to upgrade mode.\n\nError: Firmware upgrade failed.");
    for (const Transfer& t : dev.classTransfers()) {
        EXPECT_EQ(t.mode, Mode::Normal);
        EXPECT_EQ(t.setup.bRequest, 0xF2) << "a request beyond the switch reached the device in normal mode";
    }
    EXPECT_FALSE(dev.completedImage().has_value());
    EXPECT_TRUE(dev.pendingImage().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSwitch,
    testing::Values(RefusedSwitchCase{"stalled", fault(FaultKind::Stall, uint8_t{0xF2})},
                    RefusedSwitchCase{"ignored", fault(FaultKind::Ignored, uint8_t{0xF2})},
                    RefusedSwitchCase{"back_in_normal_mode", fault(FaultKind::ReturnsNormal, uint8_t{0xF2})}),
    [](const testing::TestParamInfo<RefusedSwitchCase>& p) { return std::string(p.param.name); });

// ------------------------------------------ the device that comes back

// After the switch the image goes only to the device that was checked: the
// one on the same port with the same vendor and product ID. A loader may
// report its own strings and serial number; those are not compared.
struct ReturnCase {
    const char* name;
    uint16_t productIdInDfuMode;
    const char* serialInDfuMode;
    bool neverReturns;
    // A device in DFU mode with the checked IDs appears on another port
    // while the checked one is off the bus.
    bool otherAppearsOnAnotherPort;
    bool upgrades;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class DeviceComingBack : public Upgrade, public testing::WithParamInterface<ReturnCase> {};

TEST_P(DeviceComingBack, GetsTheImageOnlyWhenItIsTheCheckedOne)
{
    const ReturnCase& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(1000, 0x0086);
    writeImage(image);
    Behaviour how;
    DeviceDescription inDfuMode = dfuModeDescriptionOf(DeviceDescription{});
    inDfuMode.productId = c.productIdInDfuMode;
    inDfuMode.serialNumber = std::string(c.serialInDfuMode);
    how.dfuModeDescription = inDfuMode;
    EmulatedDevice& dev = plug(how);
    if (c.neverReturns)
        dev.addFault(fault(FaultKind::NeverReturns, uint8_t{0xF2}));
    startTool();

    EmulatedDevice* other = nullptr;
    std::optional<Sampler> plugger;
    if (c.otherAppearsOnAnotherPort)
        plugger.emplace([&] {
            if (other == nullptr && dev.appearances() == 1 && !dev.present()) {
                Behaviour otherHow;
                otherHow.initialMode = Mode::Dfu;
                DeviceDescription otherDescription;
                otherDescription.port = "2";
                otherDescription.serialNumber = std::string("QV0086-000999");
                other = &bed.plug(otherDescription, otherHow);
            }
        });

    if (c.upgrades) {
        wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
        EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...done.\nUpgrade device opened."
                                  "\nDownloading image to device (1000 bytes)...done."
                                  "\nDownload complete.\nRestarting device...done.");
        std::vector<uint8_t> expected = image;
        expected.resize(1024, 0);
        ASSERT_TRUE(dev.completedImage().has_value());
        EXPECT_EQ(*dev.completedImage(), expected);
        return;
    }

    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));
    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...failed."
                              "\nError: The device in upgrade mode is not the one that was checked."
                              "\n\nError: Firmware upgrade failed.");
    // The checked device got the switch alone; the one that came in its
    // place got nothing at all.
    const std::vector<Transfer> sent = dev.classTransfers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup.bRequest, 0xF2);
    EXPECT_TRUE(dev.pendingImage().empty());
    if (c.otherAppearsOnAnotherPort) {
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->classTransfers().empty());
        EXPECT_TRUE(other->pendingImage().empty());
    }
    const std::vector<nlohmann::json> records = historyRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "failed");
    EXPECT_EQ(records[0]["failure"], "The device in upgrade mode is not the one that was checked.");
    EXPECT_EQ(records[0]["product_id"], "0086");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceComingBack,
    testing::Values(
        ReturnCase{"other_product_id_on_the_port", 0x0087, "QV0086-000123", false, false, false},
        ReturnCase{"never_returns_while_another_appears_on_another_port", 0x0086, "QV0086-000123", true, true, false},
        ReturnCase{"same_ids_with_the_loaders_own_serial_number", 0x0086, "XMOS-DFU-LOADER", false, false, true}),
    [](const testing::TestParamInfo<ReturnCase>& p) { return std::string(p.param.name); });

// ------------------------------------ the device's return after the restart

// The record of a download that went through says "completed" only once a
// scan pass has seen the checked device (same port, same IDs) back in normal
// mode within 30 s of the restart request, and takes its firmware version
// then; otherwise it says the restart was not confirmed, as the command line
// does. One record per attempt.
struct RestartCase {
    const char* name;
    std::optional<uint16_t> productIdAfterRestart;
    std::optional<FaultKind> restartFault;  // on the restart request
    bool closeBeforeTheReturn;               // the window is closed once the box is dismissed
    const char* outcome;
    std::optional<const char*> firmwareAfter;
    std::optional<const char*> failure;
    bool boxOpenPastTheLimit;  // the outcome's box is dismissed only after the limit
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class DeviceAfterRestart : public Upgrade, public testing::WithParamInterface<RestartCase> {};

TEST_P(DeviceAfterRestart, CompletesTheRecordOnlyWhenTheScanSeesTheCheckedDeviceBack)
{
    const RestartCase& c = GetParam();
    writeImage(imageBytes(1000, 0x0086));
    Behaviour how;
    how.bcdDeviceAfterRestart = 0x0124;
    how.productIdAfterRestart = c.productIdAfterRestart;
    EmulatedDevice& dev = plug(how);
    if (c.restartFault)
        dev.addFault(fault(*c.restartFault, uint8_t{0xF3}, Mode::Dfu));
    startTool();

    std::optional<Clock::time_point> restartAsked, recorded;
    Sampler watch([&] {
        if (!restartAsked && logOf(*w).EndsWith("Restarting device..."))
            restartAsked = Clock::now();
        if (!recorded && !historyRecords().empty())
            recorded = Clock::now();
    });
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete", [&] {
                      // No pass looks while the box is open: the limit passing
                      // then says nothing of the device.
                      if (c.boxOpenPastTheLimit && restartAsked)
                          runUntil([&] { return Clock::now() >= *restartAsked + scaled(32000ms); }, 60s);
                  }));
    ASSERT_TRUE(restartAsked.has_value());
    const Clock::time_point limit = *restartAsked + scaled(30000ms);
    if (c.closeBeforeTheReturn) {
        EXPECT_TRUE(historyRecords().empty()) << "recorded before the device was seen back";
        w->Close(true);
        ASSERT_TRUE(runUntil([&] { return !session->windowAlive(); }, 10s));
    } else {
        // Past the limit: a second record would have come by then. After a
        // box left open that long, the scan's first passes come now.
        ASSERT_TRUE(runUntil(
            [&] {
                return Clock::now() >= limit + scaled(2000ms) && (!c.boxOpenPastTheLimit || recorded.has_value());
            },
            60s));
    }

    const std::vector<nlohmann::json> records = historyRecords();
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& r = records[0];
    EXPECT_EQ(r["program"], "quvar-dfu-tool");
    EXPECT_EQ(r["outcome"], c.outcome);
    EXPECT_EQ(r["firmware_before"], "1.2.3");
    EXPECT_EQ(r["firmware_after"], c.firmwareAfter ? nlohmann::json(*c.firmwareAfter) : nlohmann::json(nullptr));
    EXPECT_EQ(r["failure"], c.failure ? nlohmann::json(*c.failure) : nlohmann::json(nullptr));
    EXPECT_EQ(r["failed_block"], nullptr);
    EXPECT_EQ(r["image_path"], path);
    if (c.closeBeforeTheReturn || !recorded)
        return;
    // The device is back 300 ms after the request, long before the limit;
    // one that is not is given up on at the limit, not before.
    if (std::string(c.outcome) == "completed" && !c.boxOpenPastTheLimit)
        EXPECT_LT(*recorded, limit);
    else
        EXPECT_GE(*recorded, limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceAfterRestart,
    testing::Values(
        RestartCase{"back_with_the_same_ids", std::nullopt, std::nullopt, false, "completed", "1.2.4", std::nullopt,
                    false},
        RestartCase{"back_while_the_box_stays_open_past_the_limit", std::nullopt, std::nullopt, false, "completed",
                    "1.2.4", std::nullopt, true},
        RestartCase{"back_with_another_product_id", uint16_t{0x0087}, std::nullopt, false, "failed", std::nullopt,
                    "The device did not come back within 30 seconds.", false},
        RestartCase{"never_back", std::nullopt, FaultKind::NeverReturns, false, "failed", std::nullopt,
                    "The device did not come back within 30 seconds.", false},
        RestartCase{"still_in_dfu_mode", std::nullopt, FaultKind::Ignored, false, "failed", std::nullopt,
                    "The device did not restart: it is still in upgrade mode.", false},
        RestartCase{"window_closed_first", std::nullopt, FaultKind::NeverReturns, true, "failed", std::nullopt,
                    "The window was closed before the device was back.", false}),
    [](const testing::TestParamInfo<RestartCase>& p) { return std::string(p.param.name); });

// ------------------------------------ the file changes during the switch

// How the image file changes while the device switches into DFU mode.
struct FileChangeCase {
    const char* name;
    std::function<void(const std::string& path, const std::vector<uint8_t>& checked)> change;
    // The device still gets the checked bytes (the open file is the checked one).
    bool checkedBytesStillSent;
};

void PrintTo(const FileChangeCase& c, std::ostream* os) { *os << c.name; }

void overwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const std::vector<FileChangeCase>& fileChanges()
{
    static const std::vector<FileChangeCase> cases = {
        {"same_length_in_place_other_model",
         [](const std::string& path, const std::vector<uint8_t>& checked) {
             overwriteInPlace(path, imageBytes(checked.size(), 0x0087));
         }, false},
        {"same_length_truncated_and_rewritten_other_model",
         [](const std::string& path, const std::vector<uint8_t>& checked) {
             writeFile(path, imageBytes(checked.size(), 0x0087));
         }, false},
        {"same_model_one_byte_other",
         [](const std::string& path, const std::vector<uint8_t>& checked) {
             std::vector<uint8_t> other = checked;
             other[checked.size() / 2] ^= 0x01;
             overwriteInPlace(path, other);
         }, false},
        {"replaced_by_rename",
         [](const std::string& path, const std::vector<uint8_t>& checked) {
             const std::string other = path + ".new";
             writeFile(other, imageBytes(checked.size(), 0x0087));
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         }, true},
        {"grown",
         [](const std::string& path, const std::vector<uint8_t>&) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         }, false},
        {"shrunk",
         [](const std::string& path, const std::vector<uint8_t>& checked) {
             ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(checked.size() - 64)), 0);
         }, false},
    };
    return cases;
}

class FileChangedDuringSwitch : public Upgrade, public testing::WithParamInterface<FileChangeCase> {};

TEST_P(FileChangedDuringSwitch, DeviceGetsTheCheckedBytesOrTheTransferIsNeverEnded)
{
    const FileChangeCase& c = GetParam();
    const std::vector<uint8_t> checked = imageBytes(1000, 0x0086);
    writeImage(checked);
    EmulatedDevice& dev = plug();
    startTool();
    bool changed = false;
    Sampler changer([&] {
        if (!changed && logOf(*w).EndsWith("Entering upgrade mode...")) {
            changed = true;
            c.change(path, checked);
        }
    });
    if (c.checkedBytesStillSent) {
        wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
    } else {
        wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));
    }
    ASSERT_TRUE(changed) << "the file was never changed during the switch";

    const std::vector<Transfer> sent = dev.classTransfers();
    const bool transferEnded = std::any_of(sent.begin(), sent.end(), [](const Transfer& t) {
        return t.setup.bRequest == 0x01 && t.setup.wLength == 0;
    });
    const bool restarted = std::any_of(sent.begin(), sent.end(), [](const Transfer& t) {
        return t.setup.bRequest == 0xF3;
    });
    if (c.checkedBytesStillSent) {
        std::vector<uint8_t> expected = checked;
        expected.resize(1024, 0);
        ASSERT_TRUE(dev.completedImage().has_value());
        EXPECT_EQ(*dev.completedImage(), expected);
        return;
    }
    EXPECT_TRUE(upgradeLog.EndsWith("failed.\nError: The firmware file has changed since it was checked."
                                    "\n\nError: Firmware upgrade failed.")) << upgradeLog;
    EXPECT_FALSE(transferEnded) << "the transfer of unchecked bytes was ended";
    EXPECT_FALSE(restarted);
    EXPECT_FALSE(dev.completedImage().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChangedDuringSwitch, testing::ValuesIn(fileChanges()),
                         [](const testing::TestParamInfo<FileChangeCase>& p) { return std::string(p.param.name); });

struct HostileFileCase {
    const char* name;
    // Turns the image file at `path` into what the case needs, before Start.
    std::function<void(const std::string& path)> spoil;
    const char* log;  // after the "application started" line
    // A change made during the pause after the switch into DFU mode, after the checks.
    std::function<void(const std::string& path)> afterChecks;
};

void PrintTo(const HostileFileCase& c, std::ostream* os) { *os << c.name; }

class HostileFile : public Upgrade, public testing::WithParamInterface<HostileFileCase> {};

TEST_P(HostileFile, IsRefusedWithItsTextAndNoBlockIsSent)
{
    const HostileFileCase& c = GetParam();
    writeImage(imageBytes(1000, 0x0086));
    EmulatedDevice& dev = plug();
    startTool();
    std::remove(path.c_str());
    writeImage(imageBytes(1000, 0x0086));
    c.spoil(path);

    // A FIFO blocks whoever opens it for reading until a writer comes; one
    // comes after three seconds, so that a window that waits for it wakes up.
    std::atomic<bool> stopWriter{false};
    std::thread writer([&] {
        const auto until = Clock::now() + 3s;
        while (!stopWriter && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        for (int fd = -1; !stopWriter && fd < 0;) {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            else
                std::this_thread::sleep_for(10ms);
        }
    });
    bool changed = false;
    Sampler change([&] {
        if (c.afterChecks && !changed && logOf(*w).EndsWith("Entering upgrade mode...")) {
            c.afterChecks(path);
            changed = true;
        }
    });
    const wxString log = c.log;
    const Clock::time_point pressed = Clock::now();
    if (c.afterChecks) {
        // Found by the download: it fails as a download does.
        wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));
    } else {
        pressStartAndRun(log.AfterLast('\n'));
    }
    stopWriter = true;
    writer.join();

    EXPECT_EQ(upgradeLog, kReady + kStarted + log);
    if (!c.afterChecks) {
        ASSERT_TRUE(errorShown.has_value());
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*errorShown - pressed).count(), 2000)
            << "the window stood still before the checks ended";
        expectEightSecondPause();
    }
    for (const Transfer& t : dev.classTransfers())
        EXPECT_NE(t.setup.bRequest, 0x01) << "a block was sent";
    EXPECT_TRUE(dev.pendingImage().empty());
}

INSTANTIATE_TEST_SUITE_P(
    OnTheClock, HostileFile,
    testing::Values(
        HostileFileCase{"directory", [](const std::string& p) { std::remove(p.c_str()); mkdir(p.c_str(), 0755); },
                        "\nError: Invalid file.", {}},
        HostileFileCase{"fifo", [](const std::string& p) { std::remove(p.c_str()); mkfifo(p.c_str(), 0644); },
                        "\nError: Invalid file.", {}},
        HostileFileCase{"character_device",
                        [](const std::string& p) {
                            std::remove(p.c_str());
                            ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0);
                        },
                        "\nError: Invalid file.", {}},
        HostileFileCase{"not_readable",
                        [](const std::string& p) {
                            chmod(p.c_str(), 0);
                            dropFileAccessOverride();
                        },
                        "\nError: Failed to open input data file.", {}},
        HostileFileCase{"grows_after_the_checks", [](const std::string&) {},
                        "\nEntering upgrade mode...done.\nUpgrade device opened.\nDownloading image to device "
                        "(1000 bytes)...failed.\nError: The firmware file has changed since it was checked.\n\nError: Firmware "
                        "upgrade failed.",
                        [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "64 more bytes, say"; }},
        HostileFileCase{"shrinks_after_the_checks", [](const std::string&) {},
                        "\nEntering upgrade mode...done.\nUpgrade device opened.\nDownloading image to device "
                        "(1000 bytes)...failed.\nError: The firmware file has changed since it was checked.\n\nError: Firmware "
                        "upgrade failed.",
                        [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 640), 0); }}),
    [](const testing::TestParamInfo<HostileFileCase>& p) { return std::string(p.param.name); });

TEST_F(Upgrade, ImageOf3GiBShowsItsSizeAndItsProgressWithinTheGauge)
{
    writeImage(imageBytes(64, 0x0086));
    plug();
    startTool();
    // A sparse file: 3 GiB of nothing but its trailer.
    const long long size = 0xC0000000LL;
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(size - 8);
        out.put(0x00).put(static_cast<char>(0x86));
    }
    click(*w, ID_START_BUTTON);
    ASSERT_TRUE(runUntil([&] { return logOf(*w).Contains("bytes)..."); }, 30s)) << logOf(*w);
    EXPECT_TRUE(logOf(*w).EndsWith("\nDownloading image to device (3221225472 bytes)...")) << logOf(*w);
    const int blocks = static_cast<int>(size / 64);
    EXPECT_EQ(w->progressGauge->GetRange(), blocks + 500);

    // Progress beyond 2 GiB, as the worker reports it near the end.
    for (const uint32_t sent : {0x80000000u, 0xBFFFFFC0u}) {
        wxThreadEvent progress(wxEVT_THREAD, ID_WORKER_EVENT);
        progress.SetInt(static_cast<int>(sent));
        w->GetEventHandler()->ProcessEvent(progress);
        EXPECT_EQ(w->progressGauge->GetValue(), static_cast<int>(sent / 64)) << sent;
    }
    w->Close(true);
    EXPECT_TRUE(runUntil([&] { return !session->windowAlive(); }, 30s));
}

TEST_F(UpgradeOnTheClock, StartAtOnceAfterAFailedUpgradeFindsNoDeviceForAnyImage)
{
    // The failure closes the device; until the next scan reopens it, Start is
    // offered over a closed device, whose product ID reads 0. An image made
    // for product 0 must not pass the checks and reach the closed device.
    writeImage(imageBytes(1000, 0x0086));
    EmulatedDevice& dev = plug();
    dev.addFault(fault(FaultKind::Stall, uint8_t{0x01}, Mode::Dfu, 1));
    startTool();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed", [&] {
                      w->scanTimer->Stop();
                      writeImage(imageBytes(64, 0x0000));
                  }));
    ASSERT_FALSE(w->device->isOpen());
    ASSERT_TRUE(isEnabled(ID_START_BUTTON));
    const size_t sentBefore = dev.transfers().size();
    upgradeLog.clear();
    const wxString refused = "Error: Wrong device ID. This firmware file wasn't designed for this device.";
    pressStartAndRun(refused);
    EXPECT_TRUE(upgradeLog.EndsWith(kStarted + "\n" + refused)) << upgradeLog;
    expectEightSecondPause();
    EXPECT_EQ(dev.transfers().size(), sentBefore);
}

TEST_F(Upgrade, NextUpgradeKeepsItsFileWhileTheLastWorkerIsStillEnding)
{
    // The first upgrade's worker fails at once and then can't end (its last
    // steps wait for the lock the test holds) until the next upgrade has
    // opened and checked its file. Ending then, it must touch only its own
    // file object, never the next upgrade's.
    writeImage(imageBytes(1000, 0x0086));
    EmulatedDevice& dev = plug();
    dev.addFault(fault(FaultKind::Stall, uint8_t{0x01}, Mode::Dfu, 1));
    startTool();
    auto hold = std::make_unique<wxCriticalSectionLocker>(w->workerThreadLock);
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));
    ASSERT_TRUE(w->workerAlive) << "the worker ended although the test held its lock";
    ASSERT_TRUE(runUntil([&] { return logOf(*w) == kReady; }, 5s)) << logOf(*w);

    // The failed download left the device in DFU mode: the next upgrade
    // takes it as it is, and its worker may start before the first has ended.
    Sampler release([&] {
        if (hold && logOf(*w).Contains(kStarted + "\nThe device is already in upgrade mode."))
            hold.reset();
    });
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kDoneBox, "Download complete"));
    EXPECT_FALSE(hold) << "the second upgrade never found the device";
    EXPECT_TRUE(upgradeLog.EndsWith("(1000 bytes)...done.\nDownload complete.\nRestarting device...done."))
        << upgradeLog;
    EXPECT_EQ(dev.completedDownloads(), 1);
}

// ------------------------------------------------ failures of the download

struct WorkerFailure {
    const char* name;
    Fault fault;
    const char* reason;
    int blocksAccepted;  // data blocks the device took before the failure
    bool transferEnded;  // the device saw the end of the transfer before the failure
    int failedBlock;     // the block the history names (17 blocks: 16 of data and the end)
};

void PrintTo(const WorkerFailure& c, std::ostream* os) { *os << c.name; }

class FailsDuringDownload : public Upgrade, public testing::WithParamInterface<WorkerFailure> {};

TEST_P(FailsDuringDownload, ReportsTheReasonAndClosesTheDevice)
{
    const WorkerFailure& c = GetParam();
    writeImage(imageBytes(1000, 0x0086));  // 16 blocks
    EmulatedDevice& dev = plug();
    dev.addFault(c.fault);
    startTool();
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed", [&] {
                      EXPECT_TRUE(w->upgradeRunning);
                      EXPECT_EQ(w->progressGauge->GetValue(), 0);
                      EXPECT_FALSE(w->device->isOpen());
                  }));
    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...done.\nUpgrade device opened."
                              "\nDownloading image to device (1000 bytes)...failed.\nError: " + c.reason +
                              "\n\nError: Firmware upgrade failed.");
    EXPECT_EQ(dev.completedImage().has_value(), c.transferEnded);
    if (!c.transferEnded) {
        EXPECT_EQ(dev.pendingImage().size(), static_cast<size_t>(c.blocksAccepted) * 64);
    }
    // No restart request after a failure: the device stays in DFU mode.
    for (const Transfer& t : dev.classTransfers())
        EXPECT_NE(t.setup.bRequest, 0xF3);
    // The history holds the attempt: the reason and the block it failed at.
    const std::vector<nlohmann::json> records = historyRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["program"], "quvar-dfu-tool");
    EXPECT_EQ(records[0]["outcome"], "failed");
    EXPECT_EQ(records[0]["failure"], c.reason);
    EXPECT_EQ(records[0]["failed_block"], c.failedBlock);
    EXPECT_EQ(records[0]["image_size"], 1000);
    EXPECT_EQ(records[0]["firmware_before"], "1.2.3");
    EXPECT_EQ(records[0]["firmware_after"], nullptr);
    if (c.blocksAccepted == 0) {
        for (int value : gaugeValues)
            EXPECT_EQ(value, 0) << "no progress before the first block is through";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailsDuringDownload,
    testing::Values(
        WorkerFailure{"stall_at_first_block", fault(FaultKind::Stall, uint8_t{0x01}, Mode::Dfu, 1), "Error Code: -9", 0,
                      false, 0},
        WorkerFailure{"device_gone_in_the_middle", fault(FaultKind::Gone, uint8_t{0x01}, Mode::Dfu, 6),
                      "Device has been disconnected.", 5, false, 5},
        WorkerFailure{"status_after_last_block_fails", fault(FaultKind::Stall, uint8_t{0x03}, Mode::Dfu, 16),
                      "Error Code: -9", 16, false, 15},
        WorkerFailure{"status_after_the_end_fails", fault(FaultKind::Stall, uint8_t{0x03}, Mode::Dfu, 17),
                      "Error Code: -9", 16, true, 16},
        WorkerFailure{"device_reports_error_status", fault(FaultKind::ErrorStatus, uint8_t{0x03}, Mode::Dfu, 3),
                      "The device reported an error (DFU status 3).", 3, false, 2},
        WorkerFailure{"device_reports_error_at_its_last_status", fault(FaultKind::ErrorStatus, uint8_t{0x03}, Mode::Dfu, 17),
                      "The device reported an error (DFU status 3).", 16, true, 16},
        WorkerFailure{"end_of_transfer_refused", fault(FaultKind::Stall, uint8_t{0x01}, Mode::Dfu, 17),
                      "Error Code: -9", 16, false, 16},

        // A status reply without all six bytes confirms nothing; the other
        // short lengths are rows of the worker's own table.
        WorkerFailure{"status_reply_of_0_bytes", shortStatus(0), "The device sent an incomplete status reply.", 1, false,
                      0},
        WorkerFailure{"download_reported_in_part", fault(FaultKind::ShortData, uint8_t{0x01}, Mode::Dfu, 1),
                      "The device accepted only part of a firmware block.", 1, false, 0}),
    [](const testing::TestParamInfo<WorkerFailure>& p) { return std::string(p.param.name); });

TEST_F(Upgrade, FileThatShrinksDuringTheDownloadFailsWithoutSendingZerosForData)
{
    const std::vector<uint8_t> image = imageBytes(1 << 20, 0x0086);
    writeImage(image);
    EmulatedDevice& dev = plug();
    startTool();
    bool cut = false;
    Sampler shrink([&] {
        if (!cut && w->progressGauge->GetValue() > 100) {
            cut = truncate(path.c_str(), 500000) == 0;
        }
    });
    wxTEST_DIALOG(pressStartAndRun(), ExpectMessageBox(kFailedBox, "Upgrade failed"));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(upgradeLog.EndsWith("(1048576 bytes)...failed.\nError: Failed to read the firmware file.\n\nError: "
                                    "Firmware upgrade failed."))
        << upgradeLog;
    EXPECT_FALSE(dev.completedImage().has_value());
    // Every byte the device got is file data: the whole blocks of the 500000 bytes left.
    const std::vector<uint8_t> got = dev.pendingImage();
    ASSERT_EQ(got.size(), 500000u / 64 * 64);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()));
}

// A device that never answers a request: libusb gives up at the request time
// limit. The test waits that limit once, at real time.
TEST_F(UpgradeOnTheClock, ARequestThatIsNeverAnsweredFailsAtTheTimeLimitWhileTheWindowStaysLive)
{
    RealTime realTime;
    writeImage(imageBytes(1000, 0x0086));
    EmulatedDevice& dev = plug();
    dev.addFault(fault(FaultKind::Timeout, uint8_t{0x01}, Mode::Dfu, 3));  // the third block
    startTool();

    const auto hanging = [&] {
        int downloads = 0;
        for (const Transfer& t : dev.classTransfers())
            downloads += t.mode == Mode::Dfu && t.setup.bRequest == 0x01;
        return downloads >= 3;
    };
    // While the request hangs, the window's timers go on firing and it answers a
    // request to quit; the first sample after the failure ends the watch.
    std::optional<Clock::time_point> hungSince, failedAt, quitAnsweredAt;
    Clock::time_point lastTick;
    Clock::duration longestGap{};
    bool quitAsked = false;
    Sampler watcher([&] {
        const Clock::time_point now = Clock::now();
        if (failedAt)
            return;
        if (!hungSince) {
            if (hanging())
                hungSince = lastTick = now;
            return;
        }
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (logOf(*w).Contains("failed.")) {
            failedAt = now;
        } else if (!quitAsked && now - *hungSince > 3s) {
            quitAsked = true;
            click(*w, wxID_EXIT, wxEVT_MENU);
        }
    });
    wxTEST_DIALOG(pressStartAndRun(),
                  ExpectMessageBox("The upgrade process is still running.\nYou can't quit now.", "Quit",
                                   [&] { quitAnsweredAt = Clock::now(); }),
                  ExpectMessageBox(kFailedBox, "Upgrade failed"));

    ASSERT_TRUE(hungSince.has_value()) << logOf(*w);
    ASSERT_TRUE(failedAt.has_value()) << logOf(*w);
    ASSERT_TRUE(quitAnsweredAt.has_value());
    EXPECT_LT(*quitAnsweredAt, *failedAt) << "the window did not answer while the request hung";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count(), 5000)
        << "the window's timers stood still while the request hung";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*failedAt - *hungSince).count();
    EXPECT_GE(waited, 25000 - 1000);
    EXPECT_LE(waited, 25000 + 15000);

    EXPECT_EQ(upgradeLog, kReady + kStarted + "\nEntering upgrade mode...done.\nUpgrade device opened."
                              "\nDownloading image to device (1000 bytes)...failed.\nError: Operation timed out."
                              "\n\nError: Firmware upgrade failed.");
    EXPECT_TRUE(session->windowAlive());
    // libusb took the request back, and nothing was sent after it.
    const std::vector<Transfer> sent = dev.classTransfers();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().setup.bRequest, 0x01);
    EXPECT_EQ(sent.back().setup.wValue, 2);
    EXPECT_EQ(sent.back().outcome, Outcome::Discarded);
    EXPECT_EQ(dev.pendingImage().size(), 2u * 64);
    EXPECT_FALSE(dev.completedImage().has_value());
}

// ------------------------------------------------------------- closing

TEST_F(Upgrade, CloseDuringTheUpgradeIsRefusedAndTheUpgradeGoesOn)
{
    writeImage(imageBytes(64, 0x0086));
    plug();
    startTool();
    bool asked = false;
    Sampler closer([&] {
        if (!asked && logOf(*w).EndsWith("Entering upgrade mode...")) {
            asked = true;
            click(*w, wxID_EXIT, wxEVT_MENU);
        }
    });
    wxTEST_DIALOG(pressStartAndRun(),
                  ExpectMessageBox("The upgrade process is still running.\nYou can't quit now.", "Quit"),
                  ExpectMessageBox(kDoneBox, "Download complete"));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(session->windowAlive());
    EXPECT_TRUE(device->completedImage().has_value());
}

TEST_F(UpgradeOnTheClock, AWaitThatRunsOutUnderAModalDialogEndsWhenTheDialogCloses)
{
    // Long enough a download for the test to look in, and end it, before the outcome.
    writeImage(imageBytes(1 << 20, 0x0086));
    plug();
    startTool();
    // A real dialog, such as the about box, opened during the 4-second pause
    // after the mode switch and closed half as long again after the pause ran out.
    bool opened = false, doneUnderDialog = false;
    std::optional<Clock::time_point> closedAt, doneAt;
    Sampler opener([&] {
        if (opened || !logOf(*w).EndsWith("Entering upgrade mode..."))
            return;
        opened = true;
        wxDialog dialog(w, wxID_ANY, "About");
        wxTimer closer;
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            doneUnderDialog = logOf(*w).Contains("Entering upgrade mode...done.");
            closedAt = Clock::now();
            dialog.EndModal(wxID_OK);
        });
        closer.StartOnce(static_cast<int>(scaled(6000ms).count()));
        dialog.ShowModal();
    });
    Sampler watcher([&] {
        if (!doneAt && logOf(*w).Contains("Entering upgrade mode...done."))
            doneAt = Clock::now();
    });
    click(*w, ID_START_BUTTON);
    ASSERT_TRUE(runUntil([&] { return doneAt.has_value(); }, 30s)) << logOf(*w);
    ASSERT_TRUE(closedAt.has_value());
    EXPECT_FALSE(doneUnderDialog) << "the procedure went on under the modal dialog";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*doneAt - *closedAt).count(), 700);
    // Cut the upgrade short; the window goes without its message box.
    w->Close(true);
    EXPECT_TRUE(runUntil([&] { return !session->windowAlive(); }, 30s));
}

TEST_F(Upgrade, ForcedCloseDuringTheDownloadEndsCleanly)
{
    writeImage(imageBytes(1 << 20, 0x0086));  // long enough to be cut short
    EmulatedDevice& dev = plug();
    startTool();
    click(*w, ID_START_BUTTON);
    ASSERT_TRUE(runUntil([&] { return w->progressGauge->GetValue() > 10; }, 30s)) << logOf(*w);
    w->Close(true);
    ASSERT_TRUE(runUntil([&] { return !session->windowAlive(); }, 10s));
    const size_t sentAtClose = dev.transfers().size();
    runFor(300ms);
    EXPECT_LE(dev.transfers().size(), sentAtClose + 2) << "the worker went on after the window was gone";
    EXPECT_FALSE(dev.completedImage().has_value());
}

// A device that takes seconds over a request: a close that can't be refused
// then waits for the worker that far. The window must leave the screen
// first, not stand there unpainted until the worker has ended.
TEST_F(Upgrade, ForcedCloseTakesTheWindowOffTheScreenBeforeItWaitsForTheWorker)
{
    writeImage(imageBytes(1000, 0x0086));
    Behaviour how;
    how.dnloadTime = 3s;
    // Seconds whatever the time scale: the close must come while the first block is written.
    std::optional<RealTime> deviceAtRealTime(std::in_place);
    EmulatedDevice& dev = plug(how);
    deviceAtRealTime.reset();
    startTool();
    const auto blocksSent = [&] {
        int blocks = 0;
        for (const Transfer& t : dev.classTransfers())
            blocks += t.mode == Mode::Dfu && t.setup.bRequest == 0x01 && !t.dataOut.empty();
        return blocks;
    };
    click(*w, ID_START_BUTTON);
    ASSERT_TRUE(runUntil([&] { return blocksSent() > 0; }, 30s)) << logOf(*w);

    // Whether the worker was still running when the X server first showed
    // the window unmapped, seen from the watch's own thread.
    std::atomic<bool> workerRanAtUnmap{false};
    WindowMapWatch watch(*w, [&] {
        wxCriticalSectionLocker locker(w->workerThreadLock);
        workerRanAtUnmap = w->workerAlive;
    });
    ASSERT_TRUE(watch.waitMapped(5s)) << "the X server never showed the window";
    w->Close(true);
    const bool workerAliveAfterClose = w->workerAlive;
    watch.stop();

    EXPECT_TRUE(watch.sawUnmapped()) << "the window stayed on the screen while the close waited for the worker";
    EXPECT_TRUE(workerRanAtUnmap) << "the window left the screen only after the worker had ended";
    // The program ends once the worker has: the close returned after it, and
    // the window goes.
    EXPECT_FALSE(workerAliveAfterClose);
    ASSERT_TRUE(runUntil([&] { return !session->windowAlive(); }, 10s));
    EXPECT_EQ(blocksSent(), 1) << "the worker went on after the close";
    EXPECT_FALSE(dev.completedImage().has_value());
}

// A worker that, once its download has stopped, looks for up to 5 s for the
// lock its last steps take. The close waits for the worker to end: if it
// held that lock while waiting, neither could go on, so the worker reports
// the failure and ends the test process instead of waiting for ever.
class WorkerThatLooksForItsLock : public MyWorkerThread {
public:
    WorkerThatLooksForItsLock(MainWindow& window, std::shared_ptr<wxFile> file, const ApprovedImage& image,
                              std::shared_ptr<std::atomic<bool>> lookedAtTheEnd)
        : MyWorkerThread(&window, std::move(file), image, window.device), owner(window),
          looked(std::move(lookedAtTheEnd))
    {
    }

protected:
    void OnExit() override
    {
        const Clock::time_point until = Clock::now() + 5s;
        while (!owner.workerThreadLock.TryEnter()) {
            if (Clock::now() >= until) {
                ADD_FAILURE() << "the close waited for the worker while holding the lock the worker needs to end";
                std::fflush(stdout);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(5ms);
        }
        owner.workerThreadLock.Leave();
        *looked = true;
        MyWorkerThread::OnExit();
    }

private:
    MainWindow& owner;
    std::shared_ptr<std::atomic<bool>> looked;
};

TEST_F(Upgrade, ForcedCloseHoldsNoLockTheWorkerNeedsWhileItWaitsForTheWorker)
{
    writeImage(imageBytes(1 << 20, 0x0086));  // long enough to be cut short
    Behaviour how;
    how.initialMode = Mode::Dfu;
    EmulatedDevice& dev = plug(how);
    startTool();
    // A download as the Start procedure starts it, by a worker of this test's.
    w->scanTimer->Stop();
    ASSERT_EQ(w->device->claim_interface(), 0);
    auto file = std::make_shared<wxFile>(path);
    ASSERT_TRUE(file->IsOpened());
    auto looked = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new WorkerThatLooksForItsLock(*w, file, approvedAsItIs(path), looked);
    w->workerThread = worker;
    w->upgradeRunning = true;
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(runUntil([&] { return w->progressGauge->GetValue() > 10; }, 30s)) << logOf(*w);

    w->Close(true);
    EXPECT_TRUE(*looked) << "the close returned before the worker had ended";
    EXPECT_FALSE(w->workerAlive);
    ASSERT_TRUE(runUntil([&] { return !session->windowAlive(); }, 10s));
    EXPECT_FALSE(dev.completedImage().has_value());
}

}  // namespace
