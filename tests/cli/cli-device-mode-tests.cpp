// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu where the world misbehaves around the download: the image file
// changes while the device switches, the device is quick or slow to come
// back, does not switch, was left in DFU mode, or does not come back after
// the restart; and the restart command.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "cli-harness.h"

using namespace cli_tests;
using namespace std::chrono_literals;

namespace {

bool endsTheTransfer(const Transfer& t) { return t.request == 0x01 && t.length == 0; }
bool restarts(const Transfer& t) { return t.request == 0xF3; }

// ------------------------------------ the file changes during the switch

struct FileChange {
    std::string name;
    std::function<void(const std::string& path, const std::vector<uint8_t>& checked)> change;
    bool checkedBytesStillSent;
};

void PrintTo(const FileChange& c, std::ostream* os) { *os << c.name; }

void overwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void rewrite(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FileChangedDuringSwitch : public testing::TestWithParam<FileChange> {};

TEST_P(FileChangedDuringSwitch, DeviceGetsTheCheckedBytesOrTheTransferIsNeverEnded)
{
    const FileChange& c = GetParam();
    const std::vector<uint8_t> checked = imageBytes(10000, 0x0086);
    const std::string path = writeFile("target.bin", checked);
    Launch launch;
    // A device that takes 12 s (at the time scale) to come back in DFU mode:
    // the change lands while the command waits for it, however late the test
    // sees the line.
    launch.devices = {device({"--bcd-after-restart", "0124", "--reenumeration-delay", "12000"}, "device")};
    launch.commands = {{"upgrade", "--yes", path}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "Entering upgrade mode..."); }, 30s))
        << process.out << process.err;
    c.change(path, checked);
    const int code = process.finish();

    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    if (c.checkedBytesStillSent) {
        EXPECT_EQ(code, 0) << process.out << process.err;
        EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(checked));
        return;
    }
    EXPECT_EQ(code, 1) << process.out << process.err;
    EXPECT_EQ(process.err, "Error: The firmware file has changed since it was checked.\n"
                           "Error: Firmware upgrade failed.\n\n" + std::string(kAdvice));
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), endsTheTransfer)) << "the transfer of unchecked bytes was ended";
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), restarts));
    EXPECT_TRUE(readFile(launch.devices[0].imageOut).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileChangedDuringSwitch,
    testing::Values(
        FileChange{"same_length_in_place_other_model",
                   [](const std::string& path, const std::vector<uint8_t>& checked) {
                       overwriteInPlace(path, imageBytes(checked.size(), 0x0087));
                   }, false},
        FileChange{"same_length_truncated_and_rewritten_as_cp_does",
                   [](const std::string& path, const std::vector<uint8_t>& checked) {
                       rewrite(path, imageBytes(checked.size(), 0x0087));
                   }, false},
        FileChange{"same_model_last_byte_other",
                   [](const std::string& path, const std::vector<uint8_t>& checked) {
                       std::vector<uint8_t> other = checked;
                       other.back() ^= 0x80;
                       overwriteInPlace(path, other);
                   }, false},
        FileChange{"replaced_by_rename",
                   [](const std::string& path, const std::vector<uint8_t>& checked) {
                       const std::string other = path + ".new";
                       rewrite(other, imageBytes(checked.size(), 0x0087));
                       ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
                   }, true},
        FileChange{"grown",
                   [](const std::string& path, const std::vector<uint8_t>&) {
                       std::ofstream(path, std::ios::binary | std::ios::app) << "more";
                   }, false},
        FileChange{"shrunk",
                   [](const std::string& path, const std::vector<uint8_t>& checked) {
                       ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(checked.size() - 100)), 0);
                   }, false}),
    emu_tests::ByName());

// ------------------------------------ the wait for the device's return

// The command line looks for the device again and again from the switch on
// and takes it as soon as it is back in DFU mode, within the bound of the
// window's pauses (4 s, then 16 looks 1 s apart); until the first of those
// looks, a device on the port in normal mode is not taken for it.
struct WaitCase {
    std::string name;
    std::vector<std::string> deviceOptions;
    bool realTime;
    int exitCode;
    // The end of the line "Entering upgrade mode...", and the first line on
    // standard error (empty for none).
    std::string entering, error;
    // The line ends no sooner than this after the command started (at the
    // launch's time scale) ...
    std::chrono::milliseconds notBefore;
    // ... and, when set, less than this after the test saw it begin.
    std::chrono::milliseconds within;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitAfterTheSwitch : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitAfterTheSwitch, TakesTheDeviceWhenItIsBackInDfuModeWithinTheWindowsBound)
{
    using Clock = std::chrono::steady_clock;
    const WaitCase& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(1000, 0x0086);
    Launch launch;
    if (c.realTime)
        launch.timeScale = 1.0;
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", image)}};
    const Clock::time_point started = Clock::now();
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "Entering upgrade mode..."); }, 60s))
        << process.out << process.err;
    const Clock::time_point entering = Clock::now();
    const std::string line = "Entering upgrade mode..." + c.entering;
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, line); }, 60s)) << process.out << process.err;
    const Clock::time_point ended = Clock::now();
    const int code = process.finish();

    EXPECT_EQ(code, c.exitCode) << process.out << process.err;
    EXPECT_EQ(process.err.substr(0, process.err.find('\n')), c.error) << process.err;
    EXPECT_GE(ended - started, c.notBefore * launch.timeScale);
    if (c.within.count() > 0) {
        EXPECT_LT(ended - entering, c.within * launch.timeScale);
    }
    // The same requests as ever, only sooner.
    const std::vector<std::string> sent = setups(classRequests(readWireLog(launch.devices[0].wireLog)));
    const std::vector<std::string> switchOnly{"normal 21 f2 0000 0002 0000"};
    EXPECT_EQ(sent, c.exitCode == 0 ? wholeUpgradeSetups(image.size()) : switchOnly);
}

// Upper bounds in real time: instantiated as OnTheClock, which ctest runs
// with no other test beside it.
INSTANTIATE_TEST_SUITE_P(
    OnTheClock, WaitAfterTheSwitch,
    testing::Values(
        // Back after 1 s: in DFU mode well before the window's first look at 4 s.
        WaitCase{"quick_device_is_taken_before_the_windows_first_look", {"--reenumeration-delay", "1000", "--bcd-after-restart", "0124"},
                 true, 0,
                 "done.\nUpgrade device opened.\n", "", 1000ms, 4000ms},
        WaitCase{"slow_device_is_waited_for", {"--reenumeration-delay", "15000", "--bcd-after-restart", "0124"},
                 false, 0,
                 "done.\nUpgrade device opened.\n", "", 15000ms, 0ms},
        WaitCase{"device_that_never_comes_back_gets_the_whole_bound", {"--fault", "never-returns:0xf2"}, false, 1,
                 "failed.\n", "Error: No device found. Please connect the device you would like to upgrade.", 20000ms,
                 0ms},
        // Still on the bus in normal mode: judged only at the first look.
        WaitCase{"device_that_ignores_the_switch_is_judged_at_the_windows_first_look", {"--fault", "ignore:0xf2"},
                 false, 1, "failed.\n", "Error: The device did not switch to upgrade mode.", 4000ms, 0ms}),
    emu_tests::ByName());

// ------------------------------------------- a switch that doesn't take

struct SwitchCase {
    std::string name;
    std::vector<std::string> deviceOptions;
    std::string reason;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchNotTaken : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchNotTaken, NoDfuRequestReachesTheDeviceInNormalMode)
{
    const SwitchCase& c = GetParam();
    Launch launch;
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Entering upgrade mode...failed.\n")) << r.out;
    EXPECT_EQ(r.err, "Error: " + c.reason + "\n\n" + kAdvice);
    // Only the switch itself went to the device in normal mode.
    for (const Transfer& t : classRequests(readWireLog(launch.devices[0].wireLog)))
        EXPECT_TRUE(t.mode == "dfu" || t.request == 0xF2) << t.setup;
    EXPECT_TRUE(readFile(launch.devices[0].imageOut).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchNotTaken,
    testing::Values(
        SwitchCase{"stalled", {"--fault", "stall:0xf2"}, "The device did not switch to upgrade mode."},
        SwitchCase{"ignored", {"--fault", "ignore:0xf2"}, "The device did not switch to upgrade mode."},
        SwitchCase{"back_in_normal_mode", {"--fault", "returns-normal:0xf2"},
                   "The device did not switch to upgrade mode."},
        SwitchCase{"gone_at_the_switch", {"--fault", "gone:0xf2"},
                   "No device found. Please connect the device you would like to upgrade."}),
    emu_tests::ByName());

// Back in DFU mode under IDs no rule gives access to: the open is refused,
// and the command ends with the code for refused access and its advice,
// having sent nothing but the switch.
TEST(OpenAfterTheSwitch, RefusedEndsWithTheAccessCodeAndItsAdvice)
{
    Launch launch;
    launch.stateHome = tempPath("state");
    launch.devices = {device({"--open-refused-in-dfu-mode"}, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Entering upgrade mode...failed.\n")) << r.out;
    EXPECT_EQ(r.err, std::string("Error: Can't open device. Error Code: -3\n"
                                 "The udev rule 70-quvar-dfu.rules gives access to the user at the computer's seat "
                                 "and to the members of the group plugdev.\n"
                                 "Over SSH or in a script, join that group (sudo usermod -aG plugdev $USER) and log "
                                 "in again.\n\n") + kAdvice);
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[0].wireLog))),
              std::vector<std::string>{"normal 21 f2 0000 0002 0000"});
    const std::vector<nlohmann::json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "failed");
}

// ------------------------------------------ the device that comes back

// After the switch, and after the restart, the upgrade takes only the device
// that was checked: the one on its port with its vendor and product ID. A
// loader may report its own serial number; that is not compared.
struct ReturnCase {
    std::string name;
    std::vector<std::string> deviceOptions;
    int exitCode;
    std::string stdoutEnd, err;
    // Only the switch reached the device, else a whole upgrade.
    bool switchOnly;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class DeviceComingBack : public testing::TestWithParam<ReturnCase> {};

TEST_P(DeviceComingBack, IsTakenOnlyWithTheCheckedIdsOnItsPort)
{
    const ReturnCase& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(1000, 0x0086);
    Launch launch;
    launch.stateHome = tempPath("state");
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", image)}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    ASSERT_GE(r.out.size(), c.stdoutEnd.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.stdoutEnd.size()), c.stdoutEnd) << r.out;
    EXPECT_EQ(r.err, c.err);
    const std::vector<std::string> sent = setups(classRequests(readWireLog(launch.devices[0].wireLog)));
    if (c.switchOnly) {
        EXPECT_EQ(sent, std::vector<std::string>{"normal 21 f2 0000 0002 0000"});
        EXPECT_TRUE(readFile(launch.devices[0].imageOut).empty());
    } else {
        EXPECT_EQ(sent, wholeUpgradeSetups(1000));
        EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(image));
    }
    const std::vector<nlohmann::json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["product_id"], "0086");
    EXPECT_EQ(records[0]["outcome"], c.exitCode == 0 ? "completed" : "failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceComingBack,
    testing::Values(
        ReturnCase{"other_product_id_on_the_port", {"--dfu-pid", "0087"}, 1, "Entering upgrade mode...failed.\n",
                   std::string("Error: The device in upgrade mode is not the one that was checked.\n\n") + kAdvice,
                   true},
        ReturnCase{"same_ids_with_the_loaders_own_serial_number",
                   {"--dfu-serial", "XMOS-DFU-LOADER", "--bcd-after-restart", "0124"}, 0,
                   "Restarting device...done.\nFirmware version: 1.2.3 \u2192 1.2.4\n", "", false},
        ReturnCase{"back_from_the_restart_as_another_model", {"--pid-after-restart", "0087"}, 1,
                   "Restarting device...failed.\n",
                   "Error: The device did not come back within 30 seconds.\n"
                   "Power the device off and on again; \"quvar-dfu list\" shows whether it is back.\n",
                   false}),
    emu_tests::ByName());

// ---------------------------------------------------- left in DFU mode

struct LeftInDfu {
    std::string name;
    std::string switchInDfuMode, state;
    // What the device is sent before the first block.
    std::vector<std::string> readying;
};

void PrintTo(const LeftInDfu& c, std::ostream* os) { *os << c.name; }

class LeftInDfuMode : public testing::TestWithParam<LeftInDfu> {};

TEST_P(LeftInDfuMode, IsUpgradedWithoutTheSwitchAndConfirmedBackInNormalMode)
{
    const LeftInDfu& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(1000, 0x0086);
    Launch launch;
    launch.devices = {device({"--dfu-mode", "--dfu-state", c.state, "--switch-in-dfu-mode", c.switchInDfuMode,
                              "--bcd-after-restart", "0124"},
                             "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", image)}};
    const Result r = run(launch);

    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "The device is already in upgrade mode.\nUpgrade device opened.\n"
                                "Downloading image to device (1000 bytes)...\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Restarting device...done.\nFirmware version: 1.2.3 \u2192 1.2.4\n")) << r.out;
    EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(image));

    std::vector<std::string> expected = {"dfu a1 03 0000 0000 0006"};
    if (!c.readying.empty()) {
        expected.insert(expected.end(), c.readying.begin(), c.readying.end());
        expected.push_back("dfu a1 03 0000 0000 0006");
    }
    // The blocks, the end of the transfer and the restart, without the switch.
    std::vector<std::string> whole = wholeUpgradeSetups(1000, 0);
    expected.insert(expected.end(), whole.begin() + 1, whole.end());
    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    EXPECT_EQ(setups(sent), expected);
    for (const Transfer& t : sent)
        EXPECT_EQ(t.outcome, "ok") << t.setup;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftInDfuMode,
    testing::Values(LeftInDfu{"idle_would_reenumerate_at_the_switch", "reenumerate", "idle", {}},
                    LeftInDfu{"in_dfuERROR_would_stall_the_switch", "stall", "error", {"dfu 21 04 0000 0000 0000"}},
                    LeftInDfu{"download_begun_would_ignore_the_switch", "ignore", "dnload-idle",
                              {"dfu 21 06 0000 0000 0000"}}),
    emu_tests::ByName());

// -------------------------------------------------- after the restart

struct RestartCase {
    std::string name;
    std::vector<std::string> deviceOptions;
    int exitCode;
    std::string stdoutEnd, err;
    // The modes "quvar-dfu list --json" shows afterwards.
    std::vector<std::string> listedAfter;
};

// The mode of each device in the output of "quvar-dfu list --json".
std::vector<std::string> listedModes(const std::string& json)
{
    std::vector<std::string> modes;
    for (const nlohmann::json& entry : nlohmann::json::parse(json))
        modes.push_back(entry["mode"]);
    return modes;
}

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class RestartConfirmed : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartConfirmed, ExitCodeSaysWhetherTheDeviceIsBackRunningItsFirmware)
{
    const RestartCase& c = GetParam();
    Launch launch;
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))}, {"list", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs;
    const Result r = run(launch, &codes, &outs);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    ASSERT_GE(r.out.size(), c.stdoutEnd.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.stdoutEnd.size()), c.stdoutEnd) << r.out;
    EXPECT_EQ(r.err, c.err);
    // The image went in whole in every case.
    EXPECT_EQ(readFile(launch.devices[0].imageOut).size(), 1024u);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(listedModes(outs[1]), c.listedAfter) << outs[1];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartConfirmed,
    testing::Values(
        RestartCase{"back_with_a_new_version", {"--bcd-after-restart", "0130"}, 0,
                    "Download complete.\nRestarting device...done.\nFirmware version: 1.2.3 \u2192 1.3.0\n", "",
                    {"normal"}},
        RestartCase{"back_with_the_same_version", {}, 0,
                    "Restarting device...done.\nFirmware version: 1.2.3 \u2192 1.2.3\n",
                    "Warning: The firmware version has not changed. That is right when the image holds the same "
                    "version.\n",
                    {"normal"}},
        RestartCase{"restart_refused_stays_in_dfu_mode", {"--fault", "stall:0xf3"}, 1,
                    "Restarting device...failed.\n",
                    "Error: The device did not restart: it is still in upgrade mode.\n"
                    "\"quvar-dfu restart\" asks it again; or power the device off and on again.\n",
                    {"dfu"}},
        RestartCase{"never_comes_back", {"--fault", "never-returns:0xf3"}, 1, "Restarting device...failed.\n",
                    "Error: The device did not come back within 30 seconds.\n"
                    "Power the device off and on again; \"quvar-dfu list\" shows whether it is back.\n",
                    {}}),
    emu_tests::ByName());

// The confirmation of the restart reads the device list and descriptors:
// nothing goes to the device in DFU mode after the restart request, and the
// device back in normal mode is opened once.
class ConfirmationWithoutOpening : public testing::TestWithParam<RestartCase> {};

TEST_P(ConfirmationWithoutOpening, OpensTheDeviceOnlyOnceItIsBackInNormalMode)
{
    const RestartCase& c = GetParam();
    Launch launch;
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    const Device upgraded = device(c.deviceOptions, "device");
    launch.devices = {upgraded};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.stdoutEnd)) << r.out;
    const std::vector<Transfer> wire = readWireLog(upgraded.wireLog);
    const auto restart = std::find_if(wire.begin(), wire.end(), restarts);
    ASSERT_NE(restart, wire.end());
    std::map<unsigned, int> stringReads;
    for (auto t = restart + 1; t != wire.end(); ++t) {
        EXPECT_EQ(t->mode, "normal") << t->setup;
        // String descriptor reads, without the language list (index 0)
        // that comes before each.
        if (t->request == 0x06 && (t->value >> 8) == 0x03 && (t->value & 0xFF) != 0)
            ++stringReads[t->value & 0xFF];
    }
    for (const auto& [index, reads] : stringReads)
        EXPECT_EQ(reads, 1) << "string " << index;
    EXPECT_EQ(stringReads.empty(), c.exitCode != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmationWithoutOpening,
    testing::Values(RestartCase{"back_in_normal_mode", {"--bcd-after-restart", "0130"}, 0,
                                "Restarting device...done.\n", "", {}},
                    RestartCase{"stays_in_dfu_mode", {"--fault", "stall:0xf3"}, 1, "Restarting device...failed.\n",
                                "", {}}),
    emu_tests::ByName());

// -------------------------------------------------- the restart command

TEST(RestartCommand, SendsADeviceInDfuModeBackToItsFirmwareAndRefusesOneInNormalMode)
{
    Launch launch;
    launch.devices = {device({"--dfu-mode", "--port", "1"}, "left"), device({"--port", "2"}, "right")};
    launch.commands = {{"restart", "--port", "1-1"}, {"restart", "--port", "1-2"}, {"list", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    run(launch, &codes, &outs, &errs);

    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], 0) << outs[0] << errs[0];
    EXPECT_EQ(outs[0], "Restarting device...done.\nCurrent firmware: 1.2.3\n");
    EXPECT_EQ(errs[0], "");
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[0].wireLog))),
              std::vector<std::string>{"dfu 21 f3 0000 0000 0000"});

    EXPECT_EQ(codes[1], 1);
    EXPECT_EQ(outs[1], "");
    EXPECT_EQ(errs[1], "Error: The device is not in upgrade mode: it runs its firmware already.\n");
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[1].wireLog))), std::vector<std::string>{});

    // Both run their firmware now.
    EXPECT_EQ(listedModes(outs[2]), (std::vector<std::string>{"normal", "normal"})) << outs[2];
}

// A stop signal while the command waits for the device's return ends the
// wait: the restart was asked for, its outcome is not known.
struct CutShortCase {
    std::string name;
    std::vector<std::string> deviceOptions;
    std::vector<std::string> command;  // IMAGE: an image for model 0x0086
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class RestartCutShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(RestartCutShort, BySignalEndsTheWaitAndSaysTheRestartIsNotConfirmed)
{
    const CutShortCase& c = GetParam();
    Launch launch;
    // The device stays away; the wait would take its whole 30 s.
    launch.timeScale = 1.0;
    launch.devices = {device(c.deviceOptions, "device")};
    std::vector<std::string> command = c.command;
    for (std::string& argument : command)
        if (argument == "IMAGE")
            argument = writeFile("image.bin", imageBytes(1000, 0x0086));
    launch.commands = {command};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "Restarting device..."); }, 60s))
        << process.out << process.err;
    process.signal(SIGTERM);
    EXPECT_EQ(process.finish(20s), 1) << process.out << process.err;
    EXPECT_TRUE(contains(process.out, "Restarting device...failed.\n")) << process.out;
    EXPECT_TRUE(contains(process.err, "Error: Stopped by a signal.\nThe restart was not confirmed; \"quvar-dfu list\" "
                                      "shows whether the device is back.\n"))
        << process.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartCutShort,
    testing::Values(CutShortCase{"restart_command", {"--dfu-mode", "--fault", "never-returns:0xf3"},
                                 {"restart", "--port", "1-1"}},
                    CutShortCase{"upgrade", {"--fault", "never-returns:0xf3"}, {"upgrade", "--yes", "IMAGE"}}),
    emu_tests::ByName());

}  // namespace
