// SPDX-License-Identifier: GPL-3.0-or-later
// Runs quvar-dfu as a user would, in its own process under
// quvar-dfu-emulator, and reads what it printed, how it ended and what went
// over the emulated wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace cli_tests {

inline constexpr double kSuiteTimeScale = QUVAR_TEST_TIME_SCALE;

// One emulated device: the emulator's options for it, and where its wire log
// and received image go.
struct Device {
    std::vector<std::string> options;
    std::string wireLog;
    std::string imageOut;
};

struct Launch {
    std::vector<Device> devices;
    // quvar-dfu's arguments; several commands run one after the other under
    // the same emulated bus.
    std::vector<std::vector<std::string>> commands;
    // The commands start at once, each in its own process; their parts of the
    // output still come in the order given.
    bool parallel = false;
    // Standard input and output on a pseudo terminal (standard error shares it).
    bool terminal = false;
    // Standard input from this file instead of /dev/null (ignored on a terminal).
    std::string stdinFile;
    // LANG for the command (LC_ALL, LC_MESSAGES and LANGUAGE unset); empty
    // for LC_ALL=C, the texts as written.
    std::string lang;
    // The folder of catalogues the command is pointed to (QUVAR_DFU_CATALOGUE_DIR);
    // empty for the build tree's.
    std::string catalogueFolder;
    // The command's working directory; empty for the test's own.
    std::string workingDirectory;
    // The user's state folder (XDG_STATE_HOME), which holds the history of
    // upgrades; empty for one of the test process's own.
    std::string stateHome;
    // A shell redirection of each command's standard output, such as
    // ">/dev/full" or ">&-" (closed); empty for the pipe the test reads.
    std::string stdoutRedirect;
    // More of the command's environment, NAME and value (LC_PATH, say).
    std::vector<std::pair<std::string, std::string>> environment;
    // The quvar-dfu to run; empty for the build's (builtCli()).
    std::string program;
    // The factor of the devices' times and the command's waits (see
    // tests/emulator/time-scale.h): the suite's, or 1 for real time.
    double timeScale = kSuiteTimeScale;
};

// A running quvar-dfu (or commands) under the emulator.
// The build's quvar-dfu.
std::string builtCli();

class CliProcess {
public:
    explicit CliProcess(const Launch& launch);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads output until condition is true, the process ends or the time is
    // up; returns the condition.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // SIGINT goes to the process group, as Ctrl+C from a terminal does (the
    // emulator ignores it); SIGTERM and SIGHUP to the emulator, which passes
    // them on to the command.
    void signal(int signalNumber);
    // Types text on the terminal.
    void type(const std::string& text);
    // Reads to the end and returns the exit code (128 + n when signal n ended it).
    // A whole upgrade of 256 KiB under qemu at real time takes over two minutes.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(240));

    // What the command printed so far; on a terminal, out holds both streams.
    std::string out, err;
    // The file position of standard input when the command ended (stdinFile only).
    long stdinOffset = -1;

private:
    void readSome(int timeoutMs);

    pid_t pid = -1;
    int outFd = -1, errFd = -1, stdinFd = -1;
    bool ended = false;
    int status = 0;
};

struct Result {
    int exitCode;
    std::string out, err;
};

// Runs to the end. With several commands, out and err hold the first one's
// part and exitCode its code; exitCodes, outs and errs hold every command's.
Result run(const Launch& launch, std::vector<int>* exitCodes = nullptr,
           std::vector<std::string>* outs = nullptr, std::vector<std::string>* errs = nullptr);

// One line of the emulator's wire log: a control transfer.
struct Transfer {
    int appearance;
    std::string mode;  // "normal" or "dfu"
    unsigned requestType, request, value, index, length;
    std::string outcome;
    std::vector<uint8_t> data;
    // "normal 21 f2 0000 0002 0000": mode and setup packet.
    std::string setup;
};

std::vector<Transfer> readWireLog(const std::string& path);
// Only the class requests (DFU and XMOS requests, to the interface): what
// the tool sends beyond the standard descriptor reads.
std::vector<Transfer> classRequests(const std::vector<Transfer>& transfers);
std::vector<std::string> setups(const std::vector<Transfer>& transfers);

// The class requests of a whole upgrade of an image of length bytes from a
// device whose DFU interface is at position dfuInterface in normal mode:
// the switch, DNLOAD + GETSTATUS per block, the empty DNLOAD numbered 0, its
// GETSTATUS and the restart.
std::vector<std::string> wholeUpgradeSetups(size_t length, unsigned dfuInterface = 2);

// A firmware image of length bytes for productId (its trailer), with a
// pattern that makes every block differ.
std::vector<uint8_t> imageBytes(size_t length, uint16_t productId);
std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
// A fresh file name, never given before, in the test process's own
// temporary folder.
std::string tempPath(const std::string& name);

bool contains(const std::string& text, const std::string& part);

// image with zeros up to the end of its last 64-byte block: what the device
// receives.
std::vector<uint8_t> padded(std::vector<uint8_t> image);

// The records of the history of upgrades in the state folder stateHome, each
// line parsed; a line that is no whole record fails the test.
std::vector<nlohmann::json> historyOf(const std::string& stateHome);

// A device started with options, its wire log and the image it received
// in fresh files named after name.
Device device(std::vector<std::string> options, const std::string& name);

// The recovery advice that ends every failure from the switch on.
extern const char kAdvice[];

}  // namespace cli_tests
