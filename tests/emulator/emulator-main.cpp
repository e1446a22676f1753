// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu-emulator: plugs emulated XMOS USB audio devices into an
// emulated USB bus and runs a command that sees them through the real libusb.
//
//   quvar-dfu-emulator [device options] [--next-device [device options]]... -- command [arguments...]

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "preload.h"
#include "testbed.h"
#include "time-scale.h"

using namespace emu;

namespace {

// Goes to stdout for --help, which ends with status 0, and to stderr with status 2 when an option
// is unknown or no command is given. The defaults are written out here by hand, so a change in
// newDevice() or in the option loop of main() must be repeated in this text.
void usage(FILE* out)
{
    std::fputs(
        "Usage: quvar-dfu-emulator [options] [--next-device [options]]... -- command [arguments...]\n"
        "Runs the command with emulated XMOS USB audio devices plugged in: one, and one more\n"
        "for each --next-device. The options before the first --next-device describe the\n"
        "first device, those after each --next-device the next one.\n"
        "SIGTERM and SIGHUP are passed on to the command; Ctrl+C reaches it from the terminal.\n"
        "\n"
        "  --no-device               plug no device at all: an empty bus (alone)\n"
        "  --next-device             the options that follow describe another device\n"
        "  --port N                  its port on the root hub of bus 1: sysfs name 1-N, libusb\n"
        "                            port path 1-N (default: 1 for the first device, 2 for the\n"
        "                            second, ...)\n"
        "  --vid HEX                 vendor ID (default 7e51)\n"
        "  --pid HEX                 product ID (default 0086)\n"
        "  --bcd HEX                 bcdDevice, the firmware version (default 0123)\n"
        "  --bcd-after-restart HEX   bcdDevice once the device restarts out of DFU mode\n"
        "  --manufacturer TEXT       manufacturer string ('' for none)\n"
        "  --product TEXT            product string ('' for none)\n"
        "  --serial TEXT             serial number string ('' for none)\n"
        "  --dfu-product TEXT        product string in DFU mode\n"
        "  --dfu-serial TEXT         serial number string in DFU mode, as a loader may report its own\n"
        "  --dfu-pid HEX             product ID in DFU mode (default: the --pid)\n"
        "  --pid-after-restart HEX   product ID once the device restarts out of DFU mode\n"
        "  --reenumeration-delay MS  time off the bus when switching modes (default 1500)\n"
        "  --dnload-time MS          time the device takes for each DFU_DNLOAD with data, its\n"
        "                            flash write (fractions allowed, e.g. 0.5; default 0)\n"
        "  --dfu-mode                the device starts in DFU mode, as after a switch into it\n"
        "  --dfu-state STATE         with --dfu-mode: the DFU state an earlier host left it in:\n"
        "                            idle (default), error (dfuERROR, status errSTALLEDPKT) or\n"
        "                            dnload-idle (a download begun and never ended)\n"
        "  --switch-in-dfu-mode HOW  what the device does in DFU mode with the switch request\n"
        "                            0xF2: reenumerate (default: leaves and comes back in DFU\n"
        "                            mode), stall (stalls it and enters dfuERROR) or ignore\n"
        "  --fault KIND[:REQUEST][@K][+]\n"
        "                            misbehave: KIND is stall,\n"
        "                            gone, timeout, error-status, claim-busy, never-returns,\n"
        "                            second-device, ignore (answered, nothing done) or\n"
        "                            returns-normal (comes back in normal mode after leaving the\n"
        "                            bus), REQUEST a bRequest such as 0x01, K the matching\n"
        "                            request it fires on (default 1) and + keeps it firing after\n"
        "  --open-refused            the device node refuses the command's open() (EACCES)\n"
        "  --open-refused-in-dfu-mode\n"
        "                            the same, on each of its appearances in DFU mode only\n"
        "  --wire-log FILE           write every control transfer to FILE at the end\n"
        "  --image-out FILE          write the last downloaded image to FILE at the end\n"
        "  --timeline FILE           write the device's own times to FILE at the end, in seconds\n"
        "                            from the command's start: 'command START END', a line\n"
        "                            'stay N MODE ARRIVED LEFT' for each time on the bus (N\n"
        "                            counts them from 1; LEFT is - while it is there) and a\n"
        "                            line 'download N BEGAN ENDED' for each ended download on\n"
        "                            the N-th, from its first DFU_DNLOAD with data to the\n"
        "                            answer of the DFU_GETSTATUS after the zero-length one\n"
        "  --time-scale FACTOR       for every device, and for the command's own waits: run\n"
        "                            the times at FACTOR of their length (0 < FACTOR <= 1;\n"
        "                            default QUVAR_TEST_TIME_SCALE of the environment, else 1)\n"
        "  --help                    show this text\n",
        out);
}

// Cuts the optional parts off from the back, so that the bare kind name is left at the end.
// "stall:0x01@2+" gives persistent, then onMatch 2, then bRequest 0x01, and "stall" remains. When
// it returns false, `fault` may already hold some of the parts, so the caller must not use it.
bool parseFault(const std::string& text, Fault& fault)
{
    std::string rest = text;
    // The '+' closes the text whatever comes before it, so it goes first; left in place, "stall+"
    // would match no kind.
    if (!rest.empty() && rest.back() == '+') {
        fault.persistent = true;
        rest.pop_back();
    }
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        // atoi gives 0 where no number follows, so the check below refuses "@" and "@x" as well as
        // "@0".
        fault.onMatch = std::atoi(rest.c_str() + at + 1);
        if (fault.onMatch < 1)
            return false;
        rest.resize(at);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        // Always read as hexadecimal, with or without the 0x: "21" and "0x21" are the same
        // request.
        fault.bRequest = static_cast<uint8_t>(std::strtoul(rest.c_str() + colon + 1, nullptr, 16));
        rest.resize(colon);
    }
    // ShortStatus and ShortData have no name here, so only addFault() can bring them about. The
    // fields mode, dfuStatus and replyLength cannot be given in the text either and keep the
    // defaults of Fault.
    static const std::pair<const char*, FaultKind> kinds[] = {
        {"stall", FaultKind::Stall},           {"gone", FaultKind::Gone},
        {"timeout", FaultKind::Timeout},       {"error-status", FaultKind::ErrorStatus},
        {"claim-busy", FaultKind::ClaimBusy},  {"never-returns", FaultKind::NeverReturns},
        {"second-device", FaultKind::SecondDevice}, {"ignore", FaultKind::Ignored},
        {"returns-normal", FaultKind::ReturnsNormal},
    };
    for (const auto& kind : kinds) {
        if (rest == kind.first) {
            fault.kind = kind.second;
            return true;
        }
    }
    return false;
}

// An empty value is how the command line says that the device has no such string at all, which
// differs from leaving the option out and keeping the default.
std::optional<std::string> textOrNone(const char* value)
{
    if (*value == '\0')
        return std::nullopt;
    return std::string(value);
}

// Writes one line for each transfer, in the order of the log: appearance, mode, the setup fields
// in hexadecimal, outcome, then the data. A host-to-device request with two bytes of data looks
// like "#1 dfu 21 01 0000 0000 0002 ok > 0a ff".
void writeWireLog(const std::string& path, const std::vector<Transfer>& transfers)
{
    std::ofstream out(path);
    // Indexed by the value of Outcome, so the order must stay that of the enum, and a new outcome
    // needs its name here too.
    static const char* outcomes[] = {"ok", "stall", "no-device", "not-found", "discarded"};
    for (const Transfer& t : transfers) {
        char line[96];
        std::snprintf(line, sizeof line, "#%d %s %02x %02x %04x %04x %04x %s", t.appearance,
                      t.mode == Mode::Dfu ? "dfu" : "normal", t.setup.bmRequestType, t.setup.bRequest,
                      t.setup.wValue, t.setup.wIndex, t.setup.wLength,
                      outcomes[static_cast<int>(t.outcome)]);
        out << line;
        // A control transfer has a data stage in one direction at most, so one of the two buffers
        // is enough. The arrow is left out when no data moved, as with a request stalled before
        // its data.
        const std::vector<uint8_t>& data = t.setup.isDeviceToHost() ? t.dataIn : t.dataOut;
        if (!data.empty())
            out << (t.setup.isDeviceToHost() ? " <" : " >");
        for (uint8_t b : data) {
            // Room for the space, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            out << hex;
        }
        out << '\n';
    }
}

// Times on the device's clock, in seconds from the command's start.
void writeTimeline(const std::string& path, const EmulatedDevice& device, DeviceClock::time_point commandStarted,
                   DeviceClock::time_point commandEnded)
{
    std::ofstream out(path);
    // Both times come from the steady clock, so they can be subtracted and do not jump when the
    // wall clock is set. What happened before the command's start comes out negative: a device
    // that arrived a quarter of a second earlier shows -0.250000.
    const auto seconds = [commandStarted](DeviceClock::time_point t) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", std::chrono::duration<double>(t - commandStarted).count());
        return std::string(text);
    };
    out << "command " << seconds(commandStarted) << ' ' << seconds(commandEnded) << '\n';
    for (const BusStay& stay : device.stays())
        out << "stay " << stay.appearance << ' ' << (stay.mode == Mode::Dfu ? "dfu" : "normal") << ' '
            << seconds(stay.arrived) << ' ' << (stay.left ? seconds(*stay.left) : std::string("-")) << '\n';
    for (const DownloadSpan& span : device.downloads())
        out << "download " << span.appearance << ' ' << seconds(span.began) << ' ' << seconds(span.ended) << '\n';
}

// To be called only in the forked child, before it executes the command: a capability dropped from
// the bounding set cannot be put back, and the emulator itself is to keep its own.
void dropFileAccessOverrideForChildren()
{
    // Root passes the bounding set on to what it executes; without these two
    // capabilities a node of mode 000 refuses open() as it would for a user.
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    // This one alone would still let a process read any file, so a node of mode 000 could be
    // opened for reading.
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    dropFileAccessOverride();
}

// What the command line says of one device.
struct DeviceOptions {
    // Can still change until the last option of this device is read, so nothing may be derived
    // from it inside the option loop.
    DeviceDescription description;
    Behaviour behaviour;
    std::vector<Fault> faults;
    // The DFU mode values wait here, apart from `behaviour`, until main() has the final normal
    // description to lay them over. That way --dfu-pid may stand before or after --vid.
    std::optional<std::string> dfuProduct;
    // The outer optional tells whether --dfu-serial was given, the inner one whether the device
    // then has a serial number. Unset keeps the serial number of the derived description; set but
    // empty takes it away.
    std::optional<std::optional<std::string>> dfuSerial;
    std::optional<uint16_t> dfuProductId;
    bool openRefused = false;
    // An empty path means that the record was not asked for, and nothing is written.
    std::string wireLogPath, imagePath, timelinePath;
};

// `index` counts from 0 and ports from 1, so the first device gets port 1. The number follows the
// place in the list and not the ports already taken: with --port 2 on the first device, the second
// also defaults to 2, and main() refuses the pair.
DeviceOptions newDevice(size_t index)
{
    DeviceOptions options;
    // Replaces the 1000 ms default of Behaviour; the usage text promises 1500.
    options.behaviour.reenumerationDelay = std::chrono::milliseconds(1500);
    options.description.port = std::to_string(index + 1);
    return options;
}

// Stays 0 until the fork has succeeded.
pid_t commandPid = 0;

// Runs as a signal handler, so it may only do what is allowed there; kill() is.
extern "C" void passOnSignal(int signalNumber)
{
    // kill() with pid 0 would signal the whole process group, the emulator included.
    if (commandPid > 0)
        kill(commandPid, signalNumber);
}

}  // namespace

// Reads the options, plugs the devices, runs the command in a child, waits for it and then writes
// the records. The exit status is the command's own, or 128 plus the signal number if a signal
// ended it. The emulator's own failures give 2 for the command line, 1 for a failed fork and 127
// when the command cannot be executed.
int main(int argc, char** argv)
{
    // One device is there from the start, so the options before any --next-device have something
    // to describe and devices.back() is valid throughout the loop.
    std::vector<DeviceOptions> devices{newDevice(0)};
    bool noDevice = false;

    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Good for this round only: the push_back of --next-device may move the elements, so `d`
        // must not be used after it.
        DeviceOptions& d = devices.back();
        // Moves `i` on to the value, so each option must call it once and no more. It takes the
        // next argument whatever it looks like: in "--serial --pid" the serial number becomes
        // "--pid".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quvar-dfu-emulator: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto hex16 = [&]() { return static_cast<uint16_t>(std::strtoul(value(), nullptr, 16)); };
        if (arg == "--") {
            // Leaves `i` at the command's own name, where execvp() picks up its arguments.
            ++i;
            break;
        } else if (arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--no-device") {
            // Only noted here, since a --next-device may still follow; the two are checked against
            // each other after the loop.
            noDevice = true;
        } else if (arg == "--next-device") {
            // size() is taken before the new element is added: with one device in the list the
            // next gets index 1, and so port 2.
            devices.push_back(newDevice(devices.size()));
        } else if (arg == "--port") {
            d.description.port = value();
        } else if (arg == "--vid") {
            d.description.vendorId = hex16();
        } else if (arg == "--pid") {
            d.description.productId = hex16();
        } else if (arg == "--bcd") {
            d.description.bcdDevice = hex16();
        } else if (arg == "--bcd-after-restart") {
            d.behaviour.bcdDeviceAfterRestart = hex16();
        } else if (arg == "--manufacturer") {
            d.description.manufacturer = textOrNone(value());
        } else if (arg == "--product") {
            d.description.product = textOrNone(value());
        } else if (arg == "--serial") {
            d.description.serialNumber = textOrNone(value());
        } else if (arg == "--dfu-product") {
            d.dfuProduct = textOrNone(value());
        } else if (arg == "--dfu-serial") {
            d.dfuSerial = textOrNone(value());
        } else if (arg == "--dfu-pid") {
            d.dfuProductId = hex16();
        } else if (arg == "--pid-after-restart") {
            d.behaviour.productIdAfterRestart = hex16();
        } else if (arg == "--reenumeration-delay") {
            d.behaviour.reenumerationDelay = std::chrono::milliseconds(std::atoi(value()));
        } else if (arg == "--dnload-time") {
            const char* text = value();
            char* end = nullptr;
            const double ms = std::strtod(text, &end);
            // Refuses text without a number, and text with something after it, such as "5ms". !(ms
            // >= 0) also catches NaN, which ms < 0 would let through. The upper bound of one
            // minute refuses infinity and keeps the conversion below in range.
            if (end == text || *end != '\0' || !(ms >= 0) || ms > 60000) {
                std::fprintf(stderr, "quvar-dfu-emulator: cannot read the time '%s'\n", text);
                return 2;
            }
            // The added half rounds to the nearest microsecond instead of cutting off: 0.5 ms
            // gives 500, and 0.0006 ms gives 1 rather than 0.
            d.behaviour.dnloadTime = std::chrono::microseconds(static_cast<long long>(ms * 1000 + 0.5));
        } else if (arg == "--dfu-mode") {
            d.behaviour.initialMode = Mode::Dfu;
        } else if (arg == "--dfu-state") {
            const std::string state = value();
            if (state == "idle")
                d.behaviour.initialDfuState = std::make_pair(uint8_t{dfuIDLE}, uint8_t{OK});
            else if (state == "error")
                d.behaviour.initialDfuState = std::make_pair(uint8_t{dfuERROR}, uint8_t{errSTALLEDPKT});
            else if (state == "dnload-idle")
                d.behaviour.initialDfuState = std::make_pair(uint8_t{dfuDNLOAD_IDLE}, uint8_t{OK});
            else {
                std::fprintf(stderr, "quvar-dfu-emulator: unknown DFU state '%s'\n", state.c_str());
                return 2;
            }
        } else if (arg == "--switch-in-dfu-mode") {
            const std::string how = value();
            if (how == "reenumerate")
                d.behaviour.switchInDfuMode = SwitchInDfuMode::Reenumerate;
            else if (how == "stall")
                d.behaviour.switchInDfuMode = SwitchInDfuMode::Stall;
            else if (how == "ignore")
                d.behaviour.switchInDfuMode = SwitchInDfuMode::Ignore;
            else {
                std::fprintf(stderr, "quvar-dfu-emulator: unknown switch behaviour '%s'\n", how.c_str());
                return 2;
            }
        } else if (arg == "--fault") {
            Fault fault;
            const char* text = value();
            if (!parseFault(text, fault)) {
                std::fprintf(stderr, "quvar-dfu-emulator: cannot read the fault '%s'\n", text);
                return 2;
            }
            d.faults.push_back(fault);
        } else if (arg == "--time-scale") {
            const char* text = value();
            // The environment carries the scale both to timeScale() in this process and to the
            // command, which inherits it. It therefore holds for every device, wherever the option
            // stands, and replaces a value set from outside.
            setenv(kTimeScaleVariable, text, 1);
            // A scale of 1 counts as read only if the text is exactly "1"; with any other text it
            // is taken as a sign that the value was not understood, so "1.0" is refused too.
            if (timeScale() == 1.0 && std::strcmp(text, "1") != 0) {
                std::fprintf(stderr, "quvar-dfu-emulator: cannot read the time scale '%s'\n", text);
                return 2;
            }
        } else if (arg == "--open-refused") {
            d.openRefused = true;
        } else if (arg == "--open-refused-in-dfu-mode") {
            d.behaviour.openRefusedInDfuMode = true;
        } else if (arg == "--wire-log") {
            d.wireLogPath = value();
        } else if (arg == "--image-out") {
            d.imagePath = value();
        } else if (arg == "--timeline") {
            d.timelinePath = value();
        } else {
            std::fprintf(stderr, "quvar-dfu-emulator: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Reached both when there is no "--" and when nothing follows it.
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    if (noDevice) {
        // The list starts with one device, so a second one means that --next-device was given.
        if (devices.size() > 1) {
            std::fprintf(stderr, "quvar-dfu-emulator: --no-device goes alone\n");
            return 2;
        }
        devices.clear();
    }
    // The port makes the sysfs name 1-N, which two devices cannot share. Checked only now, since
    // --port may come late among a device's options.
    for (size_t a = 0; a < devices.size(); ++a)
        for (size_t b = a + 1; b < devices.size(); ++b)
            if (devices[a].description.port == devices[b].description.port) {
                std::fprintf(stderr, "quvar-dfu-emulator: two devices on port %s\n", devices[a].description.port.c_str());
                return 2;
            }

    emu::ensurePreloaded(argv);

    Testbed bed;
    // In the order of `devices`; the reports at the end pair the two lists by index.
    std::vector<EmulatedDevice*> plugged;
    bool anyOpenRefused = false;
    for (DeviceOptions& d : devices) {
        // Without any of these options dfuModeDescription stays unset, and the device falls back
        // on the description derived from its normal one.
        if (d.dfuProduct || d.dfuSerial || d.dfuProductId) {
            DeviceDescription dfu = dfuModeDescriptionOf(d.description);
            if (d.dfuProduct)
                dfu.product = *d.dfuProduct;
            if (d.dfuSerial)
                dfu.serialNumber = *d.dfuSerial;
            if (d.dfuProductId)
                dfu.productId = *d.dfuProductId;
            d.behaviour.dfuModeDescription = dfu;
        }
        EmulatedDevice& device = bed.plug(d.description, d.behaviour);
        // The faults are in place before the fork, so the command's first request can already meet
        // them.
        for (const Fault& fault : d.faults)
            device.addFault(fault);
        device.setOpenRefused(d.openRefused);
        // Refusals that begin only in DFU mode count too: the capabilities have to be dropped
        // before the command starts, long before such an appearance may come.
        anyOpenRefused = anyOpenRefused || d.openRefused || d.behaviour.openRefusedInDfuMode;
        plugged.push_back(&device);
    }

    // Taken before the fork, so nothing the command does can lie before time 0 of the timeline.
    const DeviceClock::time_point commandStarted = DeviceClock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("quvar-dfu-emulator: fork");
        return 1;
    }
    if (child == 0) {
        if (anyOpenRefused)
            dropFileAccessOverrideForChildren();
        // The command's waits follow the devices' times: it gets the library
        // that tells it the scale.
        if (timeScale() != 1.0) {
            // Libraries already preloaded stay, and stay first: "a.so" becomes "a.so:" and the
            // scale library. Unset or empty gives the library alone, without a stray colon.
            const char* preload = std::getenv("LD_PRELOAD");
            std::string withScale = preload != nullptr && *preload != '\0' ? std::string(preload) + ":" : std::string();
            setenv("LD_PRELOAD", (withScale + QUVAR_TIME_SCALE_LIBRARY).c_str(), 1);
        }
        // Returns only on failure. The list needs no copy, as argv itself ends with a null
        // pointer.
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "quvar-dfu-emulator: cannot run %s: %s\n", argv[i], std::strerror(errno));
        // _exit skips the exit handlers and the flushing of stdio buffers that the child copied
        // from the emulator. 127 is what a shell gives for a command it cannot find.
        _exit(127);
    }
    // Ctrl+C reaches the command from the terminal; the emulator waits for it
    // to end. SIGTERM and SIGHUP, sent to the emulator, go on to the command.
    commandPid = child;
    // Set only after the fork: an ignored signal stays ignored across exec, so the command would
    // otherwise be deaf to Ctrl+C as well.
    std::signal(SIGINT, SIG_IGN);
    // Installed once commandPid is known, so that a signal caught here has a process to go to.
    std::signal(SIGTERM, passOnSignal);
    std::signal(SIGHUP, passOnSignal);
    int status = 0;
    // A passed-on signal can interrupt the wait while the command is still running; the loop then
    // waits again, so the records are not written too early.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const DeviceClock::time_point commandEnded = DeviceClock::now();

    for (size_t n = 0; n < devices.size(); ++n) {
        const EmulatedDevice& device = *plugged[n];
        if (!devices[n].wireLogPath.empty())
            writeWireLog(devices[n].wireLogPath, device.transfers());
        if (!devices[n].timelinePath.empty())
            writeTimeline(devices[n].timelinePath, device, commandStarted, commandEnded);
        if (!devices[n].imagePath.empty()) {
            // Without a completed download the file is not even opened, so an older one of that
            // name stays as it was.
            if (auto image = device.completedImage()) {
                std::ofstream out(devices[n].imagePath, std::ios::binary);
                out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
            }
        }
        // Written to stderr, so that the command's stdout can be read or piped without these lines
        // in it.
        std::fprintf(stderr,
                     "quvar-dfu-emulator: port 1-%s: %d control transfers, %d completed downloads, device now in %s mode\n",
                     devices[n].description.port.c_str(), static_cast<int>(device.transfers().size()),
                     device.completedDownloads(), device.mode() == Mode::Dfu ? "DFU" : "normal");
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // The convention of the shells: a command ended by SIGINT (2) gives 130, one ended by SIGTERM
    // (15) gives 143.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
