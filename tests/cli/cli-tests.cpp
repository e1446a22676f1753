// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu without a whole upgrade: the device list in both forms, the
// usage, every refusal before the switch into DFU mode, the confirmation on a
// terminal and stop signals before the switch. Nothing of these may reach the
// device beyond its descriptors.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "cli-harness.h"

using namespace cli_tests;
using namespace std::chrono_literals;

namespace {

const char kNoDevice[] = "No device found. Please connect the device you would like to upgrade.";
const char kSeveral[] = "More than one device found. Please connect exactly one device.";
const char kAccess[] = "You have insufficient permissions.";

// ------------------------------------------------------------------ list

struct ListedExpectation {
    std::string port, productId, mode, firmware;
    bool opened;
};

struct ListCase {
    std::string name;
    std::vector<std::vector<std::string>> devices;  // emulator options per device
    std::vector<std::string> tableLines;            // whole lines of the table, heading first
    std::vector<ListedExpectation> json;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class List : public testing::TestWithParam<ListCase> {};

TEST_P(List, ShowsEveryDeviceAsTableAndJson)
{
    const ListCase& c = GetParam();
    Launch launch;
    for (size_t n = 0; n < c.devices.size(); ++n)
        launch.devices.push_back(device(c.devices[n], "device" + std::to_string(n)));
    launch.commands = {{"list"}, {"list", "--json"}};
    std::vector<int> codes;
    std::vector<std::string> outs;
    run(launch, &codes, &outs);
    ASSERT_EQ(codes, (std::vector<int>{0, 0}));

    std::string table;
    for (const std::string& line : c.tableLines)
        table += line + "\n";
    EXPECT_EQ(outs[0], table);

    const nlohmann::json list = nlohmann::json::parse(outs[1]);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), c.json.size());
    const std::vector<std::string> keys{"port", "vendor_id", "product_id", "mode", "firmware_version",
                                        "manufacturer", "product", "serial_number", "error", "error_code"};
    for (size_t n = 0; n < c.json.size(); ++n) {
        const nlohmann::json& entry = list[n];
        const ListedExpectation& want = c.json[n];
        ASSERT_EQ(entry.size(), keys.size()) << entry.dump();
        for (const std::string& key : keys)
            EXPECT_TRUE(entry.contains(key)) << key;
        EXPECT_EQ(entry["port"], want.port);
        EXPECT_EQ(entry["vendor_id"], "7e51");
        EXPECT_EQ(entry["product_id"], want.productId);
        EXPECT_EQ(entry["mode"], want.mode);
        EXPECT_EQ(entry["firmware_version"], want.firmware);
        if (want.opened) {
            EXPECT_EQ(entry["manufacturer"], "QUVAR");
            EXPECT_EQ(entry["product"], "QUVAR USB Audio 2.0");
            EXPECT_TRUE(entry["serial_number"].is_string());
            EXPECT_TRUE(entry["error"].is_null());
            EXPECT_TRUE(entry["error_code"].is_null());
        } else {
            EXPECT_TRUE(entry["manufacturer"].is_null());
            EXPECT_TRUE(entry["product"].is_null());
            EXPECT_TRUE(entry["serial_number"].is_null());
            EXPECT_EQ(entry["error"], kAccess);
            EXPECT_EQ(entry["error_code"], "LIBUSB_ERROR_ACCESS");
        }
    }
    // Listing sends nothing but descriptor reads.
    for (const Device& d : launch.devices)
        EXPECT_TRUE(classRequests(readWireLog(d.wireLog)).empty());
}

const char kHeading[] = "PORT  VID:PID    MODE    FIRMWARE  DEVICE";

INSTANTIATE_TEST_SUITE_P(
    Cases, List,
    testing::Values(
        ListCase{"none", {}, {kNoDevice}, {}},
        ListCase{"one",
                 {{"--serial", "QV-A"}},
                 {kHeading, "1-1   7e51:0086  normal  1.2.3     QUVAR QUVAR USB Audio 2.0 (QV-A)"},
                 {{"1-1", "0086", "normal", "1.2.3", true}}},
        ListCase{"two_in_port_order",
                 {{"--port", "7", "--pid", "0088", "--bcd", "0210"}, {"--port", "3", "--serial", "QV-B"}},
                 {kHeading, "1-3   7e51:0086  normal  1.2.3     QUVAR QUVAR USB Audio 2.0 (QV-B)",
                  "1-7   7e51:0088  normal  2.1.0     QUVAR QUVAR USB Audio 2.0 (QV0086-000123)"},
                 {{"1-3", "0086", "normal", "1.2.3", true}, {"1-7", "0088", "normal", "2.1.0", true}}},
        ListCase{"one_refused",
                 {{"--open-refused"}},
                 {kHeading,
                  "1-1   7e51:0086  normal  1.2.3     Error: Can't open device. You have insufficient permissions."},
                 {{"1-1", "0086", "normal", "1.2.3", false}}},
        ListCase{"one_in_dfu_mode",
                 {{"--dfu-mode", "--pid", "0085", "--serial", "QV-D"}},
                 {"PORT  VID:PID    MODE  FIRMWARE  DEVICE", "1-1   7e51:0085  DFU   1.2.3     QUVAR QUVAR USB Audio 2.0 (QV-D)"},
                 {{"1-1", "0085", "dfu", "1.2.3", true}}}),
    emu_tests::ByName());

// -------------------------------------------- refusals before the switch

struct Refusal {
    std::string name;
    std::vector<std::vector<std::string>> devices;
    // The image: its length and product ID; an empty name means no file.
    size_t imageLength;
    uint16_t imageProduct;
    std::vector<std::string> extraArguments;
    int exitCode;
    std::vector<std::string> stderrLines;  // the first lines of stderr, in order
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedBeforeTheSwitch : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedBeforeTheSwitch, ExitsWithItsCodeAndSendsNothing)
{
    const Refusal& c = GetParam();
    Launch launch;
    for (size_t n = 0; n < c.devices.size(); ++n)
        launch.devices.push_back(device(c.devices[n], "device" + std::to_string(n)));
    const std::string image = c.imageLength == SIZE_MAX ? tempPath("missing.bin")
                                                        : writeFile("image.bin", imageBytes(c.imageLength, c.imageProduct));
    std::vector<std::string> command{"upgrade", "--yes", image};
    command.insert(command.end(), c.extraArguments.begin(), c.extraArguments.end());
    launch.commands = {command};

    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::string expected;
    for (const std::string& line : c.stderrLines)
        expected += line + "\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_FALSE(contains(r.out, "Entering upgrade mode")) << r.out;
    for (const Device& d : launch.devices)
        EXPECT_EQ(setups(classRequests(readWireLog(d.wireLog))), std::vector<std::string>{}) << d.wireLog;
}

const std::string kListHint = "\"quvar-dfu list\" shows the devices and their ports; choose one with --port.";
const std::string kWrongModel = "Error: Wrong device ID. This firmware file wasn't designed for this device.";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeTheSwitch,
    testing::Values(
        Refusal{"wrong_model", {{}}, 1000, 0x0087, {}, 4, {kWrongModel}},
        Refusal{"empty_file", {{}}, 0, 0x0086, {}, 4, {"Error: Invalid file."}},
        Refusal{"shorter_than_its_trailer", {{}}, 5, 0x0086, {}, 4, {"Error: Invalid file."}},
        Refusal{"unreadable_file", {{}}, SIZE_MAX, 0x0086, {}, 4, {"Error: Failed to open input data file."}},
        Refusal{"no_device", {}, 1000, 0x0086, {}, 3, {std::string("Error: ") + kNoDevice, kListHint}},
        Refusal{"several_without_port", {{}, {}}, 1000, 0x0086, {}, 3,
                {std::string("Error: ") + kSeveral, kListHint}},
        Refusal{"none_on_the_given_port", {{}}, 1000, 0x0086, {"--port", "1-4"}, 3,
                {"Error: No device found on port 1-4.", kListHint}},
        Refusal{"open_refused", {{"--open-refused"}}, 1000, 0x0086, {}, 5,
                {std::string("Error: Can't open device. ") + kAccess,
                 "The udev rule 70-quvar-dfu.rules gives access to the user at the computer's seat and to the "
                 "members of the group plugdev.",
                 "Over SSH or in a script, join that group (sudo usermod -aG plugdev $USER) and log in again."}},
        Refusal{"claim_refused", {{"--fault", "claim-busy"}}, 1000, 0x0086, {}, 1,
                {"Error: Claiming interface 2 failed. Another program has already claimed the interface."}},
        Refusal{"wrong_model_on_the_chosen_port", {{"--pid", "0087"}, {}}, 1000, 0x0086, {"--port", "1-1"}, 4,
                {kWrongModel}}),
    emu_tests::ByName());

TEST(NoTerminal, RefusesWithoutYesAndNeverReadsStandardInput)
{
    Launch launch;
    launch.devices = {device({}, "device")};
    launch.stdinFile = writeFile("answer.txt", {'y', '\n', 'y', '\n'});
    launch.commands = {{"upgrade", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    CliProcess process(launch);
    EXPECT_EQ(process.finish(), 2);
    EXPECT_EQ(process.err,
              "Not started: standard input is no terminal, so nobody can confirm the upgrade.\n"
              "Add --yes to upgrade without being asked.\n");
    EXPECT_EQ(process.out, "");
    EXPECT_EQ(process.stdinOffset, 0) << "standard input was read";
    // Refused before the device was looked at: not even its descriptors.
    EXPECT_TRUE(readWireLog(launch.devices[0].wireLog).empty());
}

// ----------------------------------------------------------------- usage

struct Usage {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string stdoutPart, stderrPart;
};

void PrintTo(const Usage& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<Usage> {};

TEST_P(CommandLine, AnswersOrRefusesWithUsageCode)
{
    const Usage& c = GetParam();
    Launch launch;
    launch.devices = {device({}, "device")};
    launch.commands = {c.arguments};
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.stdoutPart)) << r.out;
    EXPECT_TRUE(contains(r.err, c.stderrPart)) << r.err;
    EXPECT_TRUE(classRequests(readWireLog(launch.devices[0].wireLog)).empty());
}

const std::string kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the upgrade or restart failed, or the device did not come back in normal mode; it may be left in DFU mode\n"
    "  2  usage error, or --yes is missing where nobody can confirm\n"
    "  3  no device, several devices, or none on the given port\n"
    "  4  image refused: unreadable, wrong size or for another model\n"
    "  5  access to the device refused: see the udev rule and the group plugdev\n"
    "  6  the output could not be written (standard output closed or full)";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        Usage{"help_lists_commands_and_exit_codes", {"--help"}, 0, kExitCodes, ""},
        Usage{"upgrade_help_lists_its_options", {"upgrade", "--help"}, 0, "--port PATH", ""},
        Usage{"list_help", {"list", "--help"}, 0, "--json", ""},
        Usage{"restart_help_lists_its_port_option", {"restart", "--help"}, 0, "--port PATH", ""},
        Usage{"no_command", {}, 2, "", "A subcommand is required"},
        Usage{"unknown_command", {"flash"}, 2, "", "Run with --help"},
        Usage{"unknown_option", {"list", "--all"}, 2, "", "--all"},
        Usage{"upgrade_without_file", {"upgrade", "--yes"}, 2, "", "FILE"},
        Usage{"port_without_value", {"upgrade", "x.bin", "--port"}, 2, "", "--port"}),
    emu_tests::ByName());

// The program's version, then one line for each library it runs with.
TEST(CommandLineVersion, NamesTheProgramLibusbAndTheToolkit)
{
    Launch launch;
    launch.commands = {{"--version"}};
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.out.empty());
    // "NAME MAJOR.MINOR.MICRO" and nothing more.
    const auto versionLine = [](const std::string& line, const std::string& name, int major) {
        int a = -1, b = -1, c = -1;
        char more = 0;
        return line.rfind(name + " ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[name.size() + 1]))
               && std::sscanf(line.c_str() + name.size() + 1, "%d.%d.%d%c", &a, &b, &c, &more) == 3 && a == major
               && b >= 0 && c >= 0;
    };
    std::istringstream lines(r.out);
    std::string program, usb, toolkit, rest;
    std::getline(lines, program);
    std::getline(lines, usb);
    std::getline(lines, toolkit);
    EXPECT_EQ(program, "quvar-dfu 1.0.0") << r.out;
    EXPECT_TRUE(versionLine(usb, "libusb", 1)) << r.out;
    EXPECT_TRUE(versionLine(toolkit, "wxWidgets", 3)) << r.out;
    EXPECT_FALSE(std::getline(lines, rest)) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------- a failing standard output

struct OutputFailure {
    std::string name;
    std::string redirect;        // of quvar-dfu's standard output, by the shell
    std::vector<std::string> arguments;  // "IMAGE" stands for an image of 1000 bytes
    std::string reason;          // the system's text for the failed write
    // A command that fails on its own: the device's options, its exit code
    // and what it says on standard error before the output's failure.
    std::vector<std::string> deviceOptions = {};
    int exitCode = 6;
    std::string ownError = "";
};

void PrintTo(const OutputFailure& c, std::ostream* os) { *os << c.name; }

class FailingOutput : public testing::TestWithParam<OutputFailure> {};

// What the command printed went nowhere: it ends with the output's code and
// says why on standard error, instead of ending as if all had been printed.
// A command that failed on its own keeps its own code.
TEST_P(FailingOutput, EndsWithTheOutputCodeAndSaysWhy)
{
    const OutputFailure& c = GetParam();
    Launch launch;
    launch.devices = {device(c.deviceOptions, "device")};
    launch.commands = {c.arguments};
    for (std::string& argument : launch.commands[0])
        if (argument == "IMAGE")
            argument = writeFile("image.bin", imageBytes(1000, 0x0086));
    launch.stdoutRedirect = c.redirect;
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.ownError + "Error: Can't write to standard output: " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
}

const char kFull[] = "No space left on device";
const char kClosed[] = "Bad file descriptor";

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingOutput,
    testing::Values(OutputFailure{"list_full", ">/dev/full", {"list"}, kFull},
                    OutputFailure{"list_json_full", ">/dev/full", {"list", "--json"}, kFull},
                    OutputFailure{"help_full", ">/dev/full", {"--help"}, kFull},
                    OutputFailure{"list_closed", ">&-", {"list"}, kClosed},
                    OutputFailure{"list_json_closed", ">&-", {"list", "--json"}, kClosed},
                    OutputFailure{"help_closed", ">&-", {"--help"}, kClosed},
                    OutputFailure{"failed_upgrade_full", ">/dev/full", {"upgrade", "--yes", "IMAGE"}, kFull,
                                  {"--fault", "claim-busy"}, 1,
                                  "Error: Claiming interface 2 failed. Another program has already claimed the "
                                  "interface.\n"}),
    emu_tests::ByName());

// ------------------------------------------------------------ a terminal

// A file name whose bytes are not valid UTF-8 (Latin-1 "ü") is opened as
// given, not refused as missing, and shown as the toolkit reads it; the
// claim that the device refuses here ends the upgrade before the switch.
TEST(FileNames, NotValidInTheLocaleOpenAsGivenAndShowReplaced)
{
    Launch launch;
    launch.devices = {device({"--fault", "claim-busy"}, "device")};
    launch.lang = "C.UTF-8";
    const std::string image = writeFile("lat\xfc.bin", imageBytes(1000, 0x0086));
    launch.commands = {{"upgrade", "--yes", image}};
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Firmware image:    " + image.substr(0, image.size() - 5))) << r.out;
    EXPECT_TRUE(contains(r.out, ".bin (1000 bytes)\n")) << r.out;
    EXPECT_FALSE(contains(r.err, "Failed to open input data file.")) << r.err;
    EXPECT_FALSE(contains(r.err, "Warning")) << r.err;
    EXPECT_TRUE(contains(r.err, "Claiming interface 2 failed.")) << r.err;
}

TEST(Terminal, ShowsDeviceAndImageAndStartsNothingWithoutYes)
{
    Launch launch;
    launch.devices = {device({"--serial", "QV-T"}, "device")};
    launch.terminal = true;
    const std::string image = writeFile("image.bin", imageBytes(1000, 0x0086));
    launch.commands = {{"upgrade", image}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "[y/N] "); }, 30s)) << process.out;
    EXPECT_TRUE(contains(process.out, "Port:              1-1\r\n"
                                      "Manufacturer:      QUVAR\r\n"
                                      "Product:           QUVAR USB Audio 2.0\r\n"
                                      "Current firmware:  1.2.3\r\n"
                                      "VID/PID:           0x7e51/0x0086\r\n"
                                      "Serial number:     QV-T\r\n"
                                      "Firmware image:    " + image + " (1000 bytes)\r\n"
                                      "Upgrade the firmware of this device? [y/N] "))
        << process.out;
    process.type("n\n");
    EXPECT_EQ(process.finish(), 1);
    EXPECT_TRUE(contains(process.out, "Not started.")) << process.out;
    EXPECT_TRUE(classRequests(readWireLog(launch.devices[0].wireLog)).empty());
}

// What the question takes for yes: y and yes in any case, and in another
// language its own answers; an empty line, another word or the end of the
// input mean no. A yes goes on to the claim, which the device refuses here,
// so that nothing is switched.
struct AnswerCase {
    std::string name;
    std::string lang;
    std::string typed;  // "\x04" is the end of the input (Ctrl+D)
    bool yes;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class QuestionAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(QuestionAnswer, OnlyAYesGoesOn)
{
    const AnswerCase& c = GetParam();
    Launch launch;
    launch.devices = {device({"--fault", "claim-busy"}, "device")};
    launch.terminal = true;
    launch.lang = c.lang;
    launch.commands = {{"upgrade", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "] "); }, 30s)) << process.out;
    process.type(c.typed);
    EXPECT_EQ(process.finish(30s), 1) << process.out;
    // A yes reaches the claim, which the device refuses.
    const std::string refusal =
        c.lang.empty() ? "Error: Claiming interface 2 failed. Another program has already claimed the interface.\r\n"
                       : "Fehler: Die Schnittstelle 2 konnte nicht belegt werden. Ein anderes Programm belegt die "
                         "Schnittstelle bereits.\r\n";
    EXPECT_EQ(contains(process.out, refusal), c.yes) << process.out;
    EXPECT_TRUE(classRequests(readWireLog(launch.devices[0].wireLog)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionAnswer,
    testing::Values(AnswerCase{"y", "", "y\n", true}, AnswerCase{"YES_with_spaces", "", "  YES \n", true},
                    AnswerCase{"n", "", "n\n", false}, AnswerCase{"empty_line", "", "\n", false},
                    AnswerCase{"other_word", "", "maybe\n", false}, AnswerCase{"end_of_input", "", "\x04", false},
                    AnswerCase{"german_j", "de_DE.UTF-8", "j\n", true},
                    AnswerCase{"german_ja", "de_DE.UTF-8", "ja\n", true},
                    AnswerCase{"german_y_still_yes", "de_DE.UTF-8", "y\n", true},
                    AnswerCase{"german_n", "de_DE.UTF-8", "n\n", false}),
    emu_tests::ByName());

class SignalAtTheQuestion : public testing::TestWithParam<int> {};

TEST_P(SignalAtTheQuestion, EndsAtOnceAndSendsNothing)
{
    Launch launch;
    launch.devices = {device({}, "device")};
    launch.terminal = true;
    launch.commands = {{"upgrade", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    CliProcess process(launch);
    ASSERT_TRUE(process.waitFor([&] { return contains(process.out, "[y/N] "); }, 30s)) << process.out;
    process.signal(GetParam());
    // The program ends as the signal ends it; the emulator reports that as 128 + n.
    EXPECT_EQ(process.finish(30s), 128 + GetParam()) << process.out;
    EXPECT_FALSE(contains(process.out, "Entering upgrade mode")) << process.out;
    EXPECT_TRUE(classRequests(readWireLog(launch.devices[0].wireLog)).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtTheQuestion, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(p.param == SIGINT ? "SIGINT" : p.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// ------------------------------------------------------------- languages

struct LanguageCase {
    std::string name;
    std::string lang;
    std::string accessRefused;  // the first line of stderr when the open is refused
    std::string noTerminal;     // stderr of the refusal without --yes
    std::string heading;        // the list's heading
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class Language : public testing::TestWithParam<LanguageCase> {};

TEST_P(Language, TheCommandLineSpeaksTheUsersLanguageFromTheSameCatalogue)
{
    const LanguageCase& c = GetParam();
    Launch launch;
    launch.lang = c.lang;
    launch.devices = {device({"--open-refused"}, "device")};
    const std::string image = writeFile("image.bin", imageBytes(1000, 0x0086));
    launch.commands = {{"upgrade", "--yes", image}, {"upgrade", image}, {"list"}};
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    const Result r = run(launch, &codes, &outs, &errs);
    ASSERT_EQ(codes, (std::vector<int>{5, 2, 0})) << r.out << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.accessRefused + "\n");
    EXPECT_EQ(errs[1], c.noTerminal);
    EXPECT_EQ(outs[2].substr(0, outs[2].find('\n')), c.heading);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Language,
    testing::Values(
        LanguageCase{"German", "de_DE.UTF-8",
                     "Fehler: Das Gerät kann nicht geöffnet werden. Sie haben keine ausreichenden Zugriffsrechte.",
                     "Nicht gestartet: Die Standardeingabe ist kein Terminal, daher kann niemand das Upgrade "
                     "bestätigen.\nGeben Sie --yes an, um ohne Rückfrage zu aktualisieren.\n",
                     "PORT  VID:PID    MODUS   FIRMWARE  GERÄT"},
        LanguageCase{"as_written", "",
                     "Error: Can't open device. You have insufficient permissions.",
                     "Not started: standard input is no terminal, so nobody can confirm the upgrade.\n"
                     "Add --yes to upgrade without being asked.\n",
                     "PORT  VID:PID    MODE    FIRMWARE  DEVICE"}),
    emu_tests::ByName());

// ------------------------------------------------- catalogues from elsewhere

// A German catalogue as someone else might leave it: a wrong text, and formats
// that read arguments the original does not give (%n writes through one).
const char kForeignCatalogue[] =
    "msgid \"\"\n"
    "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "msgid \"Error: \"\n"
    "msgstr \"FOREIGN: \"\n"
    "msgid \"%s (%lu bytes)\"\n"
    "msgstr \"%s%s%s%n\"\n"
    "msgid \"No device found on port %s.\"\n"
    "msgstr \"%s%s%s%n\"\n"
    "msgid \"Entering upgrade mode...\"\n"
    "msgstr \"%s%s%s%n\"\n";

// A folder holding the catalogue above as de/LC_MESSAGES/QUVAR DFU-Tool.mo.
std::string foreignCatalogueFolder()
{
    const std::string folder = tempPath("catalogues");
    const std::string messages = folder + "/de/LC_MESSAGES";
    const std::string po = writeFile("foreign.po", std::vector<uint8_t>(kForeignCatalogue,
                                                                        kForeignCatalogue + sizeof kForeignCatalogue - 1));
    const std::string command = "mkdir -p '" + messages + "' && " QUVAR_MSGFMT " -o '" + messages +
                                "/QUVAR DFU-Tool.mo' '" + po + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("msgfmt failed: " + command);
    return folder;
}

struct CatalogueCase {
    std::string name;
    bool inWorkingDirectory;  // else in the folder the command is pointed to
    // What the failed switch and the unknown port print: the image's size
    // after its name, the step, the error; the error for the port.
    std::string imageSize, enteringLine, errorLine, noDeviceOnPort;
};

void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class ForeignCatalogue : public testing::TestWithParam<CatalogueCase> {};

// In the working directory the catalogue is never read: the texts are the
// build's German. In a folder the command is pointed to it is read, and each
// translation whose formats differ from the original's shows in English; a
// well-formed one is taken. Nothing crashes either way.
TEST_P(ForeignCatalogue, NeverReplacesATextByAFormatThatReadsOtherArguments)
{
    const CatalogueCase& c = GetParam();
    const std::string folder = foreignCatalogueFolder();
    Launch launch;
    launch.lang = "de_DE.UTF-8";
    (c.inWorkingDirectory ? launch.workingDirectory : launch.catalogueFolder) = folder;
    launch.devices = {device({"--fault", "stall:0xf2"}, "device")};
    const std::string image = writeFile("image.bin", imageBytes(1000, 0x0086));
    launch.commands = {{"upgrade", "--yes", image}, {"upgrade", "--yes", "--port", "9-9", image}};
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    const Result r = run(launch, &codes, &outs, &errs);
    ASSERT_EQ(codes, (std::vector<int>{1, 3})) << r.out << r.err;
    EXPECT_TRUE(contains(outs[0], image + c.imageSize + "\n" + c.enteringLine + "\n")) << outs[0];
    EXPECT_EQ(errs[0].substr(0, errs[0].find('\n')), c.errorLine);
    EXPECT_EQ(errs[1].substr(0, errs[1].find('\n')), c.noDeviceOnPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignCatalogue,
    testing::Values(
        CatalogueCase{"in_the_working_directory", true,
                      " (1000 Bytes)",
                      "Wechsel in den Aktualisierungsmodus...fehlgeschlagen.",
                      "Fehler: Das Gerät ist nicht in den Aktualisierungsmodus gewechselt.",
                      "Fehler: Kein Gerät an Port 9-9 gefunden."},
        CatalogueCase{"in_the_named_folder", false,
                      " (1000 bytes)",
                      "Entering upgrade mode...failed.",
                      "FOREIGN: The device did not switch to upgrade mode.",
                      "FOREIGN: No device found on port 9-9."}),
    emu_tests::ByName());

// A relative LC_PATH (".") names the working directory: its catalogue is
// never read either.
TEST(ForeignCatalogueByLcPath, IsNotReadFromTheWorkingDirectory)
{
    Launch launch;
    launch.lang = "de_DE.UTF-8";
    launch.workingDirectory = foreignCatalogueFolder();
    launch.catalogueFolder = tempPath("no-catalogues");
    launch.environment = {{"LC_PATH", "."}};
    launch.devices = {device({}, "device")};
    launch.commands = {{"upgrade", "--yes", "--port", "9-9", writeFile("image.bin", imageBytes(1000, 0x0086))}};
    const Result r = run(launch);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_FALSE(contains(r.err, "FOREIGN")) << r.err;
}

// ------------------------------------------ control characters from outside

struct ControlCase {
    std::string name;
    std::string control;  // one character, in UTF-8
    std::string lang;
    std::string replacement;  // what each control character becomes on the terminal's side
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlCharacters : public testing::TestWithParam<ControlCase> {};

// A device's strings, the image's file name and a --port value hold a control
// character: the list, the device block, the messages and the history's table
// show a replacement in its place and nothing else of the string changes; the
// JSON keeps the string exactly.
TEST_P(ControlCharacters, AreShownAsAReplacementAndKeptInTheJson)
{
    const ControlCase& c = GetParam();
    const std::string& x = c.control;
    // The device's strings are read as ASCII: only a control of one byte reaches them.
    const std::string d = x.size() == 1 ? x : std::string();
    const std::string manufacturer = "QU" + d + "VAR", product = "Au" + d + "dio", serial = "QV" + d + "1";
    const auto shown = [&](std::string text) {
        for (size_t at = text.find(c.control); at != std::string::npos; at = text.find(c.control, at))
            text.replace(at, c.control.size(), c.replacement);
        return text;
    };
    Launch launch;
    launch.lang = c.lang;
    // The claim refused: the upgrade shows the device and the image, then ends before the switch.
    launch.devices = {device({"--manufacturer", manufacturer, "--product", product, "--serial", serial, "--fault",
                              "claim-busy"}, "device")};
    const std::string image = writeFile("image" + x + ".bin", imageBytes(1000, 0x0086));
    launch.commands = {{"list"},
                       {"list", "--json"},
                       {"upgrade", "--yes", image},
                       {"upgrade", "--yes", image, "--port", "9-" + x},
                       {"history"}};
    std::vector<int> codes;
    std::vector<std::string> outs, errs;
    run(launch, &codes, &outs, &errs);
    ASSERT_EQ(codes, (std::vector<int>{0, 0, 1, 3, 0})) << outs[2] << errs[2];

    EXPECT_EQ(outs[0], "PORT  VID:PID    MODE    FIRMWARE  DEVICE\n"
                       "1-1   7e51:0086  normal  1.2.3     " + shown(manufacturer + " " + product + " (" + serial + ")") + "\n");

    const nlohmann::json list = nlohmann::json::parse(outs[1]);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["manufacturer"], manufacturer);
    EXPECT_EQ(list[0]["product"], product);
    EXPECT_EQ(list[0]["serial_number"], serial);

    EXPECT_EQ(outs[2], "Port:              1-1\n"
                       "Manufacturer:      " + shown(manufacturer) + "\n"
                       "Product:           " + shown(product) + "\n"
                       "Current firmware:  1.2.3\n"
                       "VID/PID:           0x7e51/0x0086\n"
                       "Serial number:     " + shown(serial) + "\n"
                       "Firmware image:    " + shown(image) + " (1000 bytes)\n");
    EXPECT_EQ(errs[3].substr(0, errs[3].find('\n') + 1), "Error: No device found on port " + shown("9-" + x) + ".\n");
    EXPECT_NE(outs[4].find(shown(image)), std::string::npos) << outs[4];
    if (c.control != "\n") {
        for (size_t n : {size_t{0}, size_t{2}, size_t{3}, size_t{4}})
            EXPECT_EQ((outs[n] + errs[n]).find(c.control), std::string::npos) << n;
    }
}

const std::string kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCharacters,
    testing::Values(ControlCase{"escape", "\x1b", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"carriage_return", "\r", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"line_feed", "\n", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"bell", "\a", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"delete", "\x7f", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"tab", "\t", "C.UTF-8", kReplacementCharacter},
                    // Bidirectional controls, which would reorder the rest of the line.
                    ControlCase{"right_to_left_override", "\u202E", "C.UTF-8", kReplacementCharacter},
                    ControlCase{"right_to_left_isolate", "\u2067", "C.UTF-8", kReplacementCharacter},
                    // A terminal whose character set is not UTF-8 gets a question mark.
                    ControlCase{"escape_without_utf8", "\x1b", "", "?"}),
    emu_tests::ByName());

}  // namespace
