// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-bench: measures the tool against the emulated device and prints one
// table. Every measurement runs in its own process under quvar-dfu-emulator
// (libusb's device monitor binds to the first testbed of a process):
//
//  1. the download phase of a 1 MiB image, from the first DFU_DNLOAD to the
//     end, for the tool's own worker, a bare libusb loop and dfu-util, in
//     alternating rounds: wall and CPU time, and the ratios per round;
//  2. the idle cost of the running tool with one device attached;
//  3. the peak RSS of the tool's download of a small and a large image;
//  4. how live the window stays during the download;
//  5. the three downloads against a device that takes a device's time for
//     each DFU_DNLOAD with data (--dnload-time of the emulator);
//  6. a whole upgrade in the program's window against that device, from a
//     press of Start to the "Download complete" box, cut into its fixed
//     waits and the transfer;
//  7. the command line's download phase in the rounds of 1: `quvar-dfu
//     upgrade --yes` with its output on a terminal (a pty), into a file, and
//     with --json into a pipe, against the bare loop;
//  8. 1, 2 and 4 device-like devices upgraded at once by `quvar-dfu upgrade
//     --all --yes`: the whole batch's wall time against one device's, and
//     the CPU per device;
//  9. whole `quvar-dfu upgrade --yes` runs against the device's own time
//     (its two re-enumerations and the download, from the emulator's
//     record), for a 1,000-byte image and for the image of 1 against the
//     device-like device, cut into the device's and the command's parts.
//     `--only whole-cli-upgrade` runs this alone, without a display.
//
// Needs a display (run under xvfb-run); scripts/bench.sh does all of it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench-clock.h"

namespace {

using bench::nowNs;

struct Options {
    int runs = 5;
    int idleSeconds = 60;
    int imageKiB = 1024;
    int smallKiB = 1;
    int bigMiB = 8;
    int timerMs = 10;
    // The device-like device: its time for each DFU_DNLOAD with data.
    double dnloadMs = 0.5;
    int deviceRuns = 5;
    bool upgrade = true;
    int batchKiB = 1024;
    bool batch = true;
    // The whole upgrades on the command line: rounds and the device's time off the bus at each mode change.
    int wholeRuns = 3;
    int reenumerationMs = 1000;
    std::string only;
    std::string dfuUtil = "dfu-util";
    std::string emulator = QUVAR_BENCH_EMULATOR;
    std::string tool = QUVAR_BENCH_TOOL;
    std::string cli = QUVAR_BENCH_CLI;
    std::string client = QUVAR_BENCH_CLIENT;
    std::string probe = QUVAR_BENCH_PROBE;
    std::string work;
};

void usage(FILE* out)
{
    std::fputs(
        "Usage: quvar-bench [options]   (needs a display: run it under xvfb-run)\n"
        "  --runs N           alternating rounds of the six downloads (default 5)\n"
        "  --idle-seconds S   how long the idle tool is watched (default 60)\n"
        "  --image-kib K      size of the download image in KiB (default 1024)\n"
        "  --big-mib M        the large image of the memory measurement in MiB (default 8)\n"
        "  --timer-ms T       period of the GUI timer during the download (default 10)\n"
        "  --dnload-ms D      the device-like device's time per DFU_DNLOAD with data (default 0.5)\n"
        "  --device-runs N    alternating rounds against the device-like device (default 5, 0: none)\n"
        "  --no-upgrade       leave out the whole upgrade from Start to the closing box\n"
        "  --batch-kib K      image of each device of the batches of 1, 2 and 4 (default 1024)\n"
        "  --no-batch         leave out the batches of devices upgraded at once\n"
        "  --whole-runs N     rounds of whole command-line upgrades, small and large image (default 3)\n"
        "  --reenumeration-ms T  their device's time off the bus at each mode change (default 1000)\n"
        "  --only SECTION     run only this section: whole-cli-upgrade (needs no display)\n"
        "  --dfu-util PATH    dfu-util to compare with (default dfu-util)\n"
        "  --work DIR         where images and raw results go (default a new /tmp folder)\n",
        out);
}


void writeImage(const std::string& path, size_t size)
{
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    // The trailer names product 0x0086, high byte first.
    bytes[size - 8] = 0x00;
    bytes[size - 7] = static_cast<char>(0x86);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// Starts argv with extra environment and stdout/stderr into `log`; stdout
// into `stdoutFd` instead if it is given.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log,
            int stdoutFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        if (FILE* out = std::fopen(log.c_str(), "w")) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        if (stdoutFd >= 0)
            dup2(stdoutFd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> readResult(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value)
        values[key] = value;
    return values;
}

long long num(const std::map<std::string, std::string>& values, const std::string& key)
{
    auto it = values.find(key);
    return it == values.end() ? 0 : std::atoll(it->second.c_str());
}

struct Stats {
    double median = 0, min = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One download phase as measured in the downloading process.
struct Phase {
    bool ok = false;
    double wall = 0, cpu = 0;  // seconds
    long dnloads = 0, getstatus = 0, others = 0;
    // The downloader's own time from a block's DFU_GETSTATUS answer to its
    // next request, per block (microseconds): the device waits for it.
    double betweenUs = 0;
    std::map<std::string, std::string> result;  // the client's own figures (tool, bare)
    long long outputBytes = 0;                  // what the command line wrote to a pty or pipe
};

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "quvar-bench: %s\n", what.c_str());
    std::exit(1);
}

// The first three are the downloads of every round; the command line's
// three ways of output run in the rounds of the plain device.
enum Kind { Tool, Bare, DfuUtil, CliTerminal, CliFile, CliJson };
constexpr int kDownloadKinds = 3, kAllKinds = 6;
const char* const kindNames[] = {"tool", "bare", "dfu-util", "cli-pty", "cli-file", "cli-json"};

// Where the command line's stdout goes while the parent waits for it: a
// terminal (pty) or a pipe that the parent reads as a reader would, or a file.
struct CliOutput {
    int parentEnd = -1, childEnd = -1;
    long long bytes = 0;
};

CliOutput openCliOutput(Kind kind, const std::string& file)
{
    CliOutput out;
    int ends[2] = {-1, -1};
    if (kind == CliTerminal) {
        if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
            return out;
    } else if (kind == CliJson) {
        if (pipe(ends) != 0)
            return out;
    } else {
        ends[1] = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    out.parentEnd = ends[0];
    out.childEnd = ends[1];
    if (out.parentEnd >= 0)
        fcntl(out.parentEnd, F_SETFD, FD_CLOEXEC);
    return out;
}

// Reads what the command line writes until every writer is gone (a pty
// answers EIO then, a pipe end of file), then waits for the process.
int finishReading(pid_t pid, CliOutput& out)
{
    if (out.childEnd >= 0)
        close(out.childEnd);
    if (out.parentEnd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(out.parentEnd, buffer, sizeof buffer);
            if (n > 0)
                out.bytes += n;
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(out.parentEnd);
    }
    return finish(pid);
}

// The emulator's options for a device that takes `dnloadMs` per DFU_DNLOAD with data (0: the plain device).
std::vector<std::string> deviceOptions(double dnloadMs)
{
    if (dnloadMs <= 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%g", dnloadMs);
    return {"--dnload-time", text};
}

Phase download(const Options& o, Kind kind, const std::string& image, const std::string& tag, bool traced = true,
               double dnloadMs = 0)
{
    const std::string probeOut = o.work + "/probe-" + tag;
    const std::string resultOut = o.work + "/result-" + tag;
    const std::string log = o.work + "/log-" + tag;
    std::remove(probeOut.c_str());
    std::remove(resultOut.c_str());
    std::vector<std::string> args = {o.emulator, "--dfu-mode"};
    for (const std::string& option : deviceOptions(dnloadMs))
        args.push_back(option);
    args.push_back("--");
    const bool cli = kind == CliTerminal || kind == CliFile || kind == CliJson;
    if (kind == DfuUtil)
        args.insert(args.end(), {o.dfuUtil, "-d", "7e51:0086", "-a", "0", "-t", "64", "-D", image});
    else if (cli)
        args.insert(args.end(), {o.cli, "upgrade", "--yes"});
    else
        args.insert(args.end(), {o.client, kind == Tool ? "tool" : "bare", image, resultOut,
                                 std::to_string(traced ? o.timerMs : 0)});
    if (kind == CliJson)
        args.push_back("--json");
    if (cli)
        args.push_back(image);
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string env = "LD_PRELOAD=" + o.probe + (preload && *preload ? std::string(":") + preload : "");
    // The command line's history goes into the work folder, not the user's.
    CliOutput output;
    if (cli)
        output = openCliOutput(kind, o.work + "/out-" + tag);
    const int code = finishReading(
        start(args, {env, "QUVAR_PROBE_OUT=" + probeOut, "XDG_STATE_HOME=" + o.work + "/state"}, log, output.childEnd),
        output);

    Phase p;
    p.outputBytes = output.bytes;
    std::ifstream in(probeOut);
    long long startNs = 0, startCpu = 0, endNs = 0, endCpu = 0, betweenNs = 0;
    long betweens = 0;
    if (code != 0 ||
        !(in >> startNs >> startCpu >> endNs >> endCpu >> p.dnloads >> p.getstatus >> p.others >> betweenNs >> betweens))
        die(std::string(kindNames[kind]) + " download failed (exit " + std::to_string(code) + "), see " + log);
    if (kind == Tool || kind == Bare)
        p.result = readResult(resultOut);
    if (kind == Tool) {
        // The tool's phase ends when its completion handler runs.
        endNs = num(p.result, "end_handled_ns");
        endCpu = num(p.result, "cpu_end_us");
    }
    p.ok = true;
    p.betweenUs = betweens > 0 ? static_cast<double>(betweenNs) / 1e3 / static_cast<double>(betweens) : 0;
    p.wall = static_cast<double>(endNs - startNs) / 1e9;
    p.cpu = static_cast<double>(endCpu - startCpu) / 1e6;
    return p;
}

// utime + stime of a process in clock ticks, or -1.
long long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

pid_t childOf(pid_t parent)
{
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

struct Idle {
    double percent = 0;
    double seconds = 0;
    // The busiest of the 10-second slices of the watch.
    double worstSlicePercent = 0;
    long transfers = 0;
};

Idle idle(const Options& o, const std::string& image)
{
    const std::string log = o.work + "/log-idle";
    const pid_t emulator = start({o.emulator, "--", o.tool, image}, {}, log);
    pid_t tool = 0;
    for (int i = 0; i < 100 && tool == 0; ++i) {
        usleep(50000);
        tool = childOf(emulator);
    }
    if (tool == 0)
        die("the idle tool did not start, see " + log);
    sleep(3);  // start-up and the first scans are not idle
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const long long t0 = nowNs();
    const long long c0 = cpuTicks(tool);
    double worst = 0;
    long long sliceNs = t0, sliceTicks = c0;
    for (int left = o.idleSeconds; left > 0; left -= 10) {
        sleep(static_cast<unsigned>(std::min(left, 10)));
        const long long ns = nowNs(), ticks = cpuTicks(tool);
        worst = std::max(worst, 100.0 * static_cast<double>(ticks - sliceTicks) / tick /
                                    (static_cast<double>(ns - sliceNs) / 1e9));
        sliceNs = ns;
        sliceTicks = ticks;
    }
    const long long c1 = sliceTicks;
    const long long t1 = sliceNs;
    kill(tool, SIGTERM);
    finish(emulator);
    Idle result;
    result.seconds = static_cast<double>(t1 - t0) / 1e9;
    result.percent = 100.0 * static_cast<double>(c1 - c0) / tick / result.seconds;
    result.worstSlicePercent = worst;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("quvar-dfu-emulator: ", 0) == 0)
            result.transfers = std::atol(line.c_str() + 20);
    return result;
}

// A whole upgrade in the program's window against the device-like device,
// from a press of Start to the "Download complete" box, cut at the marks of
// its log and of its download (seconds).
struct Upgrade {
    bool ok = false;
    double total = 0, toSwitch = 0, switchAndLookups = 0, toTransfer = 0, transfer = 0, restart = 0, settle = 0;
};

Upgrade upgrade(const Options& o, const std::string& image)
{
    const std::string probeOut = o.work + "/probe-upgrade";
    const std::string resultOut = o.work + "/result-upgrade";
    const std::string log = o.work + "/log-upgrade";
    std::vector<std::string> args = {o.emulator};
    for (const std::string& option : deviceOptions(o.dnloadMs))
        args.push_back(option);
    args.insert(args.end(), {"--", o.client, "upgrade", image, resultOut});
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string env = "LD_PRELOAD=" + o.probe + (preload && *preload ? std::string(":") + preload : "");
    const int code = finish(start(args, {env, "QUVAR_PROBE_OUT=" + probeOut}, log));
    std::ifstream in(probeOut);
    long long firstDnload = 0;
    const auto r = readResult(resultOut);
    Upgrade u;
    if (code != 0 || !(in >> firstDnload) || num(r, "ok") != 1)
        die("the upgrade failed (exit " + std::to_string(code) + "), see " + log);
    auto seconds = [](long long from, long long to) { return static_cast<double>(to - from) / 1e9; };
    u.ok = true;
    u.total = seconds(num(r, "start_ns"), num(r, "box_ns"));
    u.toSwitch = seconds(num(r, "start_ns"), num(r, "switch_ns"));
    u.switchAndLookups = seconds(num(r, "switch_ns"), num(r, "opened_ns"));
    u.toTransfer = seconds(num(r, "opened_ns"), firstDnload);
    u.transfer = seconds(firstDnload, num(r, "completed_ns"));
    u.restart = seconds(num(r, "completed_ns"), num(r, "restarted_ns"));
    u.settle = seconds(num(r, "restarted_ns"), num(r, "box_ns"));
    return u;
}

// Devices upgraded at once by one "quvar-dfu upgrade --all --yes": the
// whole batch from the start of the command to its end, and each upgrade
// process's download phase as the probe notes it.
struct BatchRun {
    double wall = 0;            // s, the whole command
    double cpuAll = 0;          // s, every process: the command's and the emulated devices'
    std::vector<double> cpuPerDevice, downloadWall;  // s, each upgrade's download phase
};

double childrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

BatchRun batchRun(const Options& o, int devices, const std::string& image)
{
    const std::string tag = "batch-" + std::to_string(devices);
    const std::string log = o.work + "/log-" + tag;
    std::vector<std::string> args = {o.emulator};
    for (int n = 0; n < devices; ++n) {
        if (n > 0)
            args.push_back("--next-device");
        for (const std::string& option : deviceOptions(o.dnloadMs))
            args.push_back(option);
        args.insert(args.end(), {"--bcd-after-restart", "0124"});
    }
    args.insert(args.end(), {"--", o.cli, "upgrade", "--all", "--yes", image});
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string env = "LD_PRELOAD=" + o.probe + (preload && *preload ? std::string(":") + preload : "");
    const std::string probePrefix = "probe-" + tag + ".";
    const double cpuBefore = childrenCpu();
    const long long started = nowNs();
    const int code = finish(start(args, {env, "QUVAR_PROBE_OUT=" + o.work + "/" + probePrefix + "%p",
                                         "XDG_STATE_HOME=" + o.work + "/state"},
                                  log));
    BatchRun run;
    run.wall = static_cast<double>(nowNs() - started) / 1e9;
    run.cpuAll = childrenCpu() - cpuBefore;
    if (code != 0)
        die("the batch of " + std::to_string(devices) + " failed (exit " + std::to_string(code) + "), see " + log);
    if (DIR* dir = opendir(o.work.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name).rfind(probePrefix, 0) != 0)
                continue;
            std::ifstream in(o.work + "/" + entry->d_name);
            long long startNs = 0, startCpu = 0, endNs = 0, endCpu = 0;
            if (in >> startNs >> startCpu >> endNs >> endCpu) {
                run.cpuPerDevice.push_back(static_cast<double>(endCpu - startCpu) / 1e6);
                run.downloadWall.push_back(static_cast<double>(endNs - startNs) / 1e9);
            }
        }
        closedir(dir);
    }
    if (static_cast<int>(run.cpuPerDevice.size()) != devices)
        die("the batch of " + std::to_string(devices) + " left " + std::to_string(run.cpuPerDevice.size()) +
            " download marks, see " + log);
    return run;
}

// 9: a whole `quvar-dfu upgrade --yes` against the device's own time. The
// emulator's record (--timeline) gives, on the device's clock, the command's
// start and end, each time on the bus and the download's span: the device's
// own time is its time off the bus after the switch and after the restart
// and the download; the rest is the command's.
struct WholeCliRun {
    double command = 0;                                  // s, start to end
    double switchAway = 0, download = 0, restartAway = 0;  // s, the device's
    // s, the command's: start to the switch request answered, the device's
    // return to its first block, the download's end to the restart request
    // answered, the device's return to the command's end.
    double toSwitch = 0, toFirstBlock = 0, toRestart = 0, confirmation = 0;
    double device() const { return switchAway + download + restartAway; }
};

WholeCliRun wholeCliRun(const Options& o, const std::string& image, double dnloadMs, const std::string& tag)
{
    const std::string timeline = o.work + "/timeline-" + tag;
    const std::string log = o.work + "/log-" + tag;
    std::vector<std::string> args = {o.emulator, "--reenumeration-delay", std::to_string(o.reenumerationMs)};
    for (const std::string& option : deviceOptions(dnloadMs))
        args.push_back(option);
    args.insert(args.end(), {"--bcd-after-restart", "0124", "--timeline", timeline, "--", o.cli, "upgrade", "--yes",
                             image});
    std::remove(timeline.c_str());
    const int code = finish(start(args, {"XDG_STATE_HOME=" + o.work + "/state"}, log));
    if (code != 0)
        die("the whole upgrade failed (exit " + std::to_string(code) + "), see " + log);

    std::ifstream in(timeline);
    double started = -1, ended = -1, began = -1, downloaded = -1;
    std::vector<std::pair<double, double>> stays;  // arrived, left (-1: still there)
    std::string kind;
    while (in >> kind) {
        if (kind == "command") {
            in >> started >> ended;
        } else if (kind == "stay") {
            int n = 0;
            std::string mode, arrived, left;
            in >> n >> mode >> arrived >> left;
            stays.emplace_back(std::atof(arrived.c_str()), left == "-" ? -1.0 : std::atof(left.c_str()));
        } else if (kind == "download") {
            int n = 0;
            in >> n >> began >> downloaded;
        } else {
            break;
        }
    }
    // Normal mode, DFU mode and back: three times on the bus, one download.
    if (stays.size() != 3 || stays[0].second < 0 || stays[1].second < 0 || began < 0 || started < 0)
        die("the emulator's record " + timeline + " is not that of one whole upgrade, see " + log);
    WholeCliRun run;
    run.command = ended - started;
    run.toSwitch = stays[0].second - started;
    run.switchAway = stays[1].first - stays[0].second;
    run.toFirstBlock = began - stays[1].first;
    run.download = downloaded - began;
    run.toRestart = stays[1].second - downloaded;
    run.restartAway = stays[2].first - stays[1].second;
    run.confirmation = ended - stays[2].first;
    return run;
}

// The small image's runs and the large image's, against the device-like device.
struct WholeCli {
    std::vector<WholeCliRun> small, large;
};

constexpr size_t kWholeSmallBytes = 1000;

WholeCli wholeCliUpgrades(const Options& o)
{
    const std::string smallImage = o.work + "/image-whole-small.bin";
    const std::string largeImage = o.work + "/image-whole-large.bin";
    writeImage(smallImage, kWholeSmallBytes);
    writeImage(largeImage, static_cast<size_t>(o.imageKiB) * 1024);
    WholeCli whole;
    for (int round = 0; round < o.wholeRuns; ++round) {
        // The order turns each round.
        for (int k = 0; k < 2; ++k) {
            const bool large = (round + k) % 2 == 1;
            std::fprintf(stderr, "quvar-bench: whole command-line upgrade round %d/%d, %s image...\n", round + 1,
                         o.wholeRuns, large ? "large" : "small");
            const std::string tag = std::string("whole-") + (large ? "large-" : "small-") + std::to_string(round);
            if (large)
                whole.large.push_back(wholeCliRun(o, largeImage, o.dnloadMs, tag));
            else
                whole.small.push_back(wholeCliRun(o, smallImage, 0, tag));
        }
    }
    return whole;
}

std::string machine()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

// The 1-minute load average: other work on the machine slows the emulated bus.
double loadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// The table's first lines and its column heads.
void printHeading(const std::string& rounds, double loadBefore, double loadAfter, const std::string& work)
{
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("\nQUVAR DFU-Tool benchmarks, %s, %s\n", date, machine().c_str());
    std::printf("emulated device (umockdev), %sload average %.2f before, %.2f after\n", rounds.c_str(), loadBefore,
                loadAfter);
    std::printf("raw results in %s\n\n", work.c_str());
    std::printf("  %-40s %9s %9s %9s  %-5s %-12s %s\n", "", "median", "min", "max", "unit", "goal", "");
}

// One row of the table: the median, least and largest of a figure.
void row(const std::string& what, const Stats& s, const char* unit, const char* goal = "", const char* mark = "")
{
    std::printf("  %-40s %9.3f %9.3f %9.3f  %-5s %-12s %s\n", what.c_str(), s.median, s.min, s.max, unit, goal, mark);
}

void printWholeCli(const Options& o, const WholeCli& whole)
{
    std::printf("9. Whole upgrades on the command line (quvar-dfu upgrade --yes, its start to its end) against the "
                "device's own time, from the emulator's record; %d ms off the bus at each mode change, %d rounds\n",
                o.reenumerationMs, o.wholeRuns);
    struct Figure {
        const char* name;
        double (*of)(const WholeCliRun&);
    };
    static const Figure figures[] = {
        {"whole command", [](const WholeCliRun& r) { return r.command; }},
        {"device's own time", [](const WholeCliRun& r) { return r.device(); }},
        {"  off the bus after the switch", [](const WholeCliRun& r) { return r.switchAway; }},
        {"  download, first block to last status", [](const WholeCliRun& r) { return r.download; }},
        {"  off the bus after the restart", [](const WholeCliRun& r) { return r.restartAway; }},
        {"command's own time", [](const WholeCliRun& r) { return r.command - r.device(); }},
        {"  start to the switch request answered", [](const WholeCliRun& r) { return r.toSwitch; }},
        {"  device back to the first block", [](const WholeCliRun& r) { return r.toFirstBlock; }},
        {"  download's end to the restart request", [](const WholeCliRun& r) { return r.toRestart; }},
        {"  device back to the command's end", [](const WholeCliRun& r) { return r.confirmation; }},
    };
    const auto part = [](const std::vector<WholeCliRun>& runs, const std::string& title, double goal) {
        std::printf("  %s\n", title.c_str());
        for (const Figure& figure : figures) {
            std::vector<double> values;
            for (const WholeCliRun& r : runs)
                values.push_back(figure.of(r));
            row(figure.name, stats(values), "s");
        }
        std::vector<double> ratio;
        for (const WholeCliRun& r : runs)
            ratio.push_back(r.command / r.device());
        char goalText[16];
        std::snprintf(goalText, sizeof goalText, "<= %.2f", goal);
        const Stats s = stats(ratio);
        row("ratio whole command / device's own time", s, "x", goalText, verdict(s.median <= goal));
    };
    part(whole.small, std::to_string(kWholeSmallBytes) + "-byte image, a device that writes at once", 1.15);
    char title[96];
    std::snprintf(title, sizeof title, "%d KiB image, %g ms per DFU_DNLOAD with data", o.imageKiB, o.dnloadMs);
    part(whole.large, title, 1.05);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--runs") {
            o.runs = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--idle-seconds") {
            o.idleSeconds = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--image-kib") {
            o.imageKiB = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--big-mib") {
            o.bigMiB = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--timer-ms") {
            o.timerMs = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--dnload-ms") {
            o.dnloadMs = std::max(0.0, std::atof(value().c_str()));
        } else if (arg == "--device-runs") {
            o.deviceRuns = std::max(0, std::atoi(value().c_str()));
        } else if (arg == "--no-upgrade") {
            o.upgrade = false;
        } else if (arg == "--batch-kib") {
            o.batchKiB = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--no-batch") {
            o.batch = false;
        } else if (arg == "--whole-runs") {
            o.wholeRuns = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--reenumeration-ms") {
            o.reenumerationMs = std::max(0, std::atoi(value().c_str()));
        } else if (arg == "--only") {
            o.only = value();
            if (o.only != "whole-cli-upgrade")
                die("no section " + o.only + " to run alone; there is whole-cli-upgrade");
        } else if (arg == "--dfu-util") {
            o.dfuUtil = value();
        } else if (arg == "--work") {
            o.work = value();
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (o.only.empty() && std::getenv("DISPLAY") == nullptr)
        die("no display: run it under xvfb-run (scripts/bench.sh does)");
    if (o.work.empty()) {
        char dir[] = "/tmp/quvar-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            die("cannot make a work folder");
        o.work = dir;
    }
    mkdir(o.work.c_str(), 0755);
    if (!o.only.empty()) {
        const double loadBefore = loadAverage();
        const WholeCli whole = wholeCliUpgrades(o);
        printHeading("", loadBefore, loadAverage(), o.work);
        printWholeCli(o, whole);
        return 0;
    }
    const std::string image = o.work + "/image.bin";
    const std::string small = o.work + "/image-small.bin";
    const std::string big = o.work + "/image-big.bin";
    writeImage(image, static_cast<size_t>(o.imageKiB) * 1024);
    writeImage(small, static_cast<size_t>(o.smallKiB) * 1024);
    writeImage(big, static_cast<size_t>(o.bigMiB) * 1024 * 1024);
    const long blocks = (static_cast<long>(o.imageKiB) * 1024 + 63) / 64;
    const double loadBefore = loadAverage();

    // 1 and 4: alternating rounds, the order turning each round.
    std::vector<Phase> phases[kAllKinds];
    std::vector<double> ratioWallBare, ratioWallDfu, ratioCpuBare, ratioCpuDfu;
    std::vector<double> cliWallBare[kAllKinds], cliCpuBare[kAllKinds], progressShare, cpuDifference;
    for (int round = 0; round < o.runs; ++round) {
        Phase p[kAllKinds];
        for (int k = 0; k < kAllKinds; ++k) {
            const Kind kind = static_cast<Kind>((round + k) % kAllKinds);
            std::fprintf(stderr, "quvar-bench: round %d/%d, %s download...\n", round + 1, o.runs, kindNames[kind]);
            p[kind] = download(o, kind, image, std::string(kindNames[kind]) + "-" + std::to_string(round));
            phases[kind].push_back(p[kind]);
        }
        ratioWallBare.push_back(p[Tool].wall / p[Bare].wall);
        ratioWallDfu.push_back(p[Tool].wall / p[DfuUtil].wall);
        ratioCpuBare.push_back(p[Tool].cpu / p[Bare].cpu);
        ratioCpuDfu.push_back(p[Tool].cpu / p[DfuUtil].cpu);
        for (int k = CliTerminal; k < kAllKinds; ++k) {
            cliWallBare[k].push_back(p[k].wall / p[Bare].wall);
            cliCpuBare[k].push_back(p[k].cpu / p[Bare].cpu);
        }
        // What the progress line costs, as a share of the download's CPU: the
        // command line's own time between two blocks (where it shows the
        // progress) with the line on a terminal, less that with ten lines
        // into a file, for every block. The whole runs' CPU differ by more
        // than that from one run to the next.
        progressShare.push_back(100.0 * (p[CliTerminal].betweenUs - p[CliFile].betweenUs) *
                                static_cast<double>(p[CliTerminal].dnloads) / 1e6 / p[CliTerminal].cpu);
        cpuDifference.push_back(100.0 * (p[CliTerminal].cpu - p[CliFile].cpu) / p[CliFile].cpu);
    }

    // 5: the same three downloads against a device that takes a device's time for each block.
    std::vector<Phase> devicePhases[kAllKinds];
    std::vector<double> deviceWallBare, deviceWallDfu;
    for (int round = 0; round < o.deviceRuns; ++round) {
        Phase p[kDownloadKinds];
        for (int k = 0; k < kDownloadKinds; ++k) {
            const Kind kind = static_cast<Kind>((round + k) % kDownloadKinds);
            std::fprintf(stderr, "quvar-bench: device-like round %d/%d, %s download...\n", round + 1, o.deviceRuns,
                         kindNames[kind]);
            p[kind] = download(o, kind, image, std::string("device-") + kindNames[kind] + "-" + std::to_string(round),
                               false, o.dnloadMs);
            devicePhases[kind].push_back(p[kind]);
        }
        deviceWallBare.push_back(p[Tool].wall / p[Bare].wall);
        deviceWallDfu.push_back(p[Tool].wall / p[DfuUtil].wall);
    }

    // 6.
    Upgrade whole;
    if (o.upgrade) {
        std::fprintf(stderr, "quvar-bench: a whole upgrade from Start to the closing box...\n");
        whole = upgrade(o, image);
    }

    // 8.
    const int batchSizes[] = {1, 2, 4};
    std::vector<BatchRun> batches;
    if (o.batch) {
        const std::string batchImage = o.work + "/image-batch.bin";
        writeImage(batchImage, static_cast<size_t>(o.batchKiB) * 1024);
        for (const int devices : batchSizes) {
            std::fprintf(stderr, "quvar-bench: %d device(s) upgraded at once...\n", devices);
            batches.push_back(batchRun(o, devices, batchImage));
        }
    }

    // 9.
    const WholeCli wholeCli = wholeCliUpgrades(o);

    // 2.
    std::fprintf(stderr, "quvar-bench: idle tool for %d s...\n", o.idleSeconds);
    const Idle idleCost = idle(o, small);

    // 3.
    std::fprintf(stderr, "quvar-bench: memory, %d KiB download...\n", o.smallKiB);
    const Phase smallRun = download(o, Tool, small, "memory-small", false);
    std::fprintf(stderr, "quvar-bench: memory, %d MiB download...\n", o.bigMiB);
    const Phase bigRun = download(o, Tool, big, "memory-big", false);
    const double smallMb = static_cast<double>(num(smallRun.result, "vmhwm_kb")) / 1024.0;
    const double bigMb = static_cast<double>(num(bigRun.result, "vmhwm_kb")) / 1024.0;

    // 4: pooled over the tool's rounds.
    std::vector<double> timerDelays, endDelays, lagP99, lagMax, confirmedP50, confirmedP99, confirmedMax, heldMax;
    for (const Phase& p : phases[Tool]) {
        std::istringstream delays(p.result.at("timer_delays_us"));
        std::string item;
        while (std::getline(delays, item, ','))
            if (!item.empty() && item != "-")
                timerDelays.push_back(std::atof(item.c_str()) / 1000.0);
        endDelays.push_back(static_cast<double>(num(p.result, "end_handled_ns") - num(p.result, "end_posted_ns")) / 1e6);
        lagP99.push_back(static_cast<double>(num(p.result, "progress_lag_p99_ns")) / 1e6);
        lagMax.push_back(static_cast<double>(num(p.result, "progress_lag_max_ns")) / 1e6);
        confirmedP50.push_back(static_cast<double>(num(p.result, "confirmed_lag_p50_ns")) / 1e6);
        confirmedP99.push_back(static_cast<double>(num(p.result, "confirmed_lag_p99_ns")) / 1e6);
        confirmedMax.push_back(static_cast<double>(num(p.result, "confirmed_lag_max_ns")) / 1e6);
        heldMax.push_back(static_cast<double>(num(p.result, "held_back_max_ns")) / 1e6);
    }

    const double loadAfter = loadAverage();

    // The table.
    auto column = [&](Kind kind, bool cpu, const std::vector<Phase>* set = nullptr) {
        if (set == nullptr)
            set = phases;
        std::vector<double> v;
        for (const Phase& p : set[kind])
            v.push_back(cpu ? p.cpu : p.wall);
        return stats(v);
    };
    // The downloaders' own time between two blocks, per block.
    auto betweenRows = [&](const std::vector<Phase>* set) {
        const char* names[] = {"between blocks, tool's worker (mean)", "between blocks, bare loop (mean)",
                               "between blocks, dfu-util (mean)"};
        for (int k = 0; k < 3; ++k) {
            std::vector<double> v;
            for (const Phase& p : set[k])
                v.push_back(p.betweenUs);
            row(names[k], stats(v), "us");
        }
    };
    const Stats wallBare = stats(ratioWallBare), wallDfu = stats(ratioWallDfu), cpuBare = stats(ratioCpuBare),
                cpuDfu = stats(ratioCpuDfu);

    printHeading(std::to_string(o.runs) + " alternating rounds; ", loadBefore, loadAfter, o.work);
    std::printf("1. Download phase, %d KiB image = %ld blocks of 64 bytes (first DFU_DNLOAD to the end)\n",
                o.imageKiB, blocks);
    row("wall, tool (MyWorkerThread, to handler)", column(Tool, false), "s");
    row("wall, bare libusb loop", column(Bare, false), "s");
    row("wall, dfu-util 0.11 -t 64", column(DfuUtil, false), "s");
    row("CPU, tool (all its threads)", column(Tool, true), "s");
    std::vector<double> gui, guiPerEvent, guiSystemPerEvent, wakeupsPerEvent, others;
    for (const Phase& p : phases[Tool]) {
        const double events = static_cast<double>(std::max(1LL, num(p.result, "progress_events")));
        gui.push_back(static_cast<double>(num(p.result, "gui_cpu_us")) / 1e6);
        guiPerEvent.push_back(static_cast<double>(num(p.result, "gui_cpu_us")) / events);
        guiSystemPerEvent.push_back(static_cast<double>(num(p.result, "gui_system_us")) / events);
        wakeupsPerEvent.push_back(static_cast<double>(num(p.result, "gui_waits")) / events);
        others.push_back(p.cpu - gui.back());
    }
    const Stats guiEvent = stats(guiPerEvent);
    row("  of it the GUI thread", stats(gui), "s");
    row("  of it the other threads (worker, toolkit)", stats(others), "s");
    row("CPU, bare libusb loop", column(Bare, true), "s");
    row("CPU, dfu-util", column(DfuUtil, true), "s");
    row("GUI-thread CPU per progress event", guiEvent, "us", "<= 25", verdict(guiEvent.median <= 25));
    row("  of it in the kernel", stats(guiSystemPerEvent), "us");
    row("  GUI-thread wake-ups per progress event", stats(wakeupsPerEvent), "");
    row("wall ratio tool / bare loop", wallBare, "x", "<= 1.05", verdict(wallBare.median <= 1.05));
    row("wall ratio tool / dfu-util", wallDfu, "x", "<= 1.00", verdict(wallDfu.median <= 1.00));
    row("CPU ratio tool / bare loop", cpuBare, "x", "<= 1.10", verdict(cpuBare.median <= 1.10));
    row("CPU ratio tool / dfu-util", cpuDfu, "x");
    betweenRows(phases);
    for (int k = 0; k < kAllKinds; ++k) {
        const Phase& p = phases[k].front();
        std::printf("  requests, %-30s %ld DFU_DNLOAD, %ld DFU_GETSTATUS, %ld other\n", kindNames[k], p.dnloads,
                    p.getstatus, p.others);
    }
    std::printf("2. Idle tool, one device attached, image chosen (%.0f s)\n", idleCost.seconds);
    std::printf("  %-40s %9.3f %9s %9s  %-5s %-12s %s\n", "CPU of the tool process", idleCost.percent, "", "", "%core",
                "<= 0.5", verdict(idleCost.percent <= 0.5));
    std::printf("  %-40s %9.3f %9s %9s  %-5s %-12s %s\n", "  the busiest 10 s of it", idleCost.worstSlicePercent, "",
                "", "%core", "<= 0.5", verdict(idleCost.worstSlicePercent <= 0.5));
    std::printf("  %-40s %9ld\n", "control transfers seen by the device", idleCost.transfers);
    std::printf("3. Memory, peak RSS (VmHWM) of the tool's download\n");
    std::printf("  %-40s %9.1f %9s %9s  %-5s\n", (std::to_string(o.smallKiB) + " KiB image").c_str(), smallMb, "", "",
                "MB");
    std::printf("  %-40s %9.1f %9s %9s  %-5s\n", (std::to_string(o.bigMiB) + " MiB image").c_str(), bigMb, "", "",
                "MB");
    std::printf("  %-40s %9.1f %9s %9s  %-5s %-12s %s\n", "difference", bigMb - smallMb, "", "", "MB", "< 2",
                verdict(bigMb - smallMb < 2.0));
    std::printf("4. Live window during the %d KiB download (%zu timer ticks over %d rounds)\n", o.imageKiB,
                timerDelays.size(), o.runs);
    const double p99 = percentile(timerDelays, 0.99);
    std::printf("  %-40s %9.1f %9s %9s  %-5s %-12s %s\n",
                (std::to_string(o.timerMs) + " ms timer delay, p99").c_str(), p99, "", "", "ms", "< 50",
                verdict(p99 < 50.0));
    std::printf("  %-40s %9.1f %9s %9s  %-5s\n", (std::to_string(o.timerMs) + " ms timer delay, largest").c_str(),
                percentile(timerDelays, 1.0), "", "", "ms");
    row("progress event, post to handler, p99", stats(lagP99), "ms");
    row("progress event, post to handler, max", stats(lagMax), "ms");
    row("progress, block confirmed to handler, p50", stats(confirmedP50), "ms");
    row("progress, block confirmed to handler, p99", stats(confirmedP99), "ms");
    row("progress, block confirmed to handler, max", stats(confirmedMax), "ms");
    row("progress, held by the worker, max", stats(heldMax), "ms");
    row("completion event, post to handler", stats(endDelays), "ms");
    if (o.deviceRuns > 0) {
        const Stats wallBareDevice = stats(deviceWallBare);
        std::printf("5. What a user waits for: the download against a device that takes %g ms per DFU_DNLOAD with data "
                    "(%d rounds)\n",
                    o.dnloadMs, o.deviceRuns);
        row("wall, tool (MyWorkerThread, to handler)", column(Tool, false, devicePhases), "s");
        row("wall, bare libusb loop", column(Bare, false, devicePhases), "s");
        row("wall, dfu-util 0.11 -t 64", column(DfuUtil, false, devicePhases), "s");
        row("wall ratio tool / bare loop", wallBareDevice, "x", "<= 1.01", verdict(wallBareDevice.median <= 1.01));
        row("wall ratio tool / dfu-util", stats(deviceWallDfu), "x");
        betweenRows(devicePhases);
    }
    if (whole.ok) {
        auto part = [](const char* what, double value, const char* note) {
            std::printf("  %-40s %9.3f %9s %9s  %-5s %s\n", what, value, "", "", "s", note);
        };
        std::printf("6. A whole upgrade of the %d KiB image against that device, from Start to the \"Download "
                    "complete\" box\n",
                    o.imageKiB);
        part("Start to the request into DFU mode", whole.toSwitch, "claim, log pause");
        part("switch pause and device lookups", whole.switchAndLookups, "fixed 4 s pause, then 1 s apart");
        part("device found to the first block", whole.toTransfer, "open, claim, worker start");
        part("transfer, to the completion handler", whole.transfer, "");
        part("restart allowance", whole.restart, "fixed 20 x 0.5 s");
        part("settle pause, to the box", whole.settle, "fixed 2 s");
        part("in all", whole.total, "");
    }
    std::printf("7. The command line's download phase, same rounds (quvar-dfu upgrade --yes, first DFU_DNLOAD to the end)\n");
    const char* const cliNames[] = {"output to a terminal (pty)", "output to a file", "--json to a pipe"};
    for (int k = CliTerminal; k < kAllKinds; ++k) {
        const std::string name = cliNames[k - CliTerminal];
        row(("wall, " + name).c_str(), column(static_cast<Kind>(k), false), "s");
        row(("CPU, " + name).c_str(), column(static_cast<Kind>(k), true), "s");
        const Stats wall = stats(cliWallBare[k]), cpu = stats(cliCpuBare[k]);
        row("  wall ratio to the bare loop", wall, "x", "<= 1.02", verdict(wall.median <= 1.02));
        row("  CPU ratio to the bare loop", cpu, "x", "<= 1.05", verdict(cpu.median <= 1.05));
        if (k != CliFile) {
            std::vector<double> bytes;
            for (const Phase& p : phases[k])
                bytes.push_back(static_cast<double>(p.outputBytes));
            row("  bytes written to stdout, whole run", stats(bytes), "B");
        }
    }
    {
        const char* names[] = {"between blocks, to a terminal (mean)", "between blocks, to a file (mean)",
                               "between blocks, --json to a pipe (mean)"};
        for (int k = CliTerminal; k < kAllKinds; ++k) {
            std::vector<double> v;
            for (const Phase& p : phases[k])
                v.push_back(p.betweenUs);
            row(names[k - CliTerminal], stats(v), "us");
        }
    }
    const Stats progress = stats(progressShare);
    row("progress line, share of the download's CPU", progress, "%", "< 1", verdict(progress.median < 1.0));
    row("  whole runs' CPU, (pty - file) / file", stats(cpuDifference), "%");
    if (!batches.empty()) {
        std::printf("8. Devices upgraded at once (quvar-dfu upgrade --all --yes), %d KiB image each, %g ms per "
                    "DFU_DNLOAD with data; whole batch from the command's start to its end\n",
                    o.batchKiB, o.dnloadMs);
        for (size_t k = 0; k < batches.size(); ++k) {
            const BatchRun& b = batches[k];
            const int devices = batchSizes[k];
            const double ratio = b.wall / batches[0].wall;
            const std::string n = std::to_string(devices) + (devices == 1 ? " device" : " devices");
            std::printf("  %-40s %9.3f %9s %9s  %-5s\n", ("wall, " + n).c_str(), b.wall, "", "", "s");
            if (devices == 4)
                std::printf("  %-40s %9.3f %9s %9s  %-5s %-12s %s\n", "  ratio to one device's", ratio, "", "", "x",
                            "<= 1.3", verdict(ratio <= 1.3));
            else if (devices > 1)
                std::printf("  %-40s %9.3f %9s %9s  %-5s\n", "  ratio to one device's", ratio, "", "", "x");
            row("  download phase of each upgrade, wall", stats(b.downloadWall), "s");
            row("  CPU per device (its download phase)", stats(b.cpuPerDevice), "s");
            std::printf("  %-40s %9.3f %9s %9s  %-5s\n", "  CPU of every process (devices too)", b.cpuAll, "", "",
                        "s");
        }
    }
    printWholeCli(o, wholeCli);
    return 0;
}
