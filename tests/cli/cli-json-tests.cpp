// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu for programs: "upgrade --json" in the ways it ends early (each
// line parsed, exactly one final object whose exit code is the process's),
// its usage errors (--json without --yes among them), the history of upgrades that each attempt adds to,
// a history that can't be written, and "history" with and without --json.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "cli-harness.h"

using namespace cli_tests;
using nlohmann::json;

namespace {

// Every line of out parsed as one JSON object; a line that is none fails the test.
std::vector<json> jsonLines(const std::string& out)
{
    std::vector<json> objects;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last line has no line break: " << out;
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const json object = json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(object);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return objects;
}

// The stream's final object: the only one with an exit code, and the last line.
json finalObject(const std::vector<json>& objects)
{
    int finals = 0;
    for (const json& object : objects)
        finals += object.contains("exit_code") ? 1 : 0;
    EXPECT_EQ(finals, 1) << "final objects";
    if (objects.empty() || !objects.back().contains("exit_code"))
        return json();
    return objects.back();
}

// ------------------------------------- usage errors of "upgrade --json"

struct UsageError {
    std::string name;
    std::vector<std::string> arguments;  // IMAGE: the path of an image for the device
    std::string messageHas;
};

void PrintTo(const UsageError& c, std::ostream* os) { *os << c.name; }

class JsonUsageError : public testing::TestWithParam<UsageError> {};

TEST_P(JsonUsageError, IsOneJsonObjectWithExitCode2AndNothingIsSent)
{
    const UsageError& c = GetParam();
    Launch launch;
    launch.devices = {device({}, "device")};
    launch.stateHome = tempPath("state");
    std::vector<std::string> command = {"upgrade"};
    for (const std::string& argument : c.arguments)
        command.push_back(argument == "IMAGE" ? writeFile("image.bin", imageBytes(1000, 0x0086)) : argument);
    launch.commands = {command};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "");
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    json object = lines[0];
    const std::string message = object.value("message", "");
    const std::string text = object.value("text", "");
    EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
    EXPECT_EQ(text.rfind(message + "\n", 0), 0u) << "the text starts with the message: " << text;
    object.erase("message");
    object.erase("text");
    EXPECT_EQ(object, json::parse(R"({"event": "error", "exit_code": 2, "error_code": null, "failed_block": null,
        "firmware_before": null, "firmware_after": null})"));
    EXPECT_TRUE(classRequests(readWireLog(launch.devices[0].wireLog)).empty());
    EXPECT_TRUE(historyOf(launch.stateHome).empty()) << "a usage error is no upgrade attempt";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonUsageError,
    testing::Values(UsageError{"without_yes", {"--json", "IMAGE"}, "Not started."},
                    UsageError{"unknown_option", {"--yes", "--json", "--bogus", "IMAGE"}, "--bogus"},
                    UsageError{"no_file", {"--yes", "--json"}, "FILE"}),
    emu_tests::ByName());

// ------------------------------------------- attempts that end early

struct EarlyEnd {
    std::string name;
    std::vector<std::string> deviceOptions;  // no device when it holds "none"
    uint16_t imageProductId;
    int exitCode;
    std::string message;
    json errorCode;
    // The events before the final object.
    std::vector<std::string> events;
    // In the history: the device's port known, the image's size (once it
    // opened) and its digest (once the checks approved it).
    bool deviceKnown;
    json imageSize;
    bool imageApproved;
    // The file given; empty for an image of 1000 bytes for imageProductId.
    std::string imagePath = "";
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

class JsonEarlyEnd : public testing::TestWithParam<EarlyEnd> {};

TEST_P(JsonEarlyEnd, EachLineIsAnObjectAndTheLastOneIsTheErrorWithTheProcessExitCode)
{
    const EarlyEnd& c = GetParam();
    Launch launch;
    if (c.deviceOptions != std::vector<std::string>{"none"})
        launch.devices = {device(c.deviceOptions, "device")};
    launch.stateHome = tempPath("state");
    const std::string image =
        c.imagePath.empty() ? writeFile("image.bin", imageBytes(1000, c.imageProductId)) : c.imagePath;
    launch.commands = {{"upgrade", "--yes", "--json", image}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "with --json, nothing goes to standard error, the toolkit's messages neither";
    const std::vector<json> lines = jsonLines(r.out);
    const json last = finalObject(lines);
    ASSERT_TRUE(last.is_object()) << r.out;
    EXPECT_EQ(last["event"], "error");
    EXPECT_EQ(last["exit_code"], r.exitCode);
    EXPECT_EQ(last["message"], c.message);
    EXPECT_EQ(last["error_code"], c.errorCode);
    std::vector<std::string> events;
    for (size_t n = 0; n + 1 < lines.size(); ++n)
        events.push_back(lines[n]["event"].get<std::string>() +
                         (lines[n]["event"] == "phase" ? " " + lines[n]["phase"].get<std::string>() : ""));
    EXPECT_EQ(events, c.events);

    const std::vector<json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 1u);
    const json& record = records[0];
    EXPECT_EQ(record["program"], "quvar-dfu");
    EXPECT_EQ(record["outcome"], "failed");
    EXPECT_EQ(record["failure"], c.message);
    EXPECT_EQ(record["image_path"], image);
    EXPECT_EQ(record["port"], c.deviceKnown ? json("1-1") : json(nullptr));
    EXPECT_EQ(record["firmware_before"], c.deviceKnown ? json("1.2.3") : json(nullptr));
    EXPECT_EQ(record["image_size"], c.imageSize);
    EXPECT_EQ(record["image_sha256"].is_string(), c.imageApproved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEarlyEnd,
    testing::Values(
        EarlyEnd{"no_device", {"none"}, 0x0086, 3,
                 "No device found. Please connect the device you would like to upgrade.", nullptr, {}, false, nullptr, false},
        EarlyEnd{"access_refused", {"--open-refused"}, 0x0086, 5, "Can't open device. You have insufficient permissions.",
                 "LIBUSB_ERROR_ACCESS", {}, false, nullptr, false},
        EarlyEnd{"image_for_another_model", {}, 0x0099, 4,
                 "Wrong device ID. This firmware file wasn't designed for this device.", nullptr, {"phase check"},
                 true, 1000, false},
        EarlyEnd{"switch_refused", {"--fault", "stall:0xf2"}, 0x0086, 1, "The device did not switch to upgrade mode.",
                 nullptr, {"phase check", "device", "phase switch"}, true, 1000, true},
        EarlyEnd{"stall_in_the_download", {"--fault", "stall:0x01@6"}, 0x0086, 1, "Error Code: -9",
                 "LIBUSB_ERROR_PIPE", {"phase check", "device", "phase switch", "phase download"}, true, 1000, true},
        // A file that can't be seeked, where the toolkit would print its own message.
        EarlyEnd{"image_that_cant_be_seeked", {}, 0x0086, 4, "Invalid file.", nullptr, {"phase check"}, true, nullptr,
                 false, "/proc/self/mem"}),
    emu_tests::ByName());

// ------------------------------------------ a history that can't be written

struct Unwritable {
    std::string name;
    bool json;
    // A state folder whose history can't be written, the fds that keep it so
    // (a lock held) in held, and the warning's reason.
    std::function<std::string(std::vector<int>& held, std::string& reason)> stateHome;
};

void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.name; }

class UnwritableHistory : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableHistory, GivesOneWarningAndLeavesTheExitCodeAlone)
{
    const Unwritable& c = GetParam();
    std::vector<int> held;
    std::string reason;
    Launch launch;
    launch.stateHome = c.stateHome(held, reason);
    std::vector<std::string> command = {"upgrade", "--yes", writeFile("image.bin", imageBytes(1000, 0x0086))};
    if (c.json)
        command.push_back("--json");
    launch.commands = {command};
    const auto started = std::chrono::steady_clock::now();
    CliProcess process(launch);
    const int exitCode = process.finish(std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - started;
    for (const int fd : held)
        close(fd);

    EXPECT_EQ(exitCode, 3);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the lock is waited for a bounded time";
    const std::string warning = "Warning: The upgrade could not be added to the history " + launch.stateHome +
                                "/quvar-dfu/history.jsonl: " + reason;
    if (!c.json) {
        EXPECT_EQ(process.err, "Error: No device found. Please connect the device you would like to upgrade.\n"
                               "\"quvar-dfu list\" shows the devices and their ports; choose one with --port.\n" +
                                   warning + "\n");
        return;
    }
    EXPECT_EQ(process.err, "");
    const std::vector<json> lines = jsonLines(process.out);
    ASSERT_EQ(lines.size(), 2u) << process.out;
    EXPECT_EQ(lines[0], (json{{"event", "warning"}, {"message", warning}}));
    EXPECT_EQ(finalObject(lines)["exit_code"], 3);
}

// The state folder is a file: no folder can be made in it.
std::string notAFolder(std::vector<int>&, std::string& reason)
{
    reason = "Not a directory";
    return writeFile("not-a-folder", {'x'});
}

// Another process holds a lock on the history (flock -s), and keeps it.
std::string lockHeld(std::vector<int>& held, std::string& reason)
{
    reason = "another process holds its lock";
    const std::string home = tempPath("state");
    std::filesystem::create_directories(home + "/quvar-dfu");
    const std::string path = home + "/quvar-dfu/history.jsonl";
    std::ofstream(path) << "";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(fd, LOCK_SH), 0);
    held.push_back(fd);
    return home;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableHistory,
                         testing::Values(Unwritable{"not_a_folder_text", false, notAFolder},
                                         Unwritable{"not_a_folder_json", true, notAFolder},
                                         Unwritable{"lock_held_text", false, lockHeld},
                                         Unwritable{"lock_held_json", true, lockHeld}),
                         emu_tests::ByName());

// A file name that is not valid UTF-8 is recorded from its bytes: each
// invalid byte as U+FFFD in image_path, and the bytes themselves in hex;
// a valid name has no image_path_bytes.
TEST(HistoryRecord, NamesAFileThatIsNotUtf8ByItsBytes)
{
    const std::string odd = writeFile("image-\xff\xe9.bin", imageBytes(1000, 0x0086));
    const std::string plain = writeFile("image.bin", imageBytes(1000, 0x0086));
    Launch launch;
    launch.stateHome = tempPath("state");
    launch.commands = {{"upgrade", "--yes", "--json", odd}, {"upgrade", "--yes", "--json", plain}};
    std::vector<int> codes;
    run(launch, &codes);
    EXPECT_EQ(codes, (std::vector<int>{3, 3}));

    std::string hex;
    for (const unsigned char byte : odd) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    std::string shown = odd;
    shown.replace(shown.find("\xff\xe9"), 2, "\xEF\xBF\xBD\xEF\xBF\xBD");
    const std::vector<json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["image_path"], shown);
    EXPECT_EQ(records[0]["image_path_bytes"], hex);
    EXPECT_EQ(records[1]["image_path"], plain);
    EXPECT_FALSE(records[1].contains("image_path_bytes"));
}


// -------------------------------- the record holds the texts as they are

// A name or a port with a control character and letters beyond ASCII: the
// terminal shows a replacement, the history keeps each character as given.
struct ExactCase {
    std::string name;
    bool portGiven;  // --port names a port without a device: the upgrade fails there
    int exitCode;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class RecordAsGiven : public testing::TestWithParam<ExactCase> {};

TEST_P(RecordAsGiven, KeepsTheImagePathAndTheFailureExactly)
{
    const ExactCase& c = GetParam();
    Launch launch;
    launch.lang = "C.UTF-8";
    launch.devices = {device({"--bcd-after-restart", "0124"}, "device")};
    launch.stateHome = tempPath("state");
    const std::string image = writeFile("fw \x1b[31m \xC3\xBC.bin", imageBytes(1000, 0x0086));
    const std::string port = "9-\x1b\xC3\xBC";
    std::vector<std::string> command = {"upgrade", "--yes", image};
    if (c.portGiven)
        command.insert(command.end(), {"--port", port});
    launch.commands = {command};
    const Result r = run(launch);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << "the terminal gets no control character";

    const std::vector<json> records = historyOf(launch.stateHome);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["image_path"], image);
    if (c.portGiven) {
        EXPECT_EQ(records[0]["outcome"], "failed");
        EXPECT_EQ(records[0]["failure"], "No device found on port " + port + ".");
    } else {
        EXPECT_EQ(records[0]["outcome"], "completed");
        EXPECT_EQ(records[0]["firmware_after"], "1.2.4");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordAsGiven,
                         testing::Values(ExactCase{"upgraded", false, 0}, ExactCase{"no_device_on_the_port", true, 3}),
                         emu_tests::ByName());

// ---------------------------------------------------------- history

const char kCompleted[] =
    R"({"time":"2026-03-01T10:00:00Z","program":"quvar-dfu","program_version":"1.0.0","port":"1-1",)"
    R"("vendor_id":"7e51","product_id":"0086","serial_number":"QV0086-000123","firmware_before":"1.2.3",)"
    R"("firmware_after":"2.0.0","image_path":"/images/v2.bin","image_size":1000,"image_sha256":"ab",)"
    R"("outcome":"completed","failure":null,"failed_block":null})";
const char kFailed[] =
    R"({"time":"2026-03-02T11:30:00Z","program":"quvar-dfu-tool","program_version":"1.0.0","port":"3-1.2",)"
    R"("vendor_id":"7e51","product_id":"0086","serial_number":null,"firmware_before":"1.2.3",)"
    R"("firmware_after":null,"image_path":"/images/v3.bin","image_size":2048,"image_sha256":"cd",)"
    R"("outcome":"failed","failure":"Device has been disconnected.","failed_block":5})";

// A state folder whose history holds content.
std::string stateWith(const std::string& content)
{
    const std::string home = tempPath("state");
    std::filesystem::create_directories(home + "/quvar-dfu");
    std::ofstream(home + "/quvar-dfu/history.jsonl", std::ios::binary) << content;
    return home;
}

TEST(History, TableShowsEachRecordOldestFirstAndSkipsLinesThatAreNoRecord)
{
    Launch launch;
    launch.stateHome = stateWith(std::string(kCompleted) + "\n" + "not json\n" + kFailed + "\n");
    launch.commands = {{"history"}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "TIME                  PROGRAM               PORT   FIRMWARE       IMAGE           RESULT\n"
              "2026-03-01T10:00:00Z  quvar-dfu 1.0.0       1-1    1.2.3 \u2192 2.0.0  /images/v2.bin  completed\n"
              "2026-03-02T11:30:00Z  quvar-dfu-tool 1.0.0  3-1.2  1.2.3          /images/v3.bin  "
              "failed: Device has been disconnected. (at block 5)\n");
}

TEST(History, JsonIsTheArrayOfTheRecordsAsWritten)
{
    Launch launch;
    launch.stateHome = stateWith(std::string(kCompleted) + "\n{\"cut off\n" + kFailed + "\n");
    launch.commands = {{"history", "--json"}};
    const Result r = run(launch);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(json::parse(r.out), json::array({json::parse(kCompleted), json::parse(kFailed)}));
}

// Lines written by another program or by hand: one nested 100,000 levels
// deep, a record with a nested value and a key of its own, and a block
// number beyond any image. Neither face crashes; each shows the records
// with the keys a record has, and no block number that isn't one.
TEST(History, LinesFromElsewhereAreLeftOutOrCutToARecordsKeys)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string odd = kFailed;
    odd.insert(1, R"("extra":{"a":[1,2]},"note":"mine",)");
    odd.replace(odd.find("\"failed_block\":5"), std::string("\"failed_block\":5").size(),
                "\"failed_block\":18446744073709551615");
    Launch launch;
    launch.stateHome = stateWith(std::string(kCompleted) + "\n" + deep + "\n{\"a\":" + deep + "}\n" + odd + "\n");
    launch.commands = {{"history"}, {"history", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs;
    run(launch, &codes, &outs);

    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0],
              "TIME                  PROGRAM               PORT   FIRMWARE       IMAGE           RESULT\n"
              "2026-03-01T10:00:00Z  quvar-dfu 1.0.0       1-1    1.2.3 \u2192 2.0.0  /images/v2.bin  completed\n"
              "2026-03-02T11:30:00Z  quvar-dfu-tool 1.0.0  3-1.2  1.2.3          /images/v3.bin  "
              "failed: Device has been disconnected.\n");
    json cut = json::parse(kFailed);
    cut["failed_block"] = 18446744073709551615u;
    EXPECT_EQ(json::parse(outs[1], nullptr, false), json::array({json::parse(kCompleted), cut}));
}

TEST(History, WithoutAFileSaysSoOrGivesAnEmptyArray)
{
    Launch launch;
    launch.stateHome = tempPath("state");
    launch.commands = {{"history"}, {"history", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs;
    run(launch, &codes, &outs);

    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0], "No upgrade has been recorded in " + launch.stateHome + "/quvar-dfu/history.jsonl yet.\n");
    EXPECT_EQ(outs[1], "[]\n");
}

}  // namespace
