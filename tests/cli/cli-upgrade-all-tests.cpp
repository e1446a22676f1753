// SPDX-License-Identifier: GPL-3.0-or-later
// "quvar-dfu upgrade --all": several emulated devices upgraded at once, one
// process each. Every device that fits gets exactly its image once and only
// the requests of one whole upgrade; a device of another model gets none; a
// device that fails leaves the others to finish; the history holds one whole
// record per device; the exit code is the worst of the devices'.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "cli-harness.h"

using namespace cli_tests;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Three thousand bytes is short enough for a quick upgrade. The text test spells the same number
// out in its progress line ("3000 of 3000 bytes"), so a change here must be made there too.
constexpr size_t kLength = 3000;

// What happens to each device of a batch.
enum class Outcome { Upgraded, Failed, LeftAlone };

struct BatchCase {
    std::string name;
    // Each device's own options; every device comes back with firmware 2.0.0.
    std::vector<std::vector<std::string>> devices;
    // Parallel to devices: entry n is what must happen to device n. The test reads it by the
    // device's index without checking the size, so both lists need the same length.
    std::vector<Outcome> outcomes;
    // Expected of the whole batch process. The summary's exit_code is held to the code the process
    // really returned.
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes. The other parameter structs below do the same.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: TEST_P only needs a class of its own, so that a table can be bound to it and
// GetParam() returns that table's row.
class Batch : public testing::TestWithParam<BatchCase> {};

TEST_P(Batch, EachDeviceGetsItsImageOnceAndTheSummaryNamesEachOutcome)
{
    const BatchCase& c = GetParam();
    const std::vector<uint8_t> image = imageBytes(kLength, 0x0086);
    const std::string path = writeFile("image.bin", image);
    Launch launch;
    launch.stateHome = tempPath("state");
    for (size_t n = 0; n < c.devices.size(); ++n) {
        std::vector<std::string> options = c.devices[n];
        // Appended for every device, so a finished upgrade shows as 2.0.0. The Upgraded branch
        // below checks firmware_after against this value.
        options.insert(options.end(), {"--bcd-after-restart", "0200"});
        launch.devices.push_back(device(options, "device" + std::to_string(n + 1)));
    }
    launch.commands = {{"upgrade", "--all", "--yes", "--json", path}};
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // JSON Lines: each device's objects with its port, the summary last.
    std::vector<json> lines;
    std::istringstream stream(r.out);
    for (std::string line; std::getline(stream, line);) {
        // With exceptions turned off, a line that isn't JSON gives a discarded value. That is no
        // object, so the assertion below reports the offending line instead of the test ending in
        // a throw.
        lines.push_back(json::parse(line, nullptr, false));
        ASSERT_TRUE(lines.back().is_object()) << line;
    }
    ASSERT_FALSE(lines.empty());
    // Copied, not referenced, because the next line removes the element. What remains in lines is
    // the devices' own objects.
    const json summary = lines.back();
    lines.pop_back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["exit_code"], r.exitCode);
    // The summary alone may carry "devices"; every earlier object must say which port it belongs
    // to, since the output of several upgrades is mixed in one stream.
    for (const json& line : lines)
        EXPECT_TRUE(line.contains("port") && !line.contains("devices")) << line;

    // The ports found in the history. A failed insert means a second record for the same port; the
    // switch below then checks that each port is present or absent as its outcome demands.
    std::set<std::string> recorded;
    for (const json& record : historyOf(launch.stateHome)) {
        EXPECT_TRUE(recorded.insert(record["port"].get<std::string>()).second) << "two records of " << record["port"];
        EXPECT_EQ(record["image_path"], path);
    }

    // With the sizes equal and each port looked up below, no device can be missing from the
    // summary, listed twice or joined by a stranger.
    ASSERT_EQ(summary["devices"].size(), c.devices.size()) << summary;
    for (size_t n = 0; n < c.devices.size(); ++n) {
        // Ports follow the order in launch.devices: index 0 is on 1-1, index 1 on 1-2, and so on.
        const std::string port = "1-" + std::to_string(n + 1);
        // Stays null if the summary doesn't name the port. Indexing a null value by key then
        // yields null, so the comparisons below fail with a message instead of crashing.
        json listed;
        for (const json& d : summary["devices"])
            if (d["port"] == port)
                listed = d;
        SCOPED_TRACE(port);
        // Each device has its own wire log, so a request that reached it from another device's
        // upgrade would show up here too.
        const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[n].wireLog));
        switch (c.outcomes[n]) {
        case Outcome::Upgraded:
            EXPECT_EQ(listed["outcome"], "upgraded");
            EXPECT_EQ(listed["firmware_after"], "2.0.0");
            // One whole upgrade's requests and nothing else: none of another process.
            EXPECT_EQ(setups(sent), wholeUpgradeSetups(kLength));
            // What the device received is compared with the padded image, not the raw file, so the
            // padding is part of what must arrive.
            EXPECT_EQ(readFile(launch.devices[n].imageOut), padded(image));
            EXPECT_EQ(recorded.count(port), 1u);
            break;
        // A failed upgrade still gets its history record. The request list isn't compared here, as
        // it ends wherever the fault struck.
        case Outcome::Failed:
            EXPECT_EQ(listed["outcome"], "failed");
            EXPECT_EQ(listed["exit_code"], 1);
            EXPECT_EQ(listed["message"], "Error Code: -9");
            EXPECT_EQ(recorded.count(port), 1u);
            break;
        // No class request at all and no history record: the device is only listed, never opened
        // for an upgrade that could leave a trace.
        case Outcome::LeftAlone:
            EXPECT_EQ(listed["outcome"], "left_alone");
            EXPECT_TRUE(sent.empty()) << setups(sent).size() << " class requests";
            EXPECT_EQ(recorded.count(port), 0u);
            break;
        }
    }
}

// The images in these tests are made for 0x0086, so a device with this product ID doesn't fit and
// must be left alone.
const std::vector<std::string> kOtherModel = {"--pid", "0087"};
// The Failed branch above expects exit code 1 and "Error Code: -9" from this very fault. A row
// with a different fault may need expectations of its own.
const std::vector<std::string> kStallsInTheDownload = {"--fault", "stall:0x01@6"};

// The batch's code follows the devices that were tried: one stall among four gives 1, while a
// device left alone beside two upgraded ones keeps it at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Batch,
    testing::Values(
        BatchCase{"two_devices", {{}, {}}, {Outcome::Upgraded, Outcome::Upgraded}, 0},
        BatchCase{"four_devices", {{}, {}, {}, {}},
                  {Outcome::Upgraded, Outcome::Upgraded, Outcome::Upgraded, Outcome::Upgraded}, 0},
        BatchCase{"one_of_four_stalls",
                  {{}, kStallsInTheDownload, {}, {}},
                  {Outcome::Upgraded, Outcome::Failed, Outcome::Upgraded, Outcome::Upgraded}, 1},
        BatchCase{"another_model_among_them",
                  {{}, kOtherModel, {}},
                  {Outcome::Upgraded, Outcome::LeftAlone, Outcome::Upgraded}, 0}),
    emu_tests::ByName());

// ---------------------------------------------------- as a person reads it

TEST(BatchText, ListsTheDevicesThenEachOutcomeAndTheCount)
{
    const std::string path = writeFile("image.bin", imageBytes(kLength, 0x0086));
    Launch launch;
    launch.stateHome = tempPath("state");
    // The middle device gets no version for after a restart, because it is never upgraded and so
    // never restarts.
    launch.devices = {device({"--bcd-after-restart", "0200"}, "device1"), device(kOtherModel, "device2"),
                      device({"--bcd-after-restart", "0200", "--serial", "QV0086-000124"}, "device3")};
    launch.commands = {{"upgrade", "--all", "--yes", path}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The list first, the batch's lines, then the count.
    EXPECT_EQ(r.out.rfind("1-1  QUVAR USB Audio 2.0 1.2.3\n"
                          "1-2  QUVAR USB Audio 2.0 1.2.3  Left alone: the image is for another model.\n"
                          "1-3  QUVAR USB Audio 2.0 1.2.3\n", 0), 0u) << r.out;
    // The two upgrades run side by side and their lines may mix in any order, so each line is
    // searched for by its port prefix and no order between them is checked.
    for (const char* port : {"1-1", "1-3"}) {
        EXPECT_TRUE(contains(r.out, std::string(port) + ": Entering upgrade mode...\n")) << r.out;
        EXPECT_TRUE(contains(r.out, std::string(port) + ": 100 %  3000 of 3000 bytes\n")) << r.out;
        EXPECT_TRUE(contains(r.out, std::string(port) + ": Firmware version: 1.2.3 \u2192 2.0.0\n")) << r.out;
    }
    // The colon matters: the list names this device as "1-2" followed by spaces, while lines from
    // an upgrade start with "1-2:".
    EXPECT_FALSE(contains(r.out, "1-2:")) << r.out;
    // The expected last line is 25 characters long with its newline. The size is tested first
    // because size() - 25 would wrap on shorter output and make substr throw. Three devices are
    // attached but the total is 2: the one left alone isn't counted.
    EXPECT_TRUE(r.out.size() > 25 && r.out.substr(r.out.size() - 25) == "Devices upgraded: 2 of 2\n") << r.out;
}

// In text mode the exit code is the worst of the devices': a failed upgrade
// before any other, then the highest; the recovery advice follows only
// where a device may be left in DFU mode.
struct TextEnd {
    std::string name;
    std::vector<std::vector<std::string>> devices;
    int exitCode;
    // How many devices the last line must count as upgraded, out of all the devices of the row.
    int upgraded;
    // Whether the recovery advice must appear on standard error. Exit code 1 alone doesn't decide
    // it: a refused claim also ends with 1 but gives no advice.
    bool advice;
};

void PrintTo(const TextEnd& c, std::ostream* os) { *os << c.name; }

class BatchTextEnd : public testing::TestWithParam<TextEnd> {};

TEST_P(BatchTextEnd, ExitCodeIsTheWorstAndTheAdviceOnlyWhereADeviceMayBeLeftInDfuMode)
{
    const TextEnd& c = GetParam();
    Launch launch;
    for (size_t n = 0; n < c.devices.size(); ++n) {
        std::vector<std::string> options = c.devices[n];
        options.insert(options.end(), {"--bcd-after-restart", "0200"});
        launch.devices.push_back(device(options, "device" + std::to_string(n + 1)));
    }
    launch.commands = {{"upgrade", "--all", "--yes", writeFile("image.bin", imageBytes(kLength, 0x0086))}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The total is the number of devices attached, which holds only while every row's devices fit
    // the image. A device of another model would be left out of the count.
    EXPECT_TRUE(contains(r.out, "Devices upgraded: " + std::to_string(c.upgraded) + " of " +
                                    std::to_string(c.devices.size()) + "\n"))
        << r.out;
    // Comparing the two booleans checks both ways: the advice must be there when expected and must
    // be absent otherwise.
    EXPECT_EQ(contains(r.err, kAdvice), c.advice) << r.err;
}

// The ranking in numbers: refused access (5) with no device (3) gives 5, but refused access (5)
// with a stall (1) gives 1, although 5 is higher. In that last row the refused device comes first,
// so the order of the devices doesn't settle it either.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchTextEnd,
    testing::Values(TextEnd{"one_stalls_in_the_download", {{}, {"--fault", "stall:0x01@20"}}, 1, 1, true},
                    TextEnd{"one_refused_access", {{}, {"--open-refused"}}, 5, 1, false},
                    // The second leaves the bus as the batch reads its strings:
                    // its upgrade finds no device on its port (3).
                    TextEnd{"a_refused_access_before_no_device", {{"--open-refused"}, {"--fault", "gone"}}, 5, 0, false},
                    TextEnd{"a_stall_before_a_refused_access",
                            {{"--open-refused"}, {"--fault", "stall:0x01@20"}, {}}, 1, 1, true},
                    TextEnd{"one_with_its_claim_refused", {{}, {"--fault", "claim-busy"}}, 1, 1, false}),
    emu_tests::ByName());

// Without --yes on a terminal the batch asks once, for all the devices
// listed; only a yes starts it.
struct BatchAnswer {
    std::string name;
    // Sent as typed, so it needs its own newline to end the answer.
    std::string typed;
    bool yes;
};

void PrintTo(const BatchAnswer& c, std::ostream* os) { *os << c.name; }

class BatchQuestion : public testing::TestWithParam<BatchAnswer> {};

TEST_P(BatchQuestion, OnlyAYesStartsTheUpgrades)
{
    const BatchAnswer& c = GetParam();
    Launch launch;
    // The question is asked only on a terminal; without one and without --yes the batch is
    // refused, as the nobody_to_confirm row further down checks.
    launch.terminal = true;
    launch.devices = {device({"--bcd-after-restart", "0200"}, "device1"),
                      device({"--bcd-after-restart", "0200"}, "device2")};
    launch.commands = {{"upgrade", "--all", writeFile("image.bin", imageBytes(kLength, 0x0086))}};
    CliProcess process(launch);
    // The answer is typed only after the question has appeared, so it can't be consumed or lost
    // before the program reads it.
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "Upgrade the firmware of the devices above? [y/N] "); },
                                30s))
        << process.out;
    process.type(c.typed);
    EXPECT_EQ(process.finish(120s), c.yes ? 0 : 1) << process.out;
    // A terminal turns each newline into a carriage return and newline, hence "\r\n" here and
    // plain "\n" in the tests without one.
    EXPECT_EQ(contains(process.out, "Not started.\r\n"), !c.yes) << process.out;
    // Both devices are checked: one yes must start every upgrade, and a no must leave every image
    // output empty.
    for (const Device& d : launch.devices)
        EXPECT_EQ(readFile(d.imageOut).empty(), !c.yes) << d.imageOut;
}

// The empty line must count as a no, matching the capital N in the prompt.
INSTANTIATE_TEST_SUITE_P(Cases, BatchQuestion,
                         testing::Values(BatchAnswer{"yes", "y\n", true}, BatchAnswer{"no", "n\n", false},
                                         BatchAnswer{"empty_line", "\n", false}),
                         emu_tests::ByName());

// An upgrade process that can't be started fails its device's upgrade, and
// nothing is sent: here the program's own file is gone by the time the
// batch starts them.
TEST(BatchStart, AnUpgradeThatCannotStartFailsItsDeviceAndSendsNothing)
{
    Launch launch;
    launch.terminal = true;
    // A private copy, so that the file can be deleted in mid-run without touching the built
    // program the other tests use.
    launch.program = tempPath("quvar-dfu");
    std::filesystem::copy_file(builtCli(), launch.program);
    launch.devices = {device({}, "device1"), device({}, "device2")};
    launch.commands = {{"upgrade", "--all", writeFile("image.bin", imageBytes(kLength, 0x0086))}};
    CliProcess process(launch);
    // The prompt marks the one moment that suits this test: the batch is already running and has
    // listed the devices, but it has started no upgrade yet.
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "Upgrade the firmware of the devices above? [y/N] "); },
                                30s))
        << process.out;
    // The running batch keeps going after its file is unlinked; only starting the program anew
    // fails. remove returns false if there was no file, so the assertion proves the file was there
    // until now.
    ASSERT_TRUE(std::filesystem::remove(launch.program));
    process.type("y\n");
    EXPECT_EQ(process.finish(60s), 1) << process.out;
    // Upgrades that couldn't start still count in the total, so this reads 0 of 2.
    EXPECT_TRUE(contains(process.out, "Devices upgraded: 0 of 2\r\n")) << process.out;
    // Nothing was sent, so no device can be stuck in DFU mode and the recovery advice would
    // mislead.
    EXPECT_FALSE(contains(process.out, "Power off the device")) << process.out;
    // Only class requests are counted, so other traffic, such as reading descriptors for the list,
    // doesn't fail this.
    for (const Device& d : launch.devices)
        EXPECT_TRUE(classRequests(readWireLog(d.wireLog)).empty()) << d.wireLog;
}

// ------------------------------------------ Ctrl+C, SIGTERM, SIGHUP, once or twice

struct SignalCase {
    std::string name;
    // Ctrl+C reaches the process group; SIGTERM and SIGHUP go to the batch's
    // own process alone (kill, timeout, a service manager), which passes them on.
    int signalNumber;
    // Must be 1 or 2: only 2 sends a second signal, and every value but 1 expects the upgrades to
    // have been stopped.
    int count;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class BatchSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(BatchSignals, EachUpgradeFollowsItAsASingleUpgradeDoes)
{
    const int count = GetParam().count;
    const int signalNumber = GetParam().signalNumber;
    // Far larger than kLength, so that with the slowed blocks there is time for both warnings and
    // the second signal before the last block.
    const size_t length = 256 * 1024;
    Launch launch;
    launch.stateHome = tempPath("state");
    // Devices that take 5 ms (at the time scale) for each block: the second
    // signal comes long before the images are through.
    for (const char* name : {"device1", "device2"})
        launch.devices.push_back(device({"--bcd-after-restart", "0200", "--dnload-time", "5"}, name));
    launch.commands = {{"upgrade", "--all", "--yes", writeFile("image.bin", imageBytes(length, 0x0086))}};
    CliProcess process(launch);
    // Two spaces before the 1 match a shorter percentage beginning with 1, but not "1-1: 100 %",
    // which has a single space. Both downloads are therefore under way when the signal is sent.
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "1-1:  1") && contains(process.out, "1-2:  1"); },
                                60s))
        << process.out << process.err;

    const std::string warning = "Stopping now leaves the device in DFU mode. Send the signal again (press Ctrl+C "
                                "again) to stop anyway.";
    process.signal(signalNumber);
    // Both warnings must be seen before a second signal goes out. Signals of the same kind don't
    // queue, so two sent back to back could arrive as one and the upgrade would simply continue.
    ASSERT_TRUE(process.waitFor([&] {
        return contains(process.out, "1-1: " + warning) && contains(process.out, "1-2: " + warning);
    }, 30s)) << process.out;
    if (count == 2) {
        // Guards the test's own premise: if an image was already through, the second signal would
        // have nothing left to stop.
        EXPECT_FALSE(contains(process.out, "100 %")) << "an image was through before the second signal";
        process.signal(signalNumber);
    }
    const int code = process.finish();
    for (size_t n = 0; n < launch.devices.size(); ++n) {
        const std::string port = "1-" + std::to_string(n + 1);
        const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[n].wireLog));
        // After one signal the upgrade runs to its end, and its requests must be the same as those
        // of an upgrade that was never interrupted.
        if (count == 1) {
            EXPECT_TRUE(contains(process.out, port + ": Firmware version: 1.2.3 \u2192 2.0.0\n")) << process.out;
            EXPECT_EQ(setups(sent), wholeUpgradeSetups(length));
        } else {
            EXPECT_TRUE(contains(process.out, port + ": Error: Stopped by a signal.\n")) << process.out;
            EXPECT_LT(sent.size(), wholeUpgradeSetups(length).size());
            // 0x03 is the DFU status request. Ending on it means the last block sent was also
            // answered for, and no empty block told the device that the image was complete.
            EXPECT_EQ(sent.back().request, 0x03u) << "stopped after a block's status, no end of transfer";
        }
    }
    EXPECT_EQ(code, count == 1 ? 0 : 1) << process.out << process.err;
    // One record per device in both cases, so an upgrade stopped by a signal is recorded as well.
    EXPECT_EQ(historyOf(launch.stateHome).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSignals,
                         testing::Values(SignalCase{"once", SIGINT, 1}, SignalCase{"twice", SIGINT, 2},
                                         SignalCase{"sigterm_twice", SIGTERM, 2},
                                         SignalCase{"sighup_once", SIGHUP, 1}),
                         emu_tests::ByName());

// ------------------------------- a file named like an option; nothing sent

struct OddStart {
    std::string name;
    // Stored bare and passed relative, so each upgrade process must both find the file and not
    // take its name for an option.
    std::string fileName;  // in the working folder, given after "--"
    std::vector<std::string> deviceOptions;
    int exitCode;
    bool advice;  // the recovery advice: only where something was sent
};

void PrintTo(const OddStart& c, std::ostream* os) { *os << c.name; }

class BatchOddStart : public testing::TestWithParam<OddStart> {};

TEST_P(BatchOddStart, EachUpgradeGetsTheFileAndTheAdviceOnlyWhenSomethingWasSent)
{
    const OddStart& c = GetParam();
    Launch launch;
    launch.stateHome = tempPath("state");
    launch.workingDirectory = tempPath("work");
    std::filesystem::create_directories(launch.workingDirectory);
    const std::vector<uint8_t> image = imageBytes(kLength, 0x0086);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program is run.
    std::ofstream(launch.workingDirectory + "/" + c.fileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::vector<std::string> options = c.deviceOptions;
    options.insert(options.end(), {"--bcd-after-restart", "0200"});
    launch.devices = {device(options, "device")};
    // Without "--" the batch itself would take "--help" or "-image.bin" for an option. The upgrade
    // it starts for the device has to be given the name just as carefully.
    launch.commands = {{"upgrade", "--all", "--yes", "--", c.fileName}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(contains(r.err, kAdvice), c.advice) << r.err;
    // This complaint and the usage text below are what would appear if an upgrade process read the
    // file's name as an option.
    EXPECT_FALSE(contains(r.out + r.err, "FILE is required")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Usage")) << r.out;
    if (c.exitCode == 0) {
        EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(image));
    }
    const std::vector<json> records = historyOf(launch.stateHome);
    // Exactly one record in every row, including the one whose claim is refused before anything is
    // sent.
    ASSERT_EQ(records.size(), 1u);
    // The history holds the folder and name joined, although the command was given only the name.
    EXPECT_EQ(records[0]["image_path"], launch.workingDirectory + "/" + c.fileName);
}

// The two odd names must upgrade normally with 0. The refused claim has an ordinary name, to show
// the advice missing from a failure that sent nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchOddStart,
    testing::Values(OddStart{"file_starting_with_a_dash", "-image.bin", {}, 0, false},
                    OddStart{"file_named_help", "--help", {}, 0, false},
                    // The claim refused: the upgrade ends before the switch.
                    OddStart{"claim_refused_nothing_sent", "image.bin", {"--fault", "claim-busy"}, 1, false}),
    emu_tests::ByName());

// ---------------------------------------------------------- what is refused

struct Refusal {
    std::string name;
    std::vector<std::string> arguments;  // IMAGE: an image for model 0x0086
    std::vector<std::vector<std::string>> devices;
    int exitCode;
    // A part of the message that must appear on standard error.
    std::string errHas;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class BatchRefused : public testing::TestWithParam<Refusal> {};

TEST_P(BatchRefused, EndsBeforeAnyRequest)
{
    const Refusal& c = GetParam();
    Launch launch;
    launch.stateHome = tempPath("state");
    // No version for after a restart is set, since no device here may get as far as restarting. A
    // row without devices leaves the list empty.
    for (size_t n = 0; n < c.devices.size(); ++n)
        launch.devices.push_back(device(c.devices[n], "device" + std::to_string(n + 1)));
    std::vector<std::string> command = {"upgrade"};
    // The table holds only the word IMAGE; the file is written when the test runs and its path
    // takes the word's place. Other arguments pass unchanged, so the unreadable path stays as
    // given.
    for (const std::string& argument : c.arguments)
        command.push_back(argument == "IMAGE" ? writeFile("image.bin", imageBytes(kLength, 0x0086)) : argument);
    launch.commands = {command};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.errHas)) << r.err;
    // Holds for devices that would fit as well: in the with_a_port and unreadable_image rows both
    // could be upgraded, yet neither gets a request.
    for (const Device& d : launch.devices)
        EXPECT_TRUE(classRequests(readWireLog(d.wireLog)).empty());
    // A batch refused as a whole leaves no record, unlike one whose upgrade was started and
    // failed.
    EXPECT_TRUE(historyOf(launch.stateHome).empty());
}

// Codes by cause: 2 for a command that can't be carried out as given, 3 for no device, 4 for the
// image. Devices of another model give 4 only when none fits; next to a fitting one they are left
// alone and the batch can still end with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRefused,
    testing::Values(
        Refusal{"with_a_port", {"--all", "--yes", "--port", "1-1", "IMAGE"}, {{}, {}}, 2, "--port"},
        Refusal{"no_device_fits", {"--all", "--yes", "IMAGE"}, {kOtherModel, kOtherModel}, 4, "Wrong device ID"},
        Refusal{"no_device", {"--all", "--yes", "IMAGE"}, {}, 3, "No device found"},
        Refusal{"unreadable_image", {"--all", "--yes", "/nonexistent/image.bin"}, {{}, {}}, 4,
                "Failed to open input data file."},
        Refusal{"nobody_to_confirm", {"--all", "IMAGE"}, {{}, {}}, 2, "Add --yes"}),
    emu_tests::ByName());

}  // namespace
