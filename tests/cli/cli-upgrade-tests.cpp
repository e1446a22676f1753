// SPDX-License-Identifier: GPL-3.0-or-later
// Whole upgrades through quvar-dfu against the emulated device: the wire
// bytes, the received image and the output of a good run, every failure from
// the switch into DFU mode on, two devices chosen by port, and stop signals
// during the download.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "cli-harness.h"

using namespace cli_tests;
using namespace std::chrono_literals;

namespace {

// ----------------------------------------------------------- a whole run

// Ten blocks: a line for each.
const char kTenthsOf640[] =
    " 10 %  64 of 640 bytes\n"
    " 20 %  128 of 640 bytes\n"
    " 30 %  192 of 640 bytes\n"
    " 40 %  256 of 640 bytes\n"
    " 50 %  320 of 640 bytes\n"
    " 60 %  384 of 640 bytes\n"
    " 70 %  448 of 640 bytes\n"
    " 80 %  512 of 640 bytes\n"
    " 90 %  576 of 640 bytes\n"
    "100 %  640 of 640 bytes\n";

struct WholeCase {
    std::string name;
    size_t length;
    bool realTime;  // the command's waits and the device's times at their real length
    // A plain line each time another tenth has gone, at the block that crosses it.
    std::string tenths;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeUpgrade : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeUpgrade, SendsTheWindowsSequenceAndTheDeviceRestartsWithTheNewFirmware)
{
    const size_t length = GetParam().length;
    const std::vector<uint8_t> image = imageBytes(length, 0x0086);
    const std::string path = writeFile("image.bin", image);
    Launch launch;
    if (GetParam().realTime)
        launch.timeScale = 1.0;
    launch.devices = {device({"--bcd-after-restart", "0200"}, "device")};
    launch.commands = {{"upgrade", "--yes", path}, {"list", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs;
    const auto started = std::chrono::steady_clock::now();
    const Result r = run(launch, &codes, &outs);
    // The device's two re-enumerations (1.5 s each) are waited for; the
    // command line no longer waits 4 s after the switch when the device is
    // back sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * 1500ms * launch.timeScale);

    ASSERT_EQ(codes, (std::vector<int>{0, 0})) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Port:              1-1\n"
                     "Manufacturer:      QUVAR\n"
                     "Product:           QUVAR USB Audio 2.0\n"
                     "Current firmware:  1.2.3\n"
                     "VID/PID:           0x7e51/0x0086\n"
                     "Serial number:     QV0086-000123\n"
                     "Firmware image:    " + path + " (" + std::to_string(length) + " bytes)\n"
                     "Entering upgrade mode...done.\n"
                     "Upgrade device opened.\n"
                     "Downloading image to device (" + std::to_string(length) + " bytes)...\n" +
                     GetParam().tenths +
                     "done.\n"
                     "Download complete.\n"
                     "Restarting device...done.\n"
                     "Firmware version: 1.2.3 \u2192 2.0.0\n");

    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    EXPECT_EQ(setups(sent), wholeUpgradeSetups(length));
    for (const Transfer& t : sent)
        EXPECT_EQ(t.outcome, "ok") << t.setup;

    // The image, then zeros up to the end of the last block.
    std::vector<uint8_t> expected = image;
    expected.resize((length + 63) / 64 * 64, 0);
    EXPECT_EQ(readFile(launch.devices[0].imageOut), expected);

    // After the restart the device shows its new firmware.
    EXPECT_TRUE(contains(outs[1], "\"firmware_version\": \"2.0.0\"")) << outs[1];
    EXPECT_TRUE(contains(outs[1], "\"mode\": \"normal\"")) << outs[1];
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeUpgrade,
                         testing::Values(WholeCase{"bytes_640", 640, false, kTenthsOf640},
                                         WholeCase{"bytes_640_at_real_time", 640, true, kTenthsOf640},
                                         WholeCase{"bytes_10000", 10000, false,
                                                   " 10 %  1024 of 10000 bytes\n"
                                                   " 20 %  2048 of 10000 bytes\n"
                                                   " 30 %  3008 of 10000 bytes\n"
                                                   " 40 %  4032 of 10000 bytes\n"
                                                   " 50 %  5056 of 10000 bytes\n"
                                                   " 60 %  6016 of 10000 bytes\n"
                                                   " 70 %  7040 of 10000 bytes\n"
                                                   " 80 %  8000 of 10000 bytes\n"
                                                   " 90 %  9024 of 10000 bytes\n"
                                                   "100 %  10000 of 10000 bytes\n"}),
                         emu_tests::ByName());

// The same whole upgrade for a program: JSON Lines only, then the record it
// left in the history.
TEST(WholeUpgradeAsJson, StreamsDeviceImagePhasesProgressAndOneFinalObjectThenTheHistoryHoldsIt)
{
    const std::string path = writeFile("image.bin", imageBytes(65536, 0x0086));
    std::string digest;
    if (FILE* sum = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char text[65] = {};
        if (std::fread(text, 1, 64, sum) == 64)
            digest = text;
        pclose(sum);
    }
    Launch launch;
    launch.devices = {device({"--bcd-after-restart", "0200"}, "device")};
    launch.stateHome = tempPath("state");
    launch.commands = {{"upgrade", "--yes", "--json", path}, {"history", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    const auto begun = std::chrono::steady_clock::now();
    run(launch, &codes, &outs, &errs);
    const auto took = std::chrono::steady_clock::now() - begun;

    ASSERT_EQ(codes, (std::vector<int>{0, 0})) << outs[0] << errs[0];
    EXPECT_EQ(errs[0], "");
    std::vector<nlohmann::json> lines;
    std::istringstream stream(outs[0]);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_TRUE(lines.back().is_object()) << line;
    }
    ASSERT_GE(lines.size(), 2u);

    // The events in order, each run of progress objects as one.
    std::vector<std::string> events;
    std::vector<nlohmann::json> progress;
    for (const nlohmann::json& line : lines) {
        std::string event = line["event"];
        if (event == "phase")
            event += " " + line["phase"].get<std::string>();
        if (event == "progress")
            progress.push_back(line);
        if (events.empty() || events.back() != event)
            events.push_back(event);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"phase check", "device", "phase switch", "phase download", "progress",
                                                "phase end", "phase restart", "phase confirm", "done"}));
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"event": "device", "port": "1-1", "vendor_id": "7e51",
        "product_id": "0086", "mode": "normal", "firmware_version": "1.2.3", "manufacturer": "QUVAR",
        "product": "QUVAR USB Audio 2.0", "serial_number": "QV0086-000123", "error": null, "error_code": null,
        "image_path": ")" + path + R"(", "image_size": 65536, "image_sha256": ")" + digest + R"("})"));
    // Progress rises to one object at 100 %, far fewer than the 1,024 blocks:
    // at most one a quarter of a second, and the last one (the whole upgrade
    // takes a few seconds here, and more under an emulated processor).
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), static_cast<size_t>(took / std::chrono::milliseconds(250)) + 2);
    for (size_t n = 1; n < progress.size(); ++n)
        EXPECT_GT(progress[n]["bytes_sent"], progress[n - 1]["bytes_sent"]);
    for (const nlohmann::json& p : progress) {
        EXPECT_EQ(p["total_bytes"], 65536);
        EXPECT_TRUE(p["bytes_per_second"].is_number() && p["seconds_left"].is_number()) << p;
    }
    EXPECT_EQ(progress.back()["bytes_sent"], 65536);
    EXPECT_EQ(progress.back()["seconds_left"], 0);
    EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"event": "done", "exit_code": 0,
        "firmware_before": "1.2.3", "firmware_after": "2.0.0"})"));

    const nlohmann::json history = nlohmann::json::parse(outs[1]);
    ASSERT_EQ(history.size(), 1u) << outs[1];
    nlohmann::json record = history[0];
    EXPECT_TRUE(record["time"].is_string());
    record.erase("time");
    EXPECT_EQ(record, nlohmann::json::parse(R"({"program": "quvar-dfu", "program_version": "1.0.0", "port": "1-1",
        "vendor_id": "7e51", "product_id": "0086", "serial_number": "QV0086-000123", "firmware_before": "1.2.3",
        "firmware_after": "2.0.0", "image_path": ")" + path + R"(", "image_size": 65536, "image_sha256": ")" +
                                              digest + R"(", "outcome": "completed", "failure": null,
        "failed_block": null})"));
}

// Standard output full or closed from the start: every line of the upgrade
// fails to go out, and the upgrade goes on to its end all the same (a device
// left half-written because a log could not be written would be far worse),
// then ends with the output's code and says why.
class UpgradeWithFailingOutput : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(UpgradeWithFailingOutput, FinishesTheUpgradeThenReportsTheOutputsFailure)
{
    const size_t length = 640;
    const std::vector<uint8_t> image = imageBytes(length, 0x0086);
    Launch launch;
    launch.devices = {device({"--bcd-after-restart", "0200"}, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", image)}};
    launch.stdoutRedirect = GetParam().first;
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_EQ(r.err, "Error: Can't write to standard output: " + GetParam().second + "\n");
    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    EXPECT_EQ(setups(sent), wholeUpgradeSetups(length));
    std::vector<uint8_t> expected = image;
    expected.resize((length + 63) / 64 * 64, 0);
    EXPECT_EQ(readFile(launch.devices[0].imageOut), expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, UpgradeWithFailingOutput,
                         testing::Values(std::make_pair(">/dev/full", "No space left on device"),
                                         std::make_pair(">&-", "Bad file descriptor")),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>>& p) {
                             return std::string(p.param.first == ">&-" ? "closed" : "full");
                         });

// The JSON stream's standard output is a FIFO (a pipe) that the test reads
// in its own way; the FIFO is made in a fresh folder.
std::string freshFifo()
{
    const std::string folder = tempPath("fifo");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/out";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

// Each JSON line of text parsed; a line that is none gives a discarded value.
std::vector<nlohmann::json> jsonLinesOf(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

// A reader that takes the first lines and goes away ("| head -n 4"): the
// upgrade goes on to its end, and the command ends with the output's code,
// in the JSON mode as without it; nothing goes to standard error.
TEST(JsonUpgradeWhoseReaderGoesAway, FinishesTheUpgradeAndEndsWithTheOutputsCode)
{
    const size_t length = 64 * 64;
    const std::vector<uint8_t> image = imageBytes(length, 0x0086);
    const std::string fifo = freshFifo();
    Launch launch;
    launch.devices = {device({"--bcd-after-restart", "0200", "--dnload-time", "20"}, "device")};
    launch.stateHome = tempPath("state");
    launch.commands = {{"upgrade", "--yes", "--json", writeFile("image.bin", image)}};
    launch.stdoutRedirect = ">" + fifo;
    std::string head;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char c = 0;
        for (int lines = 0; lines < 4 && read(fd, &c, 1) == 1;)
            if ((head += c, c == '\n'))
                ++lines;
        close(fd);
    });
    const Result r = run(launch);
    reader.join();

    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(jsonLinesOf(head).size(), 4u) << head;
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[0].wireLog))), wholeUpgradeSetups(length));
    EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(image));
    const std::vector<nlohmann::json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "completed");
}

// A reader that reads only later (or only after the command ended): the
// device gets its whole image meanwhile, as the progress lines that find no
// room in the pipe are left out; the lines of the outcome all come, in order.
TEST(JsonUpgradeWhoseReaderWaits, DownloadsTheWholeImageMeanwhile)
{
    const size_t blocks = 2048;
    const std::vector<uint8_t> image = imageBytes(64 * blocks, 0x0086);
    // A long path, so that the device's line fills most of the pipe.
    std::string folder = tempPath("deep");
    for (int n = 0; n < 12; ++n)
        folder += "/" + std::string(240, 'd');
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/image.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                 static_cast<std::streamsize>(image.size()));
    const std::string fifo = freshFifo();
    // The smallest pipe there is: one page, as the test's reader leaves it.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETPIPE_SZ, 4096), 4096);
    Launch launch;
    launch.devices = {device({"--bcd-after-restart", "0200", "--dnload-time", "20"}, "device")};
    launch.commands = {{"upgrade", "--yes", "--json", path}};
    launch.stdoutRedirect = ">" + fifo;
    const std::string wireLog = launch.devices[0].wireLog;
    bool downloadedUnread = false;
    std::string out;
    std::thread reader([&] {
        // Unread until the device has had every DFU_DNLOAD, the empty one
        // that ends the transfer among them, or for 30 s at the suite's time
        // scale of a tenth (the 2048 blocks' 20 ms alone take 41 s at real
        // time), 200 s at most.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long long>(std::min(300000.0 * kSuiteTimeScale, 200000.0)));
        while (!downloadedUnread && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            size_t dnloads = 0;
            for (const std::string& setup : setups(classRequests(readWireLog(wireLog))))
                dnloads += setup.rfind("dfu 21 01 ", 0) == 0 ? 1 : 0;
            downloadedUnread = dnloads == blocks + 1;
        }
        fcntl(fd, F_SETFL, 0);
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(got));
        close(fd);
    });
    const Result r = run(launch);
    reader.join();

    EXPECT_TRUE(downloadedUnread) << "the download waited for the reader";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<nlohmann::json> lines = jsonLinesOf(out);
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> events;
    for (const nlohmann::json& line : lines) {
        ASSERT_TRUE(line.is_object()) << out;
        if (line["event"] != "progress")
            events.push_back(line["event"].get<std::string>() +
                             (line["event"] == "phase" ? " " + line["phase"].get<std::string>() : ""));
    }
    EXPECT_EQ(events.front(), "phase check");
    EXPECT_EQ(events.back(), "done");
    EXPECT_EQ(lines.back()["exit_code"], 0);
    EXPECT_EQ(readFile(launch.devices[0].imageOut), padded(image));
}

TEST(WholeUpgradeOnATerminal, RedrawsOneProgressLineWithBarBytesAndRate)
{
    const size_t length = 64 * 1024;
    Launch launch;
    // A device that takes 20 ms (at the time scale) for each of the 1024
    // blocks: the download lasts at least 1024 times that.
    launch.devices = {device({"--dnload-time", "20"}, "device")};
    launch.terminal = true;
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(length, 0x0086))}};
    const auto started = std::chrono::steady_clock::now();
    CliProcess process(launch);
    ASSERT_EQ(process.finish(), 0) << process.out;
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string& screen = process.out;

    // No question with --yes; the download's progress is one line, drawn
    // again and again from its start, that ends full.
    EXPECT_FALSE(contains(screen, "[y/N]"));
    const size_t start = screen.find("Downloading image to device (65536 bytes)...\r\n");
    const size_t end = screen.find("done.\r\nDownload complete.");
    ASSERT_NE(start, std::string::npos) << screen;
    ASSERT_NE(end, std::string::npos) << screen;
    const std::string progress = screen.substr(start, end - start);
    // The line is drawn again at most ten times a second, and at least that
    // often while blocks keep coming: within the download's least length
    // there is one draw per 100 ms and block, and over the whole run no more
    // than one per 100 ms, plus the first and the last draw. The count takes
    // out the line breaks of the heading and of the bar (\r\n on a terminal).
    const double blockMs = 20 * launch.timeScale;
    const long draws = static_cast<long>(std::count(progress.begin(), progress.end(), '\r')) - 2;
    const double leastDownloadMs = 1024 * blockMs;
    EXPECT_GE(draws, static_cast<long>(leastDownloadMs / (100 + 2 * blockMs))) << progress;
    EXPECT_LE(draws, 2 + std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100) << progress;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 2) << "one line break after the heading, one after the bar";
    EXPECT_TRUE(contains(progress, "\r[" + std::string(30, '#') + "] 100 %  65536 of 65536 bytes  ")) << progress;
    EXPECT_TRUE(contains(progress, " KiB/s\033[K\r\n")) << progress;
    EXPECT_FALSE(contains(progress, "\n 10 %  ")) << "no plain tenth lines on a terminal";
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[0].wireLog))), wholeUpgradeSetups(length));
}

// ------------------------------------------- failures from the switch on

struct LateFailure {
    std::string name;
    std::vector<std::string> deviceOptions;
    std::string stdoutEnd;                  // the end of stdout
    std::vector<std::string> stderrLines;   // the whole stderr before the advice
    int exitCode;
    // The class requests the device sees, in order: the switch, then the
    // given number of blocks, each with its status, then what failed.
    int blocksAccepted;
    std::vector<std::string> afterBlocks;
    // The device saw the end of the transfer, and so holds a whole image,
    // before the failure.
    bool transferEnded = false;
};

void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.name; }

class FailsAfterTheSwitch : public testing::TestWithParam<LateFailure> {};

TEST_P(FailsAfterTheSwitch, ReportsReasonAndAdviceAndSendsNothingMore)
{
    const LateFailure& c = GetParam();
    Launch launch;
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    ASSERT_GE(r.out.size(), c.stdoutEnd.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.stdoutEnd.size()), c.stdoutEnd) << r.out;
    std::string expectedErr;
    for (const std::string& line : c.stderrLines)
        expectedErr += line + "\n";
    EXPECT_EQ(r.err, expectedErr + "\n" + kAdvice);

    std::vector<std::string> expected = wholeUpgradeSetups(static_cast<size_t>(c.blocksAccepted) * 64);
    // Without the end of the transfer and the restart of a good run.
    expected.resize(1 + 2 * static_cast<size_t>(c.blocksAccepted));
    if (c.blocksAccepted == 0 && c.afterBlocks.empty() && contains(r.out, "Entering upgrade mode...failed."))
        expected.resize(1);
    expected.insert(expected.end(), c.afterBlocks.begin(), c.afterBlocks.end());
    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    EXPECT_EQ(setups(sent), expected);
    EXPECT_EQ(readFile(launch.devices[0].imageOut).empty(), !c.transferEnded);
}

const std::string kDownloading = "Upgrade device opened.\nDownloading image to device (1000 bytes)...\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FailsAfterTheSwitch,
    testing::Values(
        LateFailure{"never_comes_back", {"--fault", "never-returns:0xf2"},
                    "Entering upgrade mode...failed.\n",
                    {"Error: No device found. Please connect the device you would like to upgrade."}, 1, 0, {}},
        LateFailure{"claim_refused_in_dfu_mode", {"--fault", "claim-busy@2"},
                    "Entering upgrade mode...failed.\n",
                    {"Error: Claiming interface 0 failed. Another program has already claimed the interface."}, 1, 0,
                    {}},
        LateFailure{"stall_in_the_middle", {"--fault", "stall:0x01@6"},
                    kDownloading + " 12 %  128 of 1000 bytes\n 25 %  256 of 1000 bytes\n 32 %  320 of 1000 bytes\nfailed.\n",
                    {"Error: Error Code: -9", "Error: Firmware upgrade failed."}, 1, 5,
                    {"dfu 21 01 0005 0000 0040"}},
        LateFailure{"error_status", {"--fault", "error-status:0x03@3"},
                    kDownloading + " 12 %  128 of 1000 bytes\nfailed.\n",
                    {"Error: The device reported an error (DFU status 3).", "Error: Firmware upgrade failed."}, 1, 2,
                    {"dfu 21 01 0002 0000 0040", "dfu a1 03 0000 0000 0006"}},
        LateFailure{"unplugged_in_the_middle", {"--fault", "gone:0x01@6"},
                    kDownloading + " 12 %  128 of 1000 bytes\n 25 %  256 of 1000 bytes\n 32 %  320 of 1000 bytes\nfailed.\n",
                    {"Error: Device has been disconnected.", "Error: Firmware upgrade failed."}, 1, 5,
                    {"dfu 21 01 0005 0000 0040"}},
        LateFailure{"error_status_at_the_end", {"--fault", "error-status:0x03@17"},
                    "100 %  1000 of 1000 bytes\nfailed.\n",
                    {"Error: The device reported an error (DFU status 3).", "Error: Firmware upgrade failed."}, 1, 16,
                    {"dfu 21 01 0000 0000 0000", "dfu a1 03 0000 0000 0006"}, true}),
    emu_tests::ByName());

// ------------------------------------------------------------ two devices

TEST(TwoDevices, OnlyTheOneOnTheGivenPortIsUpgradedAndTheOtherGetsNoRequest)
{
    const size_t length = 1000;
    const std::vector<uint8_t> image = imageBytes(length, 0x0086);
    Launch launch;
    launch.devices = {device({"--serial", "QV-LEFT"}, "left"), device({"--serial", "QV-RIGHT"}, "right")};
    launch.commands = {{"upgrade", "--yes", "--port", "1-2", writeFile("image.bin", image)}};
    const Result r = run(launch);

    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Serial number:     QV-RIGHT\n")) << r.out;
    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[1].wireLog))), wholeUpgradeSetups(length));
    std::vector<uint8_t> expected = image;
    expected.resize(1024, 0);
    EXPECT_EQ(readFile(launch.devices[1].imageOut), expected);

    EXPECT_EQ(setups(classRequests(readWireLog(launch.devices[0].wireLog))), std::vector<std::string>{});
    EXPECT_TRUE(readFile(launch.devices[0].imageOut).empty());
}

// ------------------------------------------ several devices upgraded at once

struct ParallelCase {
    std::string name;
    int devices;
    int stallingPort;  // the device on port 1-N stalls its 20th block; 0 for none
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelUpgrades : public testing::TestWithParam<ParallelCase> {};

// One process per device, all at once on one bus: each finds its own device
// again after the switch into DFU mode and after the restart, and sends
// nothing to the others. Every device's wire log holds one whole upgrade,
// the image it received is its own, it restarted with its new version, and
// the history holds one whole record per device. A device that fails in the
// download fails its own process only.
TEST_P(ParallelUpgrades, EachProcessUpgradesOnlyTheDeviceOnItsPortWithItsImage)
{
    const ParallelCase& c = GetParam();
    const size_t length = 3000;
    Launch launch;
    launch.parallel = true;
    launch.stateHome = tempPath("state");
    std::vector<std::vector<uint8_t>> images;
    for (int n = 1; n <= c.devices; ++n) {
        const std::string k = std::to_string(n);
        std::vector<std::string> options{"--port", k, "--serial", "QV-" + k, "--bcd-after-restart", "02" + k + "0"};
        if (n == c.stallingPort)
            options.insert(options.end(), {"--fault", "stall:0x01@20"});
        launch.devices.push_back(device(options, "device" + k));
        std::vector<uint8_t> image = imageBytes(length, 0x0086);
        image[0] = static_cast<uint8_t>(n);  // an image of its own for each device
        images.push_back(image);
        launch.commands.push_back(
            {"upgrade", "--yes", "--json", "--port", "1-" + k, writeFile("image" + k + ".bin", image)});
    }
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    const Result r = run(launch, &codes, &outs, &errs);

    std::vector<int> expectedCodes(static_cast<size_t>(c.devices), 0);
    if (c.stallingPort > 0)
        expectedCodes[static_cast<size_t>(c.stallingPort - 1)] = 1;
    ASSERT_EQ(codes, expectedCodes) << r.err;
    for (int n = 1; n <= c.devices; ++n) {
        const size_t i = static_cast<size_t>(n - 1);
        const std::string k = std::to_string(n);
        SCOPED_TRACE("port 1-" + k);
        const std::vector<std::string> wire = setups(classRequests(readWireLog(launch.devices[i].wireLog)));
        if (n == c.stallingPort) {
            // Its own requests up to the stalled block, in DFU mode, and no more.
            const std::vector<std::string> whole = wholeUpgradeSetups(length);
            ASSERT_GE(wire.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 40),
                      std::vector<std::string>(whole.begin(), whole.begin() + 40));
            EXPECT_TRUE(readFile(launch.devices[i].imageOut).empty());
            EXPECT_TRUE(contains(outs[i], R"("exit_code":1)")) << outs[i];
            continue;
        }
        EXPECT_EQ(wire, wholeUpgradeSetups(length));
        EXPECT_EQ(readFile(launch.devices[i].imageOut), padded(images[i]));
        EXPECT_TRUE(contains(outs[i], R"("firmware_after":"2.)" + k + R"(.0")")) << outs[i];
    }
    const std::vector<nlohmann::json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), static_cast<size_t>(c.devices));
    std::vector<std::string> ports;
    for (const nlohmann::json& record : records) {
        const std::string port = record["port"];
        EXPECT_EQ(record["serial_number"], "QV-" + port.substr(2)) << record;
        if (port == "1-" + std::to_string(c.stallingPort)) {
            EXPECT_EQ(record["outcome"], "failed") << record;
            EXPECT_EQ(record["failed_block"], 19) << record;
        } else {
            EXPECT_EQ(record["outcome"], "completed") << record;
            EXPECT_EQ(record["firmware_after"], "2." + port.substr(2) + ".0") << record;
        }
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end());
    std::vector<std::string> expectedPorts;
    for (int n = 1; n <= c.devices; ++n)
        expectedPorts.push_back("1-" + std::to_string(n));
    EXPECT_EQ(ports, expectedPorts);
}

INSTANTIATE_TEST_SUITE_P(Devices, ParallelUpgrades,
                         testing::Values(ParallelCase{"two", 2, 0}, ParallelCase{"four", 4, 0},
                                         ParallelCase{"four_one_stalls", 4, 2}),
                         emu_tests::ByName());

// ------------------------------------------------ signals in the download

struct SignalCase {
    std::string name;
    int signalNumber;
    int count;  // how many are sent during the download
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalsInTheDownload : public testing::TestWithParam<SignalCase> {};

// A device that takes 5 ms (at the time scale) for each block: the rest of
// the image takes seconds, so the second signal comes before its end
// however slowly the test reacts.
Device slowDevice()
{
    return device({"--bcd-after-restart", "0124", "--dnload-time", "5"}, "device");
}

// Stopped between two blocks of an image of `length` bytes: every block sent
// has its status, and no end of transfer or restart follows.
void expectStoppedBetweenTwoBlocks(const std::vector<Transfer>& sent, size_t length)
{
    ASSERT_GE(sent.size(), 3u);
    const size_t blocks = (sent.size() - 1) / 2;
    EXPECT_LT(blocks, length / 64);
    std::vector<std::string> expected = wholeUpgradeSetups(blocks * 64);
    expected.resize(1 + 2 * blocks);
    EXPECT_EQ(setups(sent), expected);
}

TEST_P(SignalsInTheDownload, FirstWarnsSecondStopsBetweenBlocks)
{
    const SignalCase& c = GetParam();
    const size_t length = 256 * 1024;
    Launch launch;
    launch.devices = {slowDevice()};
    launch.commands = {{"upgrade", "--yes", writeFile("image.bin", imageBytes(length, 0x0086))}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, " 10 %"); }, 60s)) << process.out << process.err;

    const std::string warning = "Stopping now leaves the device in DFU mode. Send the signal again (press Ctrl+C "
                                "again) to stop anyway.\n";
    process.signal(c.signalNumber);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.err, warning); }, 30s)) << process.err;
    if (c.count == 2) {
        EXPECT_FALSE(contains(process.out, "100 %")) << "the image was through before the second signal";
        process.signal(c.signalNumber);
    }
    const int code = process.finish();
    const std::vector<Transfer> sent = classRequests(readWireLog(launch.devices[0].wireLog));
    if (c.count == 1) {
        // One signal only warns: the upgrade goes on to its end.
        EXPECT_EQ(code, 0) << process.err;
        EXPECT_EQ(process.err, warning);
        EXPECT_EQ(setups(sent), wholeUpgradeSetups(length));
        return;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(process.err, warning + "Error: Stopped by a signal.\nError: Firmware upgrade failed.\n\n" + kAdvice);
    EXPECT_TRUE(contains(process.out, "failed.\n")) << process.out;
    expectStoppedBetweenTwoBlocks(sent, length);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalsInTheDownload,
                         testing::Values(SignalCase{"SIGINT_twice", SIGINT, 2}, SignalCase{"SIGTERM_twice", SIGTERM, 2},
                                         SignalCase{"SIGHUP_twice", SIGHUP, 2}, SignalCase{"SIGINT_once", SIGINT, 1}),
                         emu_tests::ByName());

// With --json the signals are events too, and the stop is the final error object.
TEST(SignalsInTheJsonStream, FirstIsASignalEventSecondEndsWithTheErrorObject)
{
    const size_t length = 256 * 1024;
    Launch launch;
    launch.devices = {slowDevice()};
    launch.commands = {{"upgrade", "--yes", "--json", writeFile("image.bin", imageBytes(length, 0x0086))}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "\"event\":\"progress\""); }, 60s))
        << process.out << process.err;
    process.signal(SIGINT);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "\"event\":\"signal\""); }, 30s)) << process.out;
    EXPECT_FALSE(contains(process.out, "\"bytes_sent\":" + std::to_string(length)))
        << "the image was through before the second signal";
    process.signal(SIGINT);
    const int code = process.finish();
    expectStoppedBetweenTwoBlocks(classRequests(readWireLog(launch.devices[0].wireLog)), length);

    EXPECT_EQ(code, 1);
    EXPECT_EQ(process.err, "");
    std::vector<nlohmann::json> signals;
    nlohmann::json last;
    std::istringstream stream(process.out);
    for (std::string line; std::getline(stream, line);) {
        last = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(last.is_object()) << line;
        if (last["event"] == "signal")
            signals.push_back(last);
    }
    ASSERT_EQ(signals.size(), 1u) << process.out;
    EXPECT_EQ(signals[0], (nlohmann::json{{"event", "signal"}, {"count", 1},
                                          {"message", "Stopping now leaves the device in DFU mode. Send the signal "
                                                      "again (press Ctrl+C again) to stop anyway."}}));
    EXPECT_EQ(last["event"], "error");
    EXPECT_EQ(last["exit_code"], 1);
    EXPECT_EQ(last["message"], "Stopped by a signal.");
    EXPECT_EQ(last["error_code"], nullptr);
}

}  // namespace
